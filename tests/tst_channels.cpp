// The worker's channel requests against a real git smart-HTTP server (lighttpd with
// git-http-backend) on the loopback interface, over HTTP and HTTPS, with credentials in the
// private keyring of tests/with-keyring.sh. The worker runs in a thread of its own and answers
// through queued signals, as it does for the main window.
#include "ContainerFixture.h"
#include "CredentialManager.h"
#include "CredentialStore.h"
#include "ExplainGitError.h"
#include "GitHolders.h"
#include "GitHttpServer.h"
#include "LogLevel.h"
#include "RepositoryContext.h"
#include "RevList.h"
#include "TestEnvironment.h"
#include "TestShard.h"
#include "VersionName.h"
#include "VisuState.h"
#include "Worker.h"
#include "WorkerHost.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace VorbixManager;

namespace {

const QString user = QStringLiteral("fixture-user");
const QString rightPassword = QStringLiteral("right horse battery");
const int waitMs = 30000;
// The time limit on a silent server in the tests that meet one, and its text in the failure.
const int shortSilenceLimitMs = 2000;
const QString silentServerText = QStringLiteral("the channel server did not answer for 2 s");
// A limit that no test reaches: what ends a waiting request there is a stop.
const int longSilenceLimitMs = 10 * 60 * 1000;
// How long a stopped request may take to end.
const int stopWaitMs = 10000;

// Tag names that git stores but the version-name rule refuses.
const QList<QByteArray> refusedTagNames = {QByteArrayLiteral("HEAD"), QByteArrayLiteral("-x"), QByteArrayLiteral("\xff\xfe")};

// A TCP server on 127.0.0.1 that never answers: the kernel accepts each connection into the
// listening queue and keeps what the client sends; nothing is ever read or sent. Closing it
// resets the waiting connections, so a client that would wait without end gets free again.
class SilentServer
{
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    QString url(const QString &scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/git/channel.git").arg(scheme).arg(m_port);
    }

    quint16 port() const { return m_port; }

    // Whether a connection has come in (it waits in the listening queue until the end).
    bool wasConnected() const
    {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A TCP socket on a loopback address (IPv4 or IPv6), as one of a server's addresses for the
// connection tests. An answering one listens. A refusing one is bound but does not listen, so a
// connection to it is refused at once. An unanswering one listens with a short queue of
// connections, which connections of its own fill: the kernel then leaves every further connection
// request without an answer, as a host does whose packets are dropped, and such a connection
// neither succeeds nor fails.
class LoopbackAddress
{
public:
    enum Kind { Answering, Refusing, Unanswering };

    LoopbackAddress(const QString &address, Kind kind)
    {
        const QByteArray text = address.toLatin1();
        auto *ipv4 = reinterpret_cast<sockaddr_in *>(&m_address);
        auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&m_address);
        if (inet_pton(AF_INET, text.constData(), &ipv4->sin_addr) == 1) {
            ipv4->sin_family = AF_INET;
            m_length = sizeof *ipv4;
        } else if (inet_pton(AF_INET6, text.constData(), &ipv6->sin6_addr) == 1) {
            ipv6->sin6_family = AF_INET6;
            m_length = sizeof *ipv6;
        } else {
            qFatal("not an address: %s", text.constData());
        }
        m_fd = ::socket(m_address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = m_length;
        if (m_fd < 0 || ::bind(m_fd, address_(), m_length) != 0 || ::getsockname(m_fd, address_(), &length) != 0
            || (kind != Refusing && ::listen(m_fd, kind == Unanswering ? 1 : 16) != 0))
            qFatal("cannot bind %s", text.constData());
        // The queue is full once it holds more connections than its length: the kernel's
        // figures for a listening socket, the connections waiting and the length, say when.
        while (kind == Unanswering && !queueFull()) {
            const int filler = ::socket(m_address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (filler < 0 || m_fillers.size() > 16 || ::connect(filler, address_(), m_length) != 0)
                qFatal("cannot fill the queue of %s", text.constData());
            m_fillers.push_back(filler);
        }
    }
    ~LoopbackAddress()
    {
        for (const int filler : m_fillers)
            ::close(filler);
        ::close(m_fd);
    }
    LoopbackAddress(const LoopbackAddress &) = delete;
    LoopbackAddress &operator=(const LoopbackAddress &) = delete;

    // This address as one entry of a list that getaddrinfo gives.
    addrinfo entry()
    {
        addrinfo entry{};
        entry.ai_family = m_address.ss_family;
        entry.ai_socktype = SOCK_STREAM;
        entry.ai_protocol = IPPROTO_TCP;
        entry.ai_addr = address_();
        entry.ai_addrlen = m_length;
        return entry;
    }

    // Whether the connected socket fd leads to this address.
    bool isPeerOf(int fd) const
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 && length == m_length
            && std::memcmp(&peer, &m_address, m_length) == 0;
    }

private:
    sockaddr *address_() { return reinterpret_cast<sockaddr *>(&m_address); }

    bool queueFull() const
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
            qFatal("cannot read the queue of a listening socket");
        return info.tcpi_unacked > info.tcpi_sacked;
    }

    sockaddr_storage m_address{};
    socklen_t m_length = 0;
    int m_fd = -1;
    std::vector<int> m_fillers;
};

// Collects the worker's answers on the test thread, in the order they arrive.
class Recorder : public QObject
{
    Q_OBJECT
public:
    QList<int> states;
    QStringList logs;       // "LEVEL message"
    QStringList texts;      // progress label texts
    QList<int> values;      // progress values
    int configs = 0;
    bool checkAnswered = false;
    bool checkStatus = false;
    QString checkText;

    bool finishedWith(const QList<int> &finals) const { return !states.isEmpty() && finals.contains(states.last()); }
    QString allLogs() const { return logs.join(QLatin1Char('\n')); }

public slots:
    void log(int level, const QString &message) { logs << QString::number(level) + QLatin1Char(' ') + message; }
    void setVisuState(int state) { states << state; }
    void progressBarConfig(int, int) { ++configs; }
    void progressBarSetValue(int value) { values << value; }
    void progressBarSetText(const QString &text) { texts << text; }
    void checkDone(bool status, const QString &text)
    {
        checkAnswered = true;
        checkStatus = status;
        checkText = text;
    }
};

// A worker in its own thread on a plain host whose repository is the given container.
class WorkerRig
{
public:
    explicit WorkerRig(const QString &containerPath = QString())
    {
        if (!containerPath.isEmpty()) {
            if (openRepository(&host.repoContext, QFile::encodeName(containerPath).constData()) != 0
                || addContainerIgnoreRules(host.repoContext.repo) != 0)
                qFatal("cannot open the container");
        }
        worker = new Worker(&host);
        worker->moveToThread(&thread);
        QObject::connect(worker, &Worker::log, &recorder, &Recorder::log);
        QObject::connect(worker, &Worker::setVisuState, &recorder, &Recorder::setVisuState);
        QObject::connect(worker, &Worker::progressBarConfig, &recorder, &Recorder::progressBarConfig);
        QObject::connect(worker, &Worker::progressBarSetValue, &recorder, &Recorder::progressBarSetValue);
        QObject::connect(worker, &Worker::progressBarSetText, &recorder, &Recorder::progressBarSetText);
        QObject::connect(worker, &Worker::doVerifyChannelAndCredentialsDone, &recorder, &Recorder::checkDone);
        thread.start();
    }
    ~WorkerRig()
    {
        thread.quit();
        thread.wait();
        delete worker;
        git_remote_free(host.fetchRemote);
        host.fetchRemote = nullptr;
        host.dropVersionList();
        closeRepository(&host.repoContext);
    }

    void useStoredChannels()
    {
        const QList<ChannelDetails> stored = browseCredentials(credentialTargetPrefix());
        host.channelList = QVector<ChannelDetails>(stored.begin(), stored.end());
    }

    void list(const QString &channelText)
    {
        QMetaObject::invokeMethod(worker, "doGetRemoteVersionList", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, channelText.toUtf8()));
    }
    void fetch(const QString &refName)
    {
        QMetaObject::invokeMethod(worker, "doFetch", Qt::QueuedConnection, Q_ARG(QByteArray, refName.toUtf8()));
    }
    void check(const QString &url, const QString &userName, const QString &password)
    {
        QMetaObject::invokeMethod(worker, "doVerifyChannelAndCredentials", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, url.toUtf8()), Q_ARG(QByteArray, userName.toUtf8()),
                                  Q_ARG(QByteArray, password.toUtf8()), Q_ARG(QByteArray, QByteArray("proxy-user")),
                                  Q_ARG(QByteArray, QByteArray("proxy-password")));
    }

    // Waits for a final state of a listing (22, 24) or a fetch (18, 19).
    bool waitForListing() { return waitFor({VisuState::RemoteListFailed, VisuState::RemoteListDone}); }
    bool waitForFetch() { return waitFor({VisuState::FetchDone, VisuState::FetchFailed}); }
    bool waitFor(const QList<int> &finals, int timeoutMs = waitMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!recorder.finishedWith(finals) && !deadline.hasExpired())
            QTest::qWait(10);
        return recorder.finishedWith(finals);
    }

    QStringList remoteNames() const
    {
        QStringList names;
        for (const RemoteVersion &version : host.remoteVersions())
            names << QString::fromUtf8(version.name) + QLatin1Char(' ') + PatchUtils::oidToString(&version.id);
        return names;
    }

    WorkerHost host;
    QThread thread;
    Worker *worker = nullptr;
    Recorder recorder;
};

QString channelText(const QString &name, const QString &url) { return name + QLatin1Char('#') + url; }

void storeChannel(const QString &name, const QString &url, const QString &password)
{
    writeCredentials(ChannelDetails(name, url), ChannelCredentials(user, password), credentialTargetPrefix());
}

void clearStore()
{
    for (const ChannelDetails &channel : browseCredentials(credentialTargetPrefix()))
        deleteCredentials(channel, credentialTargetPrefix());
}

// What "git ls-remote" says the bare repository advertises: "NAME ID" lines in its order.
QStringList advertised(const GitHttpServer &server, const QString &repository)
{
    QStringList names;
    const QString output = runProcess(QStringLiteral("git"), {QStringLiteral("ls-remote"), server.repositoryPath(repository)},
                                      server.repositoryPath(repository));
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        names << parts.value(1) + QLatin1Char(' ') + parts.value(0);
    }
    return names;
}

} // namespace

class TestChannels : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ContainerFixture> m_source;     // the channel's versions, as a container
    std::unique_ptr<ContainerFixture> m_bigSource;  // one large version, for stopping a transfer
    std::unique_ptr<ContainerFixture> m_listingContainer; // the local container of requests that change nothing
    std::unique_ptr<ContainerFixture> m_oddSource;  // versions 1.0 and 2.0, and tags of refused names
    std::unique_ptr<ContainerFixture> m_tagSource;  // versions 1.0 and 2.0, and tags on 2.0 that are no versions
    std::unique_ptr<GitHttpServer> m_server;        // serves both over HTTP and HTTPS
    std::unique_ptr<GitHttpServer> m_otherHost;     // another loopback address, redirect target
    QString m_caBundle;

    QString serverId(const QString &repository, const QString &ref) const
    {
        return m_server->git(repository, {QStringLiteral("rev-parse"), ref}).trimmed();
    }

    // Adds the authority of a server started by a test to the trusted ones.
    void trustAuthorityOf(const GitHttpServer &server)
    {
        QFile bundle(m_caBundle);
        QVERIFY(bundle.open(QIODevice::Append));
        QFile ca(server.caCertificatePath());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        bundle.write(ca.readAll());
        bundle.close();
        QCOMPARE(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, QFile::encodeName(m_caBundle).constData(), nullptr), 0);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("VM_PRIVATE_KEYRING") != QLatin1String("1"))
            QFAIL("run through tests/with-keyring.sh: these tests write to the session's keyring");
        git_libgit2_init();

        m_source = std::make_unique<ContainerFixture>();
        m_source->writeFile(QStringLiteral("kit/tool.txt"), "1.0");
        m_source->commitVersion(QStringLiteral("1.0"));
        m_source->writeFile(QStringLiteral("kit/tool.txt"), "2.0");
        m_source->commitVersion(QStringLiteral("2.0"));
        m_source->writeFile(QStringLiteral("kit/hidden.txt"), "hidden");
        m_source->commitVersion(QStringLiteral("_internal"));
        m_source->writeFile(QStringLiteral("kit/tool.txt"), "latest 1");
        m_source->commitVersion(QStringLiteral("LATEST_QUINTEL"));

        // Incompressible content, so the pack arrives in many pieces.
        m_bigSource = std::make_unique<ContainerFixture>();
        QByteArray noise(3 * 1024 * 1024, '\0');
        QRandomGenerator generator(20240601);
        generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        m_bigSource->writeFile(QStringLiteral("kit/big.bin"), noise);
        m_bigSource->commitVersion(QStringLiteral("big-1.0"));

        m_listingContainer = std::make_unique<ContainerFixture>();

        // Tags whose names the version-name rule refuses, next to a valid one ("2.0-alias"): each
        // an annotated tag of its own on version 2.0's commit, which the server sends along with
        // version 2.0 and which tag following then finds.
        m_oddSource = std::make_unique<ContainerFixture>();
        m_oddSource->writeFile(QStringLiteral("kit/tool.txt"), "odd 1.0");
        m_oddSource->commitVersion(QStringLiteral("1.0"));
        m_oddSource->writeFile(QStringLiteral("kit/tool.txt"), "odd 2.0");
        const QByteArray commit = m_oddSource->commitVersion(QStringLiteral("2.0")).toLatin1();
        for (const QByteArray &name : refusedTagNames + QList<QByteArray>({QByteArrayLiteral("2.0-alias")})) {
            const QByteArray object = "object " + commit + "\ntype commit\ntag " + name
                                      + "\ntagger Fixture <fixture@example.invalid> 1700000000 +0000\n\n" + name + "\n";
            const QByteArray id = m_oddSource
                                      ->gitWithInput({QStringLiteral("hash-object"), QStringLiteral("-t"), QStringLiteral("tag"),
                                                      QStringLiteral("-w"), QStringLiteral("--stdin"), QStringLiteral("--literally")},
                                                     object)
                                      .trimmed()
                                      .toLatin1();
            m_oddSource->gitWithInput({QStringLiteral("update-ref"), QStringLiteral("--stdin")},
                                      "create refs/tags/" + name + ' ' + id + '\n');
        }

        // Tags on version 2.0 that are no versions: a lightweight tag on its commit, and annotated
        // tags of its tree and of its tag. The server sends each along with version 2.0.
        m_tagSource = std::make_unique<ContainerFixture>();
        m_tagSource->writeFile(QStringLiteral("kit/tool.txt"), "tags 1.0");
        m_tagSource->commitVersion(QStringLiteral("1.0"));
        m_tagSource->writeFile(QStringLiteral("kit/tool.txt"), "tags 2.0");
        m_tagSource->commitVersion(QStringLiteral("2.0"));
        m_tagSource->tagLightweight(QStringLiteral("latest"), QStringLiteral("2.0^{commit}"));
        m_tagSource->git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("tree"),
                          QStringLiteral("tree-2.0"), QStringLiteral("2.0^{tree}")});
        m_tagSource->git({QStringLiteral("-c"), QStringLiteral("advice.nestedTag=false"), QStringLiteral("tag"), QStringLiteral("-a"),
                          QStringLiteral("-m"), QStringLiteral("tag"), QStringLiteral("tag-of-2.0"), QStringLiteral("2.0")});

        m_otherHost = std::make_unique<GitHttpServer>(QStringLiteral("127.0.0.2"));
        m_otherHost->addUser(user, rightPassword);
        m_otherHost->addRepository(QStringLiteral("channel.git"), m_source->path());
        QVERIFY2(m_otherHost->start(), qPrintable(m_otherHost->errorText()));

        m_server = std::make_unique<GitHttpServer>();
        m_server->addUser(user, rightPassword);
        m_server->addRepository(QStringLiteral("channel.git"), m_source->path());
        m_server->addRepository(QStringLiteral("big.git"), m_bigSource->path());
        m_server->addRepository(QStringLiteral("odd.git"), m_oddSource->path());
        m_server->addRepository(QStringLiteral("tags.git"), m_tagSource->path());
        m_server->addRedirect(QStringLiteral("moved-http"), m_otherHost->baseUrl(QStringLiteral("http")) + QStringLiteral("git/"));
        m_server->addRedirect(QStringLiteral("moved-https"), m_otherHost->baseUrl(QStringLiteral("https")) + QStringLiteral("git/"));
        QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));

        // Both servers' authorities are trusted, through libgit2's own certificate option.
        m_caBundle = TestEnvironment::home() + QStringLiteral("/trusted-ca.pem");
        QFile bundle(m_caBundle);
        QVERIFY(bundle.open(QIODevice::WriteOnly));
        for (const QString &path : {m_server->caCertificatePath(), m_otherHost->caCertificatePath()}) {
            QFile ca(path);
            QVERIFY(ca.open(QIODevice::ReadOnly));
            bundle.write(ca.readAll());
        }
        bundle.close();
        QCOMPARE(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, QFile::encodeName(m_caBundle).constData(), nullptr), 0);
    }

    void cleanupTestCase()
    {
        m_server.reset();
        m_otherHost.reset();
        git_libgit2_shutdown();
    }

    void init()
    {
        SKIP_ROWS_OF_OTHER_SHARDS();
        clearStore();
        m_server->clearAccessLog();
        m_otherHost->clearAccessLog();
    }

    void explainsStatusCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("explained");
        QTest::newRow("401") << "unexpected http status code: 401"
                             << "unexpected http status code: Authentication Error (401)";
        QTest::newRow("404") << "unexpected http status code: 404" << "unexpected http status code: Uri not found (404)";
        QTest::newRow("inside a number") << "code 14012" << "code 1Authentication Error (401)2";
        QTest::newRow("both") << "401 then 404" << "Authentication Error (401) then Uri not found (404)";
        QTest::newRow("neither") << "connection refused" << "connection refused";
    }
    void explainsStatusCodes()
    {
        QFETCH(QString, text);
        QFETCH(QString, explained);
        QCOMPARE(PatchUtils::explainGitError(text), explained);
    }

    void listing_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("storedPassword"); // empty: no channel stored for the URL
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("logged");         // a part of the log, empty: no log line
        for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            const QByteArray tag = scheme.toLatin1() + ": ";
            QTest::newRow(tag + "right credentials") << scheme << "channel.git" << rightPassword
                                                     << int(VisuState::RemoteListDone) << QString();
            QTest::newRow(tag + "wrong password") << scheme << "channel.git" << "wrong" << int(VisuState::RemoteListFailed)
                                                  << "3 Could not connect to remote server ";
            QTest::newRow(tag + "missing repository") << scheme << "missing.git" << rightPassword
                                                      << int(VisuState::RemoteListFailed) << "Uri not found (404)";
            QTest::newRow(tag + "no stored channel") << scheme << "channel.git" << QString() << int(VisuState::RemoteListFailed)
                                                     << "3 No suitable credentials present for ";
        }
    }
    void listing()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, repository);
        QFETCH(QString, storedPassword);
        QFETCH(int, state);
        QFETCH(QString, logged);
        WorkerRig rig(m_listingContainer->path());
        const QString url = m_server->url(scheme, repository);
        if (!storedPassword.isEmpty())
            storeChannel(QStringLiteral("stable"), url, storedPassword);
        rig.useStoredChannels();

        rig.list(channelText(QStringLiteral("stable"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states, QList<int>({state}));
        QCOMPARE(QString::fromUtf8(rig.host.currentChannel), channelText(QStringLiteral("stable"), url));
        // The server never sees more than the unauthenticated request and one with credentials.
        QVERIFY2(m_server->requestsWithStatus(401) <= 2, qPrintable(m_server->accessLog().join(QLatin1Char('\n'))));

        if (state == VisuState::RemoteListDone) {
            QVERIFY(rig.recorder.logs.isEmpty());
            const QStringList names = rig.remoteNames();
            QCOMPARE(names, advertised(*m_server, repository));
            QVERIFY(names.contains(QStringLiteral("refs/tags/_internal ") + serverId(repository, "refs/tags/_internal")));
            QVERIFY(names.contains(QStringLiteral("refs/tags/LATEST_QUINTEL ") + serverId(repository, "refs/tags/LATEST_QUINTEL")));
            QVERIFY(rig.host.fetchRemote);
            QCOMPARE(m_server->requestsWithStatus(401), 1);
            return;
        }
        QVERIFY2(rig.recorder.allLogs().contains(logged), qPrintable(rig.recorder.allLogs()));
        QVERIFY(rig.remoteNames().isEmpty());
        QVERIFY(!rig.host.fetchRemote);
        if (storedPassword.isEmpty()) {
            // Without stored credentials the request ends before anything is sent.
            QCOMPARE(rig.recorder.logs.size(), 1);
            QVERIFY2(m_server->accessLog().isEmpty(), qPrintable(m_server->accessLog().join(QLatin1Char('\n'))));
        } else if (repository == QLatin1String("channel.git")) {
            // Refused credentials are not sent again: the log says so once, and the request ends.
            QVERIFY2(rig.recorder.allLogs().contains(QLatin1String("Authentication Error (401)")), qPrintable(rig.recorder.allLogs()));
            QCOMPARE(m_server->requestsWithStatus(401), 2);
        }
    }

    // The worker's lookup: the first channel of the window's list with the URL, its entry read
    // from the store before the request is sent.
    void looksUpCredentials()
    {
        WorkerRig rig(m_listingContainer->path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("a-first"), url, rightPassword);
        storeChannel(QStringLiteral("b-second"), url, QStringLiteral("wrong"));
        rig.useStoredChannels();

        rig.list(channelText(QStringLiteral("b-second"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListDone}));
        QCOMPARE(rig.recorder.logs, QStringList());
    }

    // A channel whose credentials cannot be read sends nothing, not even a request with empty
    // credentials: the listing or fetch fails at once and the log says why.
    void sendsNothingWithoutStoredCredentials_data()
    {
        QTest::addColumn<bool>("fetch");
        QTest::addColumn<QString>("entry"); // what the store holds once the window's list was read
        QTest::addColumn<QString>("logged");
        const QString gone = QStringLiteral("3 No credentials are stored for channel stable - Failed to read credentials "
                                            "from the desktop's Secret Service keyring (no such entry).");
        const QString empty = QStringLiteral("3 No credentials are stored for channel stable - the stored user name or "
                                             "password is empty");
        const QString noChannel = QStringLiteral("3 No suitable credentials present for ");
        for (const bool fetch : {false, true}) {
            const QByteArray tag = fetch ? "fetch: " : "listing: ";
            QTest::newRow(tag + "entry deleted after the list was read") << fetch << "deleted" << gone;
            QTest::newRow(tag + "entry with an empty password") << fetch << "empty password" << empty;
            QTest::newRow(tag + "no channel with the URL") << fetch << "none" << noChannel;
        }
    }
    void sendsNothingWithoutStoredCredentials()
    {
        QFETCH(bool, fetch);
        QFETCH(QString, entry);
        QFETCH(QString, logged);
        ContainerFixture local;
        WorkerRig rig(local.path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        const ChannelDetails channel(QStringLiteral("stable"), url);
        if (entry != QLatin1String("none"))
            storeChannel(channel.name(), url, rightPassword);
        rig.useStoredChannels();
        if (entry == QLatin1String("deleted")) {
            clearStore();
        } else if (entry == QLatin1String("empty password")) {
            // Only the zero terminator: an entry whose password reads back empty.
            PlatformCredentials::Credential record;
            record.targetName = credentialTargetPrefix() + channel.toString();
            record.hasUserName = true;
            record.userName = user;
            record.blob = QByteArray(2, '\0');
            QCOMPARE(PlatformCredentials::credWrite(record), PlatformCredentials::Success);
        }

        if (fetch) {
            rig.host.currentChannel = channel.toString().toUtf8();
            rig.fetch(QStringLiteral("refs/tags/1.0"));
            QVERIFY(rig.waitForFetch());
            QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchFailed}));
            QVERIFY(local.refId(QStringLiteral("refs/tags/1.0")).isEmpty());
        } else {
            rig.list(channel.toString());
            QVERIFY(rig.waitForListing());
            QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListFailed}));
        }
        QCOMPARE(rig.recorder.logs.size(), 1);
        QVERIFY2(rig.recorder.logs.first().startsWith(logged), qPrintable(rig.recorder.allLogs()));
        QVERIFY(!rig.host.fetchRemote);
        // Nothing reached the server: no request at all, so none with empty credentials either.
        QVERIFY2(m_server->accessLog().isEmpty(), qPrintable(m_server->accessLog().join(QLatin1Char('\n'))));
    }

    void listingFailsBeforeConnecting_data()
    {
        QTest::addColumn<bool>("withRepository");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no repository open") << false << "stable#http://127.0.0.1:1/git/channel.git"
                                            << "3 Worker Repositry no open";
        QTest::newRow("unparsable channel") << true << "no channel here"
                                            << "3 Could not open remote - The provided input is invalid, expecting exactly one hashtag.";
    }
    void listingFailsBeforeConnecting()
    {
        QFETCH(bool, withRepository);
        QFETCH(QString, channel);
        QFETCH(QString, logged);
        WorkerRig rig(withRepository ? m_listingContainer->path() : QString());
        rig.list(channel);
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListFailed}));
        QCOMPARE(rig.recorder.logs, QStringList({logged}));
        QVERIFY(!rig.host.fetchRemote);
        QVERIFY(m_server->accessLog().isEmpty());
    }

    // A redirect to another host fails the request, and that host never sees credentials.
    void refusesRedirectToAnotherHost_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << "http";
        QTest::newRow("https") << "https";
    }
    void refusesRedirectToAnotherHost()
    {
        QFETCH(QString, scheme);
        WorkerRig rig(m_listingContainer->path());
        const QString url = m_server->baseUrl(scheme) + QStringLiteral("moved-") + scheme + QStringLiteral("/channel.git");
        storeChannel(QStringLiteral("moved"), url, rightPassword);
        rig.useStoredChannels();

        rig.list(channelText(QStringLiteral("moved"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListFailed}));
        QVERIFY2(rig.recorder.allLogs().contains(QLatin1String("3 Could not connect to remote server ")), qPrintable(rig.recorder.allLogs()));
        QCOMPARE(m_server->requestsWithStatus(301), 1);
        QCOMPARE(m_otherHost->requestsWithCredentials(), 0);
        QVERIFY(m_otherHost->accessLog().isEmpty());

        // The channel check refuses the redirect just the same.
        rig.check(url, user, rightPassword);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.checkAnswered, waitMs);
        QVERIFY(!rig.recorder.checkStatus);
        QVERIFY(m_otherHost->accessLog().isEmpty());
    }

    void refusesUntrustedCertificate()
    {
        GitHttpServer untrusted; // its own authority, which nobody trusts
        untrusted.addUser(user, rightPassword);
        untrusted.addRepository(QStringLiteral("channel.git"), m_source->path());
        QVERIFY2(untrusted.start(), qPrintable(untrusted.errorText()));
        WorkerRig rig(m_listingContainer->path());
        const QString url = untrusted.url(QStringLiteral("https"), QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("untrusted"), url, rightPassword);
        rig.useStoredChannels();

        rig.list(channelText(QStringLiteral("untrusted"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListFailed}));
        QVERIFY2(rig.recorder.allLogs().contains(QLatin1String("3 Could not connect to remote server ")), qPrintable(rig.recorder.allLogs()));
        QVERIFY(untrusted.accessLog().isEmpty());

        rig.check(url, user, rightPassword);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.checkAnswered, waitMs);
        QVERIFY(!rig.recorder.checkStatus);
        QVERIFY(untrusted.accessLog().isEmpty());
    }

    void checksChannel_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("status");
        QTest::addColumn<QString>("text");
        for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            const QByteArray tag = scheme.toLatin1() + ": ";
            QTest::newRow(tag + "accepted") << scheme << "channel.git" << rightPassword << true << "Connection settings valid";
            QTest::newRow(tag + "wrong password") << scheme << "channel.git" << "wrong" << false << "Authentication Error (401)";
            QTest::newRow(tag + "missing repository") << scheme << "missing.git" << rightPassword << false << "Uri not found (404)";
        }
    }
    void checksChannel()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, repository);
        QFETCH(QString, password);
        QFETCH(bool, status);
        QFETCH(QString, text);
        WorkerRig rig; // a check needs no container
        rig.check(m_server->url(scheme, repository), user, password);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.checkAnswered, waitMs);
        QCOMPARE(rig.recorder.checkStatus, status);
        QVERIFY2(rig.recorder.checkText.contains(text), qPrintable(rig.recorder.checkText));
        if (!status)
            QVERIFY(rig.recorder.checkText.startsWith(QLatin1String("Could not connect to remote server ")));
        QVERIFY(m_server->requestsWithStatus(401) <= 2);
        // The check answers with its signal only, and keeps nothing of what it was given.
        QVERIFY(rig.recorder.logs.isEmpty());
        QVERIFY(rig.recorder.states.isEmpty());
        QVERIFY(rig.worker->verifyUser.isEmpty());
        QVERIFY(rig.worker->verifyPassword.isEmpty());
        QVERIFY(!rig.host.fetchRemote);
    }

    void fetchesNewVersion_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << "http";
        QTest::newRow("https") << "https";
    }
    void fetchesNewVersion()
    {
        QFETCH(QString, scheme);
        ContainerFixture local;
        WorkerRig rig(local.path());
        const QString url = m_server->url(scheme, QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("stable"), url, rightPassword);
        rig.useStoredChannels();
        rig.list(channelText(QStringLiteral("stable"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states.last(), int(VisuState::RemoteListDone));

        rig.recorder.states.clear();
        rig.fetch(QStringLiteral("refs/tags/2.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchDone}));
        QCOMPARE(rig.recorder.logs, QStringList({QStringLiteral("1 Version refs/tags/2.0 successfully fetched")}));
        QCOMPARE(local.refId(QStringLiteral("refs/tags/2.0")), serverId(QStringLiteral("channel.git"), QStringLiteral("refs/tags/2.0")));
        QCOMPARE(local.git({QStringLiteral("cat-file"), QStringLiteral("-t"), QStringLiteral("refs/tags/2.0")}).trimmed(), QStringLiteral("tag"));
        QVERIFY(local.refId(QStringLiteral("refs/tags/1.0")).isEmpty());
        // Transfer progress: the value is the number of indexed objects, up to all of them.
        QVERIFY(rig.recorder.configs >= 2);
        QVERIFY(!rig.recorder.values.isEmpty());
        QRegularExpression transfer(QStringLiteral("^Index: \\((\\d+)/(\\d+)\\) Transfer \\(\\d+/\\2 \\) Delta\\(\\d+/\\d+\\) $"));
        bool sawTransfer = false;
        for (const QString &text : rig.recorder.texts)
            sawTransfer = sawTransfer || transfer.match(text).hasMatch();
        QVERIFY2(sawTransfer, qPrintable(rig.recorder.texts.join(QLatin1Char('|'))));
        QVERIFY(rig.host.fetchRemote);
        QVERIFY(m_server->requestsWithStatus(401) <= 2);
    }

    // A version whose tag moved on the channel arrives as the channel has it now.
    void fetchesMovedLatestVersion_data() { fetchesNewVersion_data(); }
    void fetchesMovedLatestVersion()
    {
        QFETCH(QString, scheme);
        ContainerFixture local;
        WorkerRig rig(local.path());
        const QString url = m_server->url(scheme, QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("stable"), url, rightPassword);
        rig.useStoredChannels();
        const QString latest = QStringLiteral("refs/tags/LATEST_QUINTEL");

        rig.list(channelText(QStringLiteral("stable"), url));
        QVERIFY(rig.waitForListing());
        rig.recorder.states.clear();
        rig.fetch(latest);
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states.last(), int(VisuState::FetchDone));
        const QString before = local.refId(latest);
        QCOMPARE(before, serverId(QStringLiteral("channel.git"), latest));

        m_source->writeFile(QStringLiteral("kit/tool.txt"), "latest " + QByteArray::number(QRandomGenerator::global()->generate()));
        m_source->commitVersion(QStringLiteral("LATEST_QUINTEL"));
        m_server->git(QStringLiteral("channel.git"), {QStringLiteral("fetch"), QStringLiteral("-q"), m_source->path(),
                                                      QStringLiteral("+refs/tags/LATEST_QUINTEL:refs/tags/LATEST_QUINTEL")});
        const QString moved = serverId(QStringLiteral("channel.git"), latest);
        QVERIFY(moved != before);

        rig.recorder.states.clear();
        rig.list(channelText(QStringLiteral("stable"), url));
        QVERIFY(rig.waitForListing());
        rig.recorder.states.clear();
        rig.fetch(latest);
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchDone}));
        QCOMPARE(local.refId(latest), moved);
    }

    void fetchFailsWhenServerStopped_data() { fetchesNewVersion_data(); }
    void fetchFailsWhenServerStopped()
    {
        QFETCH(QString, scheme);
        GitHttpServer server;
        server.addUser(user, rightPassword);
        server.addRepository(QStringLiteral("channel.git"), m_source->path());
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        trustAuthorityOf(server);

        ContainerFixture local;
        WorkerRig rig(local.path());
        const QString url = server.url(scheme, QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("stable"), url, rightPassword);
        rig.useStoredChannels();
        rig.list(channelText(QStringLiteral("stable"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states.last(), int(VisuState::RemoteListDone));

        server.stop();
        rig.recorder.states.clear();
        rig.fetch(QStringLiteral("refs/tags/1.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchFailed}));
        QVERIFY2(rig.recorder.allLogs().contains(QLatin1String("3 Could not fetch refspec refs/tags/1.0 (")),
                 qPrintable(rig.recorder.allLogs()));
        QVERIFY(local.refId(QStringLiteral("refs/tags/1.0")).isEmpty());
    }

    // A transfer stopped while the worker is inside it (git_remote_stop on the window's remote,
    // from the GUI thread) ends the fetch as failed. Stopped by the cancel button it is the
    // user's choice, logged as such; otherwise an error whose line shows no empty reason, as
    // libgit2 gives none for a stopped transfer.
    void stopsRunningFetch_data()
    {
        QTest::addColumn<bool>("byCancelButton");
        QTest::addColumn<QString>("logged");
        QTest::newRow("cancel button") << true << "1 Fetch cancelled";
        QTest::newRow("stopped otherwise") << false << "3 Could not fetch refspec refs/tags/big-1.0";
    }
    void stopsRunningFetch()
    {
        QFETCH(bool, byCancelButton);
        QFETCH(QString, logged);
        ContainerFixture local;
        WorkerRig rig(local.path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("big.git"));
        storeChannel(QStringLiteral("big"), url, rightPassword);
        rig.useStoredChannels();
        rig.list(channelText(QStringLiteral("big"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states.last(), int(VisuState::RemoteListDone));

        // The worker waits inside its first transfer report until the test has pressed stop.
        QSemaphore inTransfer;
        QSemaphore stopped;
        std::atomic<bool> first{true};
        QObject::connect(rig.worker, &Worker::progressBarSetValue, rig.worker, [&](int) {
            if (first.exchange(false)) {
                inTransfer.release();
                stopped.tryAcquire(1, waitMs);
            }
        }, Qt::DirectConnection);

        rig.recorder.states.clear();
        rig.fetch(QStringLiteral("refs/tags/big-1.0"));
        QVERIFY(inTransfer.tryAcquire(1, waitMs));
        if (byCancelButton) {
            QString errorText;
            QCOMPARE(rig.host.stopFetch(&errorText), 0);
        } else {
            QMutexLocker lock(&rig.host.remoteMutex);
            QVERIFY(rig.host.fetchRemote);
            QCOMPARE(git_remote_stop(rig.host.fetchRemote), 0);
        }
        stopped.release();
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchFailed}));
        QCOMPARE(rig.recorder.logs.last(), logged);
        QVERIFY2(!rig.recorder.allLogs().contains(QLatin1String("()")), qPrintable(rig.recorder.allLogs()));
        QCOMPARE(rig.recorder.allLogs().contains(QLatin1String("3 ")), !byCancelButton);
        QVERIFY(local.refId(QStringLiteral("refs/tags/big-1.0")).isEmpty());

        // The next fetch starts without the note of the cancel.
        rig.recorder.states.clear();
        rig.fetch(QStringLiteral("refs/tags/no-such-version"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states.last(), int(VisuState::FetchFailed));
        QVERIFY2(rig.recorder.logs.last().startsWith(QLatin1String("3 Could not fetch refspec refs/tags/no-such-version")),
                 qPrintable(rig.recorder.allLogs()));
    }

    void fetchFailsBeforeTransfer_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("logged");
        QTest::newRow("unparsable channel") << "a#b#c" << "refs/tags/1.0"
                                            << "3 Could not open remote - The provided input is invalid, expecting exactly one hashtag.";
        QTest::newRow("refspec, not a name") << "stable#http://127.0.0.1:1/git/channel.git" << "+refs/tags/1.0:refs/heads/master"
                                             << "3 Could not fetch refspec +refs/tags/1.0:refs/heads/master (invalid reference name)";
    }
    void fetchFailsBeforeTransfer()
    {
        QFETCH(QString, channel);
        QFETCH(QString, ref);
        QFETCH(QString, logged);
        WorkerRig rig(m_listingContainer->path());
        rig.host.currentChannel = channel.toUtf8();
        rig.fetch(ref);
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchFailed}));
        QCOMPARE(rig.recorder.logs, QStringList({logged}));
    }

    void fetchWithoutRepositoryFails()
    {
        WorkerRig rig;
        storeChannel(QStringLiteral("stable"), m_server->url(QStringLiteral("http"), QStringLiteral("channel.git")), rightPassword);
        rig.useStoredChannels();
        rig.host.currentChannel = channelText(QStringLiteral("stable"), m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"))).toUtf8();
        rig.fetch(QStringLiteral("refs/tags/1.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchFailed}));
        QCOMPARE(rig.recorder.logs.size(), 1);
        QVERIFY2(rig.recorder.logs.first().startsWith(QLatin1String("3 Could not fetch refspec refs/tags/1.0 (")),
                 qPrintable(rig.recorder.allLogs()));
    }

    // A version the channel no longer offers is a failed fetch, not a successful one.
    void fetchOfVanishedVersionFails()
    {
        ContainerFixture local;
        WorkerRig rig(local.path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("stable"), url, rightPassword);
        rig.useStoredChannels();
        rig.host.currentChannel = channelText(QStringLiteral("stable"), url).toUtf8();
        rig.fetch(QStringLiteral("refs/tags/9.9"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchFailed}));
        QVERIFY2(rig.recorder.allLogs().startsWith(QLatin1String("3 Could not fetch refspec refs/tags/9.9 (")),
                 qPrintable(rig.recorder.allLogs()));
    }

    // A channel's URL is used exactly as stored: "url.*.insteadOf" rules in the container's
    // configuration send neither a request nor its credentials elsewhere. Listing, fetching and
    // checking several times in a row: the sanitizer run of this suite also finds any memory
    // that these requests leave behind.
    void usesChannelUrlAsStored()
    {
        ContainerFixture local;
        local.git({QStringLiteral("config"), QStringLiteral("url.%1.insteadOf").arg(m_otherHost->baseUrl(QStringLiteral("http"))),
                   m_server->baseUrl(QStringLiteral("http"))});
        WorkerRig rig(local.path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("stable"), url, rightPassword);
        rig.useStoredChannels();

        for (int round = 0; round < 3; ++round) {
            rig.recorder.states.clear();
            rig.list(channelText(QStringLiteral("stable"), url));
            QVERIFY(rig.waitForListing());
            QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListDone}));
        }
        rig.recorder.states.clear();
        rig.fetch(QStringLiteral("refs/tags/1.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchDone}));
        rig.check(url, user, rightPassword);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.checkAnswered, waitMs);
        QVERIFY(rig.recorder.checkStatus);

        QVERIFY2(rig.recorder.logs == QStringList({QStringLiteral("1 Version refs/tags/1.0 successfully fetched")}),
                 qPrintable(rig.recorder.allLogs()));
        QCOMPARE(local.refId(QStringLiteral("refs/tags/1.0")), serverId(QStringLiteral("channel.git"), QStringLiteral("refs/tags/1.0")));
        QVERIFY(m_otherHost->accessLog().isEmpty());
        QVERIFY(m_server->requestsWithCredentials() >= 5);
    }

    // A URL's password never reaches the log.
    void logsUrlWithoutPassword()
    {
        WorkerRig rig(m_listingContainer->path());
        QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        url.replace(QLatin1String("http://"), QStringLiteral("http://%1:in-url-secret@").arg(user));
        rig.list(channelText(QStringLiteral("inline"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListFailed}));
        QVERIFY2(rig.recorder.allLogs().contains(QLatin1String("No suitable credentials present for http://fixture-user@")),
                 qPrintable(rig.recorder.allLogs()));
        QVERIFY(!rig.recorder.allLogs().contains(QLatin1String("in-url-secret")));
    }

    // The one version-name rule, which the channel requests share with the copy, the package
    // check and the version commits: what git takes for a new tag, in UTF-8.
    void versionNameRule_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("error"); // empty: valid
        QTest::newRow("plain") << QByteArray("1.0") << QString();
        QTest::newRow("hidden") << QByteArray("_internal") << QString();
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << QString();
        QTest::newRow("HEAD") << QByteArray("HEAD")
                              << "\"HEAD\" is no valid version name (git keeps \"HEAD\" for the checked-out version)";
        QTest::newRow("leading dash") << QByteArray("-x") << "\"-x\" is no valid version name (git does not accept it as a tag name)";
        QTest::newRow("bytes FF FE") << QByteArray("\xff\xfe") << "\"\\xFF\\xFE\" is no valid version name (it is not UTF-8 text)";
        QTest::newRow("cut UTF-8") << QByteArray("v\xc3") << "\"v\\xC3\" is no valid version name (it is not UTF-8 text)";
        QTest::newRow("double dot") << QByteArray("a..b") << "\"a..b\" is no valid version name (git does not accept it as a tag name)";
    }
    void versionNameRule()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, error);
        QString given;
        QCOMPARE(PatchUtils::isValidVersionName(name, &given), error.isEmpty());
        QCOMPARE(given, error);
    }

    // A listing leaves out the tags whose names the rule refuses, each named once in the log.
    void listingLeavesOutRefusedTags()
    {
        WorkerRig rig(m_listingContainer->path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("odd.git"));
        storeChannel(QStringLiteral("odd"), url, rightPassword);
        rig.useStoredChannels();

        rig.list(channelText(QStringLiteral("odd"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListDone}));
        QStringList names;
        for (const RemoteVersion &version : rig.host.remoteVersions())
            names << QString::fromUtf8(version.name);
        QCOMPARE(names, QStringList({"HEAD", "refs/heads/master", "refs/tags/1.0", "refs/tags/1.0^{}", "refs/tags/2.0",
                                     "refs/tags/2.0^{}", "refs/tags/2.0-alias", "refs/tags/2.0-alias^{}", "refs/tags/empty",
                                     "refs/tags/empty^{}"}));
        QCOMPARE(rig.recorder.logs,
                 QStringList({"2 Channel version not listed: &quot;-x&quot; is no valid version name (git does not accept it as a tag name)",
                              "2 Channel version not listed: &quot;HEAD&quot; is no valid version name (git keeps &quot;HEAD&quot; for the "
                              "checked-out version)",
                              "2 Channel version not listed: &quot;\\xFF\\xFE&quot; is no valid version name (it is not UTF-8 text)"}));
    }

    // A version under a refused name is not fetched when asked for by name: nothing is sent and
    // nothing is created.
    void fetchRefusesTagByName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("HEAD") << QByteArray("HEAD") << "&quot;HEAD&quot; is no valid version name (git keeps &quot;HEAD&quot; for the checked-out version)";
        QTest::newRow("leading dash") << QByteArray("-x") << "&quot;-x&quot; is no valid version name (git does not accept it as a tag name)";
        QTest::newRow("bytes FF FE") << QByteArray("\xff\xfe") << "&quot;\\xFF\\xFE&quot; is no valid version name (it is not UTF-8 text)";
    }
    void fetchRefusesTagByName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, reason);
        ContainerFixture local;
        const QString tagsBefore = local.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)"), QStringLiteral("refs/tags")});
        WorkerRig rig(local.path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("odd.git"));
        storeChannel(QStringLiteral("odd"), url, rightPassword);
        rig.useStoredChannels();
        rig.host.currentChannel = channelText(QStringLiteral("odd"), url).toUtf8();

        QMetaObject::invokeMethod(rig.worker, "doFetch", Qt::QueuedConnection, Q_ARG(QByteArray, "refs/tags/" + name));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchFailed}));
        QCOMPARE(rig.recorder.logs.size(), 1);
        QCOMPARE(rig.recorder.logs.first(),
                 QStringLiteral("3 Could not fetch refspec refs/tags/%1 (%2)").arg(QString::fromUtf8(name).toHtmlEscaped(), reason));
        QCOMPARE(local.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)"), QStringLiteral("refs/tags")}), tagsBefore);
        QVERIFY2(m_server->accessLog().isEmpty(), qPrintable(m_server->accessLog().join(QLatin1Char('\n'))));
    }

    // Tag following creates the tags that came with a fetched version by the rule: the valid one
    // is created, each refused one is named once in the log and not created, and the version
    // itself arrives. git then finds no ambiguous name in the container.
    void fetchFollowsOnlyValidTags()
    {
        ContainerFixture local;
        WorkerRig rig(local.path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("odd.git"));
        storeChannel(QStringLiteral("odd"), url, rightPassword);
        rig.useStoredChannels();
        rig.host.currentChannel = channelText(QStringLiteral("odd"), url).toUtf8();

        // Version 1.0 brings no other tag along: nothing is skipped.
        rig.fetch(QStringLiteral("refs/tags/1.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.logs, QStringList({QStringLiteral("1 Version refs/tags/1.0 successfully fetched")}));

        rig.recorder.logs.clear();
        rig.recorder.states.clear();
        rig.fetch(QStringLiteral("refs/tags/2.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchDone}));
        QCOMPARE(rig.recorder.logs,
                 QStringList({"2 Channel version not fetched: &quot;-x&quot; is no valid version name (git does not accept it as a tag name)",
                              "2 Channel version not fetched: &quot;HEAD&quot; is no valid version name (git keeps &quot;HEAD&quot; for the "
                              "checked-out version)",
                              "2 Channel version not fetched: &quot;\\xFF\\xFE&quot; is no valid version name (it is not UTF-8 text)",
                              "1 Version refs/tags/2.0 successfully fetched"}));
        QCOMPARE(local.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname) %(objectname)"), QStringLiteral("refs/tags")})
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("refs/tags/1.0 ") + serverId(QStringLiteral("odd.git"), QStringLiteral("refs/tags/1.0")),
                              QStringLiteral("refs/tags/2.0 ") + serverId(QStringLiteral("odd.git"), QStringLiteral("refs/tags/2.0")),
                              QStringLiteral("refs/tags/2.0-alias ") + serverId(QStringLiteral("odd.git"), QStringLiteral("refs/tags/2.0-alias")),
                              QStringLiteral("refs/tags/empty ") + local.refId(QStringLiteral("refs/tags/empty"))}));
        QString gitErrors;
        int code = -1;
        runProcess(QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, local.path(), &code, &gitErrors);
        QCOMPARE(code, 0);
        QVERIFY2(gitErrors.isEmpty(), qPrintable(gitErrors));
    }

    // A server that takes the connection and never answers: the check, the listing and the fetch
    // each fail after the time limit with a clear reason, over HTTP and over HTTPS (where the
    // TLS handshake waits).
    void silentServerFailsRequest_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("scheme");
        for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            for (const QString &request : {QStringLiteral("check"), QStringLiteral("listing"), QStringLiteral("fetch")})
                QTest::newRow(qPrintable(request + QStringLiteral(": ") + scheme)) << request << scheme;
        }
    }
    void silentServerFailsRequest()
    {
        QFETCH(QString, request);
        QFETCH(QString, scheme);
        ContainerFixture local;
        WorkerRig rig(local.path());
        rig.worker->channelSilenceLimitMs = shortSilenceLimitMs;
        // Goes before the worker: closing it frees a request that would wait without end.
        SilentServer server;
        const QString url = server.url(scheme);
        storeChannel(QStringLiteral("silent"), url, rightPassword);
        rig.useStoredChannels();

        if (request == QLatin1String("check")) {
            rig.check(url, user, rightPassword);
            QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.checkAnswered, waitMs);
            QVERIFY(!rig.recorder.checkStatus);
            QCOMPARE(rig.recorder.checkText, QStringLiteral("Could not connect to remote server ") + silentServerText);
        } else if (request == QLatin1String("listing")) {
            rig.list(channelText(QStringLiteral("silent"), url));
            QVERIFY(rig.waitForListing());
            QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListFailed}));
            QCOMPARE(rig.recorder.logs, QStringList({QStringLiteral("3 Could not connect to remote server ") + silentServerText}));
            QVERIFY(!rig.host.fetchRemote);
        } else {
            rig.host.currentChannel = channelText(QStringLiteral("silent"), url).toUtf8();
            rig.fetch(QStringLiteral("refs/tags/1.0"));
            QVERIFY(rig.waitForFetch());
            QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchFailed}));
            QCOMPARE(rig.recorder.logs,
                     QStringList({QStringLiteral("3 Could not fetch refspec refs/tags/1.0 (%1)").arg(silentServerText)}));
            QVERIFY(local.refId(QStringLiteral("refs/tags/1.0")).isEmpty());
        }
    }

    // A server that answers the listing but never the request for the pack: the fetch fails
    // after the time limit.
    void unansweredPackRequestFailsFetch_data() { fetchesNewVersion_data(); }
    void unansweredPackRequestFailsFetch()
    {
        QFETCH(QString, scheme);
        ContainerFixture local;
        WorkerRig rig(local.path());
        rig.worker->channelSilenceLimitMs = shortSilenceLimitMs;
        const QString url = m_server->url(scheme, QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("stable"), url, rightPassword);
        rig.useStoredChannels();
        rig.list(channelText(QStringLiteral("stable"), url));
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListDone}));

        const int heldBefore = m_server->heldRequests();
        m_server->holdPackRequests();
        const auto release = qScopeGuard([this] { m_server->releaseRequests(); });
        rig.recorder.states.clear();
        rig.fetch(QStringLiteral("refs/tags/1.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchFailed}));
        QCOMPARE(rig.recorder.logs, QStringList({QStringLiteral("3 Could not fetch refspec refs/tags/1.0 (%1)").arg(silentServerText)}));
        QCOMPARE(m_server->heldRequests(), heldBefore + 1);
        QVERIFY(local.refId(QStringLiteral("refs/tags/1.0")).isEmpty());
    }

    // A fetch that waits for a server that does not answer ends soon after it is stopped, long
    // before its time limit and while the server still holds the request: by the cancel button
    // (the user's choice, logged as such), and by the worker thread's interruption, which the
    // window asks for when it closes.
    void stopEndsWaitingFetch_data()
    {
        QTest::addColumn<bool>("byCancelButton");
        QTest::addColumn<QString>("logged");
        QTest::newRow("cancel button") << true << "1 Fetch cancelled";
        QTest::newRow("thread interruption") << false
                                             << "3 Could not fetch refspec refs/tags/1.0 (the transfer was stopped)";
    }
    void stopEndsWaitingFetch()
    {
        QFETCH(bool, byCancelButton);
        QFETCH(QString, logged);
        ContainerFixture local;
        WorkerRig rig(local.path());
        rig.worker->channelSilenceLimitMs = longSilenceLimitMs;
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        storeChannel(QStringLiteral("stable"), url, rightPassword);
        rig.useStoredChannels();
        rig.host.currentChannel = channelText(QStringLiteral("stable"), url).toUtf8();

        const int heldBefore = m_server->heldRequests();
        m_server->holdPackRequests();
        const auto release = qScopeGuard([this] { m_server->releaseRequests(); });
        rig.fetch(QStringLiteral("refs/tags/1.0"));
        QTRY_VERIFY_WITH_TIMEOUT(m_server->heldRequests() == heldBefore + 1, waitMs);
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning}));

        if (byCancelButton) {
            QString errorText;
            QCOMPARE(rig.host.stopFetch(&errorText), 0);
        } else {
            rig.thread.requestInterruption();
        }
        QVERIFY(rig.waitFor({VisuState::FetchDone, VisuState::FetchFailed}, stopWaitMs));
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchFailed}));
        QCOMPARE(rig.recorder.logs, QStringList({logged}));
        QVERIFY(local.refId(QStringLiteral("refs/tags/1.0")).isEmpty());
    }

    // Channels are reached over http and https only. A URL of any other kind is refused before
    // anything connects, by the check, the listing and the fetch of a stored channel: nothing
    // reaches libgit2's ssh, git or local transports. The ssh and git URLs name a listener here,
    // which no connection reaches; the local ones name the served repository itself.
    void refusesSchemeOtherThanHttp_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("url");     // "PORT" stands for the listener's port, "REPO" for the repository's path
        QTest::addColumn<QString>("message");
        const QString notSupported = QStringLiteral("Channel URL scheme %1 is not supported: channels are reached over http or https");
        const QString noScheme = QStringLiteral("Channel URL does not begin with http:// or https://: channels are reached over http or https");
        for (const QString &request : {QStringLiteral("check"), QStringLiteral("listing"), QStringLiteral("fetch")}) {
            const QByteArray tag = request.toLatin1() + ": ";
            QTest::newRow(tag + "ssh") << request << "ssh://fixture-user@127.0.0.1:PORT/git/channel.git" << notSupported.arg("ssh");
            QTest::newRow(tag + "SSH in capitals") << request << "SSH://127.0.0.1:PORT/git/channel.git" << notSupported.arg("SSH");
            QTest::newRow(tag + "git+ssh") << request << "git+ssh://127.0.0.1:PORT/git/channel.git" << notSupported.arg("git+ssh");
            QTest::newRow(tag + "git") << request << "git://127.0.0.1:PORT/git/channel.git" << notSupported.arg("git");
            QTest::newRow(tag + "file") << request << "file://REPO" << notSupported.arg("file");
            QTest::newRow(tag + "local path") << request << "REPO" << noScheme;
            QTest::newRow(tag + "http without slashes") << request << "http:REPO" << noScheme;
        }
    }
    void refusesSchemeOtherThanHttp()
    {
        QFETCH(QString, request);
        QFETCH(QString, url);
        QFETCH(QString, message);
        ContainerFixture local;
        const QStringList tagsBefore = local.git({QStringLiteral("for-each-ref"), QStringLiteral("refs/tags")}).split(QLatin1Char('\n'));
        WorkerRig rig(local.path());
        SilentServer listener;
        url.replace(QLatin1String("PORT"), QString::number(listener.port()));
        url.replace(QLatin1String("REPO"), m_server->repositoryPath(QStringLiteral("channel.git")));
        storeChannel(QStringLiteral("other"), url, rightPassword);
        rig.useStoredChannels();

        if (request == QLatin1String("check")) {
            rig.check(url, user, rightPassword);
            QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.checkAnswered, waitMs);
            QVERIFY(!rig.recorder.checkStatus);
            QCOMPARE(rig.recorder.checkText, message);
            QVERIFY(rig.worker->verifyPassword.isEmpty());
        } else if (request == QLatin1String("listing")) {
            rig.list(channelText(QStringLiteral("other"), url));
            QVERIFY(rig.waitForListing());
            QCOMPARE(rig.recorder.states, QList<int>({VisuState::RemoteListFailed}));
            QCOMPARE(rig.recorder.logs, QStringList({QStringLiteral("3 Could not open remote - ") + message}));
            QVERIFY(rig.remoteNames().isEmpty());
        } else {
            rig.host.currentChannel = channelText(QStringLiteral("other"), url).toUtf8();
            rig.fetch(QStringLiteral("refs/tags/1.0"));
            QVERIFY(rig.waitForFetch());
            QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchFailed}));
            QCOMPARE(rig.recorder.logs, QStringList({QStringLiteral("3 Could not open remote - ") + message}));
        }
        QVERIFY(!rig.host.fetchRemote);
        QVERIFY(!listener.wasConnected());
        QCOMPARE(local.git({QStringLiteral("for-each-ref"), QStringLiteral("refs/tags")}).split(QLatin1Char('\n')), tagsBefore);
    }

    // A connection tries a server's addresses in turn within one time limit: the next address
    // gets its turn as soon as the one before is refused, and while the one before is still
    // unanswered after a short wait, so an address that never answers (a host whose IPv6 packets
    // are dropped, say) does not keep the connection from the next one.
    void connectsToAnAddressThatAnswers_data()
    {
        QTest::addColumn<QStringList>("addresses"); // "KIND ADDRESS", KIND one of answering, refusing, unanswering
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<int>("connectedTo");       // the index of the address connected to; -1: none
        QTest::addColumn<QString>("failure");       // libgit2's error text when none
        const int limit = 20000; // far beyond what the connections here take
        QTest::newRow("first answers") << QStringList({"answering 127.0.0.1", "unanswering 127.0.0.1"}) << limit << 0 << QString();
        QTest::newRow("first refuses") << QStringList({"refusing 127.0.0.1", "answering 127.0.0.1"}) << limit << 1 << QString();
        QTest::newRow("first never answers") << QStringList({"unanswering 127.0.0.1", "answering 127.0.0.1"}) << limit << 1
                                             << QString();
        QTest::newRow("IPv6 address never answers") << QStringList({"unanswering ::1", "answering 127.0.0.1"}) << limit << 1
                                                    << QString();
        QTest::newRow("two never answer, one refuses") << QStringList({"unanswering 127.0.0.1", "unanswering ::1",
                                                                       "refusing 127.0.0.1", "answering ::1"})
                                                       << limit << 3 << QString();
        QTest::newRow("none answers") << QStringList({"unanswering 127.0.0.1", "unanswering ::1"}) << shortSilenceLimitMs << -1
                                      << silentServerText;
        QTest::newRow("all refuse") << QStringList({"refusing 127.0.0.1", "refusing ::1"}) << limit << -1
                                    << "failed to connect to channel-host: Connection refused";
    }
    void connectsToAnAddressThatAnswers()
    {
        QFETCH(QStringList, addresses);
        QFETCH(int, limitMs);
        QFETCH(int, connectedTo);
        QFETCH(QString, failure);
        std::vector<std::unique_ptr<LoopbackAddress>> listeners;
        std::vector<addrinfo> list;
        for (const QString &address : addresses) {
            const QString kind = address.section(QLatin1Char(' '), 0, 0);
            listeners.push_back(std::make_unique<LoopbackAddress>(
                address.section(QLatin1Char(' '), 1), kind == QLatin1String("answering") ? LoopbackAddress::Answering
                                                      : kind == QLatin1String("refusing") ? LoopbackAddress::Refusing
                                                                                          : LoopbackAddress::Unanswering));
            list.push_back(listeners.back()->entry());
        }
        for (size_t i = 0; i + 1 < list.size(); ++i)
            list[i].ai_next = &list[i + 1];

        ChannelRequest request(limitMs);
        const int fd = connectToAddresses(list.data(), request, "channel-host");
        const auto closeFd = qScopeGuard([fd] {
            if (fd >= 0)
                ::close(fd);
        });
        if (connectedTo < 0) {
            QCOMPARE(fd, -1);
            QCOMPARE(gitLastErrorText(), failure);
            QCOMPARE(request.failure(), failure == silentServerText ? failure : QString());
            return;
        }
        QVERIFY2(fd >= 0, qPrintable(gitLastErrorText()));
        QVERIFY(listeners[static_cast<size_t>(connectedTo)]->isPeerOf(fd));
        QVERIFY(request.failure().isEmpty());
    }

    // Tag following creates only the tags that are versions, annotated tags of a commit: a
    // lightweight tag on the fetched version's commit, an annotated tag of its tree and one of
    // its tag are each left out with a line in the log. The container's version list then still
    // takes the container.
    void fetchFollowsOnlyTagsThatAreVersions()
    {
        ContainerFixture local;
        WorkerRig rig(local.path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("tags.git"));
        storeChannel(QStringLiteral("tags"), url, rightPassword);
        rig.useStoredChannels();
        rig.host.currentChannel = channelText(QStringLiteral("tags"), url).toUtf8();

        rig.fetch(QStringLiteral("refs/tags/2.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchDone}));
        QCOMPARE(rig.recorder.logs,
                 QStringList({"2 Channel version not fetched: &quot;latest&quot; is no version (a lightweight tag, not an annotated tag of a commit)",
                              "2 Channel version not fetched: &quot;tag-of-2.0&quot; is no version (an annotated tag of a tag, not of a commit)",
                              "2 Channel version not fetched: &quot;tree-2.0&quot; is no version (an annotated tag of a tree, not of a commit)",
                              "1 Version refs/tags/2.0 successfully fetched"}));
        QCOMPARE(local.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname) %(objectname)"), QStringLiteral("refs/tags")})
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("refs/tags/2.0 ") + serverId(QStringLiteral("tags.git"), QStringLiteral("refs/tags/2.0")),
                              QStringLiteral("refs/tags/empty ") + local.refId(QStringLiteral("refs/tags/empty"))}));
        const RevList versions(&rig.host.repoContext);
        QVERIFY2(versions.valid, qPrintable(versions.errorText));
    }

    // A tag that is no version fails its fetch by name, with the reason, and nothing is created.
    void fetchRefusesTagThatIsNoVersion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("lightweight tag") << "latest" << "a lightweight tag, not an annotated tag of a commit";
        QTest::newRow("annotated tag of a tree") << "tree-2.0" << "an annotated tag of a tree, not of a commit";
        QTest::newRow("annotated tag of a tag") << "tag-of-2.0" << "an annotated tag of a tag, not of a commit";
    }
    void fetchRefusesTagThatIsNoVersion()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        ContainerFixture local;
        const QString tagsBefore = local.git({QStringLiteral("for-each-ref"), QStringLiteral("refs/tags")});
        WorkerRig rig(local.path());
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("tags.git"));
        storeChannel(QStringLiteral("tags"), url, rightPassword);
        rig.useStoredChannels();
        rig.host.currentChannel = channelText(QStringLiteral("tags"), url).toUtf8();

        rig.fetch(QStringLiteral("refs/tags/") + name);
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.states, QList<int>({VisuState::FetchRunning, VisuState::FetchFailed}));
        QCOMPARE(rig.recorder.logs, QStringList({QStringLiteral("3 Could not fetch refspec refs/tags/%1 (&quot;%1&quot; is no version (%2))")
                                                     .arg(name, reason)}));
        QCOMPARE(local.git({QStringLiteral("for-each-ref"), QStringLiteral("refs/tags")}), tagsBefore);
        const RevList versions(&rig.host.repoContext);
        QVERIFY2(versions.valid, qPrintable(versions.errorText));
    }

    // The credentials go to the server that the channel's URL names however the URL writes it:
    // an IPv6 address in brackets, a user name or password with %-escapes. The check, the listing
    // and the fetch each reach the server with the stored credentials, and the listing is the
    // one git gives for the URL.
    void reachesServerWrittenWithEscapes_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("userInfo"); // what the URL carries before "@"; empty: nothing
        for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            const QByteArray tag = scheme.toLatin1() + ": ";
            QTest::newRow(tag + "IPv6 address") << scheme << "::1" << QString();
            QTest::newRow(tag + "escaped user name") << scheme << "127.0.0.1" << "fixture%2Duser";
            QTest::newRow(tag + "IPv6 address, escaped user name") << scheme << "::1" << "%66ixture-user";
            // libgit2 first sends the URL's own password, which the server refuses, then asks.
            QTest::newRow(tag + "escaped password") << scheme << "127.0.0.1" << "fixture-user:wr%6Fng";
        }
    }
    void reachesServerWrittenWithEscapes()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, address);
        QFETCH(QString, userInfo);
        GitHttpServer server(address);
        server.addUser(user, rightPassword);
        server.addRepository(QStringLiteral("channel.git"), m_source->path());
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        trustAuthorityOf(server);
        QString url = server.url(scheme, QStringLiteral("channel.git"));
        if (!userInfo.isEmpty())
            url.replace(QStringLiteral("://"), QStringLiteral("://") + userInfo + QLatin1Char('@'));

        ContainerFixture local;
        WorkerRig rig(local.path());
        rig.check(url, user, rightPassword);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.checkAnswered, waitMs);
        QVERIFY2(rig.recorder.checkStatus, qPrintable(rig.recorder.checkText));

        storeChannel(QStringLiteral("stable"), url, rightPassword);
        rig.useStoredChannels();
        rig.list(channelText(QStringLiteral("stable"), url));
        QVERIFY(rig.waitForListing());
        QVERIFY2(rig.recorder.states == QList<int>({VisuState::RemoteListDone}), qPrintable(rig.recorder.allLogs()));
        // git, with the credentials from a helper. A password in the URL git sends alone, and
        // gives up when the server refuses it: that row has no twin.
        if (!userInfo.contains(QLatin1Char(':'))) {
            QProcess git;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("GIT_SSL_CAINFO"), m_caBundle);
            environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
            git.setProcessEnvironment(environment);
            git.setWorkingDirectory(local.path());
            git.start(QStringLiteral("git"),
                      {QStringLiteral("-c"), QStringLiteral("credential.helper="), QStringLiteral("-c"),
                       QStringLiteral("credential.helper=!f() { echo username=%1; echo password=%2; }; f").arg(user, rightPassword),
                       QStringLiteral("ls-remote"), url});
            QVERIFY(git.waitForFinished(waitMs));
            QVERIFY2(git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0, git.readAllStandardError().constData());
            QStringList names;
            for (const QString &line : QString::fromUtf8(git.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                names << line.section(QLatin1Char('\t'), 1) + QLatin1Char(' ') + line.section(QLatin1Char('\t'), 0, 0);
            QCOMPARE(rig.remoteNames(), names);
        }
        rig.recorder.states.clear();
        rig.fetch(QStringLiteral("refs/tags/1.0"));
        QVERIFY(rig.waitForFetch());
        QCOMPARE(rig.recorder.logs, QStringList({QStringLiteral("1 Version refs/tags/1.0 successfully fetched")}));
        QCOMPARE(local.refId(QStringLiteral("refs/tags/1.0")), serverId(QStringLiteral("channel.git"), QStringLiteral("refs/tags/1.0")));
        QVERIFY(server.requestsWithCredentials() >= 3);
    }
};

VM_TEST_GUILESS_MAIN(TestChannels)
#include "tst_channels.moc"
