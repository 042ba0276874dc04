/*
 * Runs a private lighttpd on a loopback address that serves bare clones through git's HTTP
 * backend, over plain HTTP and TLS, behind basic authentication. Users and redirects gather in
 * lists that reach lighttpd only through the configuration start() writes, so they must be added
 * before it; repositories are looked up on disk for each request. Files in the temporary directory
 * carry the rest of the state: gate files make backend requests wait, and the access log is what
 * the counting methods read. Ports, and with them the URLs, are settled by start().
 */
#include "GitHttpServer.h"

#include "ContainerFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *const gitHttpBackend = "/usr/lib/git-core/git-http-backend";

QString findLighttpd()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("lighttpd"));
    // An ordinary user's PATH may lack the sbin directories, so they are searched second.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("lighttpd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

// A loopback address (127.0.0.0/8 or ::1) with the port, as the socket calls take it.
struct LoopbackAddress {
    // Large enough and aligned for either family; length holds the size of the address really
    // stored, which bind and connect need.
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    sockaddr *get() { return reinterpret_cast<sockaddr *>(&storage); }
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
};

// Tries the text as IPv4, then as IPv6, and is false when it is neither or lies outside loopback.
// inet_pton takes numeric addresses only, so "localhost" is refused. Port 0 leaves the choice to
// the kernel when the address is bound.
bool loopbackAddress(const QString &address, LoopbackAddress *out, quint16 port = 0)
{
    *out = LoopbackAddress{};
    const QByteArray text = address.toLatin1();
    auto *ipv4 = reinterpret_cast<sockaddr_in *>(&out->storage);
    if (inet_pton(AF_INET, text.constData(), &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        out->length = sizeof *ipv4;
        return (ntohl(ipv4->sin_addr.s_addr) >> 24) == 127;
    }
    *out = LoopbackAddress{};
    auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&out->storage);
    if (inet_pton(AF_INET6, text.constData(), &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        out->length = sizeof *ipv6;
        return IN6_IS_ADDR_LOOPBACK(&ipv6->sin6_addr);
    }
    return false;
}

// The port sits in network byte order at a place that depends on the family, so the family is
// checked before the cast.
quint16 portOf(const LoopbackAddress &address)
{
    return ntohs(address.family() == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&address.storage)->sin6_port
                                              : reinterpret_cast<const sockaddr_in *>(&address.storage)->sin_port);
}

// A port that is free on the address right now; lighttpd binds it a moment later (start()
// retries with new ports when another process took one in between).
quint16 freePort(const QString &address)
{
    LoopbackAddress socketAddress;
    if (!loopbackAddress(address, &socketAddress))
        return 0;
    const int fd = ::socket(socketAddress.family(), SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    quint16 port = 0;
    socklen_t length = sizeof socketAddress.storage;
    // Binding to port 0 makes the kernel pick a free port; getsockname then reads back which one.
    // If either call fails, port stays 0, which start() takes as a failed attempt.
    if (::bind(fd, socketAddress.get(), socketAddress.length) == 0
        && ::getsockname(fd, socketAddress.get(), &length) == 0)
        port = portOf(socketAddress);
    ::close(fd);
    return port;
}

// A connected socket to the address, or -1. Connecting on the loopback interface answers at
// once: accepted or refused.
int connectTo(const QString &address, quint16 port)
{
    LoopbackAddress socketAddress;
    if (!loopbackAddress(address, &socketAddress, port))
        return -1;
    const int fd = ::socket(socketAddress.family(), SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, socketAddress.get(), socketAddress.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A completed connection is proof enough that something listens; no request is sent.
bool accepts(const QString &address, quint16 port)
{
    const int fd = connectTo(address, port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// True only when write() took the whole content. Earlier content is replaced, so start() can
// rewrite the configuration for each attempt.
bool writeText(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// lighttpd's configuration syntax takes strings in double quotes with backslash escapes.
QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes are doubled first. For a"b the result is a\"b; in the other order the new
    // backslash would be doubled too, and the quote would end the string early.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

GitHttpServer::GitHttpServer(const QString &address)
    : m_dir(QDir::tempPath() + QStringLiteral("/vm-githttp-XXXXXX")), m_address(address)
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary directory");
    // Parsed only for the check. Later code relies on m_address being a numeric loopback address.
    LoopbackAddress checked;
    if (!loopbackAddress(address, &checked))
        qFatal("the test server listens on loopback addresses (127.0.0.0/8 or ::1) only");
    // "repos" becomes the backend's project root and "htdocs" the document root in writeConfig().
    QDir(m_dir.path()).mkpath(QStringLiteral("repos"));
    QDir(m_dir.path()).mkpath(QStringLiteral("htdocs"));
}

// Members are destroyed after this body, so lighttpd ends while its directory still exists.
GitHttpServer::~GitHttpServer() { stop(); }

// Kept in the form of lighttpd's "plain" user file, one "user:password" per line; writeConfig()
// writes it out.
void GitHttpServer::addUser(const QString &user, const QString &password)
{
    m_users.append(user + QLatin1Char(':') + password);
}

// The target gets whatever follows the prefix appended directly, so targetBase needs its own
// trailing "/". With prefix "old", the path "/old/a.git/info/refs" goes to targetBase +
// "a.git/info/refs". The prefix is read as part of a regular expression.
void GitHttpServer::addRedirect(const QString &prefix, const QString &targetBase)
{
    m_redirects.append(QStringLiteral("%1 => %2")
                           .arg(quoted(QStringLiteral("^/") + prefix + QStringLiteral("/(.*)$")),
                                quoted(targetBase + QStringLiteral("$1"))));
}

QString GitHttpServer::repositoryPath(const QString &name) const
{
    return m_dir.path() + QStringLiteral("/repos/") + name;
}

// Clones sourcePath as it is now; later commits there do not show up on the server. A failing
// clone ends the test process with git's message.
void GitHttpServer::addRepository(const QString &name, const QString &sourcePath)
{
    int code = 0;
    QString error;
    runProcess(QStringLiteral("git"), {QStringLiteral("clone"), QStringLiteral("--bare"), QStringLiteral("-q"), sourcePath,
                                       repositoryPath(name)},
               m_dir.path(), &code, &error);
    if (code != 0)
        qFatal("git clone --bare failed: %s", qPrintable(error));
}

// Runs git inside the served clone, so changes made here are what the next client request sees.
QString GitHttpServer::git(const QString &name, const QStringList &arguments) const
{
    int code = 0;
    QString error;
    const QString output = runProcess(QStringLiteral("git"), arguments, repositoryPath(name), &code, &error);
    if (code != 0)
        qFatal("git %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), qPrintable(error));
    return output;
}

// The constructor admits only numeric addresses, and of those only IPv6 ones contain a colon.
bool GitHttpServer::isIpv6() const { return m_address.contains(QLatin1Char(':')); }

// Brackets keep the colons of an IPv6 address apart from the one before the port: "::1" becomes
// "[::1]".
QString GitHttpServer::urlHost() const
{
    return isIpv6() ? QLatin1Char('[') + m_address + QLatin1Char(']') : m_address;
}

// The host that https URLs use. It must agree with the names makeCertificates() puts into the
// certificate, so change both together.
QString GitHttpServer::tlsHost() const
{
    return m_address == QLatin1String("127.0.0.1") ? QStringLiteral("localhost") : urlHost();
}

// Creates a test authority and a server certificate signed by it, once per object. A restarted
// server therefore keeps its certificate, and a client that already has ca.pem can go on using it.
bool GitHttpServer::makeCertificates()
{
    if (m_certificatesMade)
        return true;
    const QString dir = m_dir.path();
    const QString extensions = dir + QStringLiteral("/server.ext");
    // An address is named twice: as an IP entry, and as a DNS entry for TLS layers that compare
    // only those with the host (libgit2's mbedTLS).
    const QString names = QStringLiteral("DNS:%1,IP:%2").arg(isIpv6() ? m_address : tlsHost(), m_address);
    if (!writeText(extensions, QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
                                   .arg(names)
                                   .toUtf8())) {
        m_error = QStringLiteral("cannot write the certificate extensions");
        return false;
    }
    // The order matters, as each step reads files of the earlier ones: the self-signed authority,
    // then the server's key and signing request, then the signature on that request. The relative
    // file names resolve because openssl runs in dir. "-nodes" leaves the keys unencrypted, so
    // nothing asks for a passphrase.
    const QList<QStringList> steps = {
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
         QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
         QStringLiteral("/CN=VorbixManager test authority"), QStringLiteral("-addext"),
         QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
         QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=") + (isIpv6() ? m_address : tlsHost())},
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"), QStringLiteral("-CA"),
         QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
         QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
         QStringLiteral("server.ext")},
    };
    for (const QStringList &arguments : steps) {
        int code = 0;
        QString error;
        runProcess(QStringLiteral("openssl"), arguments, dir, &code, &error);
        if (code != 0) {
            // Returning before the flag is set makes the next start() run all steps again.
            m_error = QStringLiteral("openssl %1 failed: %2").arg(arguments.first(), error);
            return false;
        }
    }
    m_certificatesMade = true;
    return true;
}

// git's backend behind a gate: while the file "hold" exists in VM_HOLD_DIR (for a pack request,
// a POST, the file "hold-pack" instead) the request notes itself in "held.log" and waits for the
// file to go.
bool GitHttpServer::writeBackendScript() const
{
    const QString path = m_dir.path() + QStringLiteral("/git-backend.sh");
    // A POST falls back to "hold" when "hold-pack" does not exist. The note is written once,
    // before the waiting loop, so each held request adds exactly one line. exec hands the
    // request's standard input and output to git's backend unchanged.
    const QByteArray script = QByteArray("#!/bin/sh\n"
                                         "gate=\"$VM_HOLD_DIR/hold\"\n"
                                         "if [ \"$REQUEST_METHOD\" = POST ] && [ -e \"$VM_HOLD_DIR/hold-pack\" ]; then\n"
                                         "  gate=\"$VM_HOLD_DIR/hold-pack\"\n"
                                         "fi\n"
                                         "if [ -e \"$gate\" ]; then\n"
                                         "  echo held >> \"$VM_HOLD_DIR/held.log\"\n"
                                         "  while [ -e \"$gate\" ]; do sleep 0.01; done\n"
                                         "fi\n"
                                         "exec ")
                               + gitHttpBackend + "\n";
    // lighttpd executes the script itself, without a configured interpreter, so the execute
    // permission is required.
    return writeText(path, script)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Only the file's existence counts, so it is empty. Requests already past the gate are not
// stopped.
void GitHttpServer::holdRequests() { writeText(m_dir.path() + QStringLiteral("/hold"), QByteArray()); }

// The GET that lists the references still gets through; the POST that follows it waits.
void GitHttpServer::holdPackRequests() { writeText(m_dir.path() + QStringLiteral("/hold-pack"), QByteArray()); }

// Waiting scripts look again about every 10 ms and then go on. "held.log" stays, so heldRequests()
// does not drop.
void GitHttpServer::releaseRequests()
{
    QFile::remove(m_dir.path() + QStringLiteral("/hold"));
    QFile::remove(m_dir.path() + QStringLiteral("/hold-pack"));
}

// Counts every request held so far, including released ones, not those waiting now. Without a log
// file nothing has been held yet.
int GitHttpServer::heldRequests() const
{
    QFile file(m_dir.path() + QStringLiteral("/held.log"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

QString GitHttpServer::writeConfig(quint16 httpPort, quint16 httpsPort) const
{
    const QString dir = m_dir.path();
    QString users = m_users.join(QLatin1Char('\n'));
    users += QLatin1Char('\n');
    writeText(dir + QStringLiteral("/users"), users.toUtf8());

    QStringList lines;
    // The log format is a contract with the counting methods: the status comes first and the
    // Authorization header last, as in "401 GET /git/a.git/info/refs?service=git-upload-pack -",
    // where "-" means no header was sent. The alias maps "/git" to the script, and the rest of the
    // path reaches the backend as the repository path below GIT_PROJECT_ROOT.
    lines << QStringLiteral("server.modules = (\"mod_access\", \"mod_alias\", \"mod_redirect\", \"mod_setenv\", \"mod_auth\", "
                            "\"mod_authn_file\", \"mod_cgi\", \"mod_accesslog\", \"mod_openssl\")")
          << QStringLiteral("server.document-root = %1").arg(quoted(dir + QStringLiteral("/htdocs")))
          << QStringLiteral("server.bind = %1").arg(quoted(urlHost()))
          << QStringLiteral("server.port = %1").arg(httpPort)
          << QStringLiteral("server.errorlog = %1").arg(quoted(dir + QStringLiteral("/error.log")))
          // A log process: lighttpd writes each line to it as the request ends (a log file of its
          // own would be buffered for up to a second).
          << QStringLiteral("accesslog.filename = %1").arg(quoted(QStringLiteral("|exec cat >> '") + dir + QStringLiteral("/access.log'")))
          << QStringLiteral("accesslog.format = \"%>s %m %U%q %{Authorization}i\"")
          << QStringLiteral("alias.url = (\"/git\" => %1)").arg(quoted(dir + QStringLiteral("/git-backend.sh")))
          << QStringLiteral("$HTTP[\"url\"] =~ \"^/git/\" {")
          << QStringLiteral("  cgi.assign = (\"\" => \"\")")
          << QStringLiteral("  setenv.add-environment = (\"GIT_PROJECT_ROOT\" => %1, \"GIT_HTTP_EXPORT_ALL\" => \"\", "
                            "\"GIT_CONFIG_NOSYSTEM\" => \"1\", \"VM_HOLD_DIR\" => %2)")
                 .arg(quoted(dir + QStringLiteral("/repos")), quoted(dir))
          << QStringLiteral("}")
          // Refused credentials are answered at once, not after lighttpd's brute-force delay.
          << QStringLiteral("server.feature-flags = (\"auth.delay-invalid-creds\" => \"disable\")")
          << QStringLiteral("auth.backend = \"plain\"")
          << QStringLiteral("auth.backend.plain.userfile = %1").arg(quoted(dir + QStringLiteral("/users")))
          << QStringLiteral("auth.require = (\"/git/\" => (\"method\" => \"basic\", \"realm\" => \"VorbixManager test\", "
                            "\"require\" => \"valid-user\"))");
    // lighttpd applies the first rule that matches, so redirects added earlier win.
    if (!m_redirects.isEmpty())
        lines << QStringLiteral("url.redirect = (%1)").arg(m_redirects.join(QStringLiteral(", ")));
    // A second listening socket next to server.port. Only TLS is set here; authentication, aliases
    // and redirects are shared by both ports.
    lines << QStringLiteral("$SERVER[\"socket\"] == \"%1:%2\" {").arg(urlHost()).arg(httpsPort)
          << QStringLiteral("  ssl.engine = \"enable\"")
          << QStringLiteral("  ssl.pemfile = %1").arg(quoted(dir + QStringLiteral("/server.pem")))
          << QStringLiteral("  ssl.privkey = %1").arg(quoted(dir + QStringLiteral("/server.key")))
          << QStringLiteral("}");
    const QString path = dir + QStringLiteral("/lighttpd.conf");
    writeText(path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return path;
}

// Does nothing when the server already runs. Otherwise it prepares the certificates and the
// script, then tries up to five pairs of ports, and returns true only once both accept
// connections.
bool GitHttpServer::start()
{
    if (isRunning())
        return true;
    const QString lighttpd = findLighttpd();
    if (lighttpd.isEmpty()) {
        m_error = QStringLiteral("lighttpd is not installed");
        return false;
    }
    if (!makeCertificates())
        return false;
    if (!writeBackendScript()) {
        m_error = QStringLiteral("cannot write the backend script");
        return false;
    }

    for (int attempt = 0; attempt < 5; ++attempt) {
        m_httpPort = freePort(m_address);
        m_httpsPort = freePort(m_address);
        // Port 0 means freePort() failed. Both calls can give the same port, as the first socket
        // is closed before the second is opened.
        if (!m_httpPort || !m_httpsPort || m_httpPort == m_httpsPort)
            continue;
        const QString config = writeConfig(m_httpPort, m_httpsPort);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // "-D" keeps lighttpd in the foreground. In the background it would detach, and m_process
        // could no longer watch or end it.
        m_process.start(lighttpd, {QStringLiteral("-D"), QStringLiteral("-f"), config});
        // A program that cannot be launched is not retried, since other ports would not help.
        if (!m_process.waitForStarted(5000)) {
            m_error = QStringLiteral("lighttpd did not start: ") + m_process.errorString();
            return false;
        }
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            // Each port has its own socket, so one that accepts says nothing about the other.
            if (accepts(m_address, m_httpPort) && accepts(m_address, m_httpsPort))
                return true;
            QThread::msleep(20);
        }
        // Gives a lighttpd that is just ending a moment, so that its last output gets into the
        // error text.
        m_process.waitForFinished(100);
        QFile errorLog(m_dir.path() + QStringLiteral("/error.log"));
        errorLog.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("lighttpd did not come up: ") + QString::fromUtf8(m_process.readAll())
                  + QString::fromUtf8(errorLog.readAll());
        // Ends a server that runs but does not answer, leaving m_process free for the next
        // attempt.
        stop();
    }
    return false;
}

// Opens the gates first, so no backend script is left waiting and a later start does not inherit
// them. lighttpd then has five seconds to end by itself before it is killed.
void GitHttpServer::stop()
{
    releaseRequests();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool GitHttpServer::isRunning() const { return m_process.state() == QProcess::Running; }

// Any scheme but "https" gives the plain HTTP address. The ports come from the latest start(), so
// a URL fetched earlier may not survive a restart.
QString GitHttpServer::baseUrl(const QString &scheme) const
{
    if (scheme == QLatin1String("https"))
        return QStringLiteral("https://%1:%2/").arg(tlsHost()).arg(m_httpsPort);
    return QStringLiteral("http://%1:%2/").arg(urlHost()).arg(m_httpPort);
}

// The name "a.git" gives the path "/git/a.git", which the backend finds as "repos/a.git".
QString GitHttpServer::url(const QString &scheme, const QString &name) const
{
    return baseUrl(scheme) + QStringLiteral("git/") + name;
}

// Clients need this authority to accept the https URLs. The file exists once start() has made the
// certificates.
QString GitHttpServer::caCertificatePath() const { return m_dir.path() + QStringLiteral("/ca.pem"); }

QStringList GitHttpServer::readLogFile() const
{
    QFile file(m_dir.path() + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The newline at the end of the last line would otherwise give an extra empty entry.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void GitHttpServer::settleLog() const
{
    // lighttpd hands each finished request's line to the log process in order; once the line of
    // a marker request sent now is in the file, so is every line before it.
    if (!isRunning())
        return;
    // The number only rises, so an older marker line cannot match. Searching for "mark-1" cannot
    // hit "mark-10" either, because that one has not been sent yet.
    const QString marker = QStringLiteral("/vm-log-mark-%1").arg(++m_markers);
    const int fd = connectTo(m_address, m_httpPort);
    if (fd >= 0) {
        // The path lies outside "/git/", so it needs no credentials and passes no gate: the log
        // can be settled even while requests are held.
        const QByteArray request = "GET " + marker.toLatin1() + " HTTP/1.0\r\nHost: marker\r\n\r\n";
        if (::write(fd, request.constData(), request.size()) == request.size()) {
            char buffer[512];
            // With HTTP/1.0 and no keep-alive the server closes the connection after its reply,
            // which ends this loop; the reply itself is dropped.
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        }
        ::close(fd);
    }
    // After five seconds without the marker the wait ends quietly, and callers work with the lines
    // present by then.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        for (const QString &line : readLogFile()) {
            if (line.contains(marker))
                return;
        }
        QThread::msleep(2);
    }
}

// Leaves out the marker requests of settleLog(), so tests see only their own traffic.
QStringList GitHttpServer::accessLog() const
{
    settleLog();
    QStringList lines;
    for (const QString &line : readLogFile()) {
        if (!line.contains(QLatin1String("/vm-log-mark-")))
            lines << line;
    }
    return lines;
}

int GitHttpServer::requestsWithStatus(int status) const
{
    // The space makes the whole number match: 40 does not count a line that starts with "401 ".
    const QString lead = QString::number(status) + QLatin1Char(' ');
    int count = 0;
    for (const QString &line : accessLog())
        count += line.startsWith(lead) ? 1 : 0;
    return count;
}

// Counts requests that carried basic credentials, whether accepted or refused.
int GitHttpServer::requestsWithCredentials() const
{
    int count = 0;
    for (const QString &line : accessLog())
        count += line.contains(QLatin1String(" Basic ")) ? 1 : 0;
    return count;
}

void GitHttpServer::clearAccessLog()
{
    // Without this, late lines of earlier requests could arrive after the cut and be counted as
    // new ones.
    settleLog();
    // The log process appends to the file; truncating in place keeps its descriptor valid.
    QFile file(m_dir.path() + QStringLiteral("/access.log"));
    if (file.exists())
        file.resize(0);
}
