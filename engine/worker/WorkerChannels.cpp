// The worker's channel requests: list the references a channel advertises, fetch one of them,
// and check a URL with a user name and password; with the libgit2 callbacks they install.
#include "Worker.h"

#include "ChannelStream.h"
#include "CredentialManager.h"
#include "ExplainGitError.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "LogText.h"
#include "VersionName.h"
#include "VisuState.h"
#include "WorkerHost.h"

#include <QMutexLocker>
#include <QScopeGuard>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Channel texts and reference names arrive as UTF-8 and end at their first zero byte.
QString decodeUtf8UpToZero(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.constData(), static_cast<int>(qstrnlen(bytes.constData(), bytes.size())));
}

// Log lines are HTML; text that comes from outside (server, libgit2, the user) is shown as text.

void wipe(QByteArray &bytes)
{
    volatile char *data = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        data[i] = 0;
    bytes.clear();
}

// The remote of a channel request, on the repository (which may be null) with the channel's URL
// exactly as given. The configuration's "url.*.insteadOf" rules are not applied: a channel's URL
// is the one its credentials are stored and sent for, and libgit2 1.5's matching of those rules
// leaks memory on every remote it creates.
int createChannelRemote(git_remote **out, git_repository *repo, const QString &url)
{
    git_remote_create_options options;
    if (int error = git_remote_create_options_init(&options, GIT_REMOTE_CREATE_OPTIONS_VERSION))
        return error;
    options.repository = repo;
    options.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF;
    return git_remote_create_with_opts(out, url.toUtf8().constData(), &options);
}

// The error line of a fetch that failed, with libgit2's reason in brackets; libgit2 does not
// always give one, and then the line ends after the name.
QString fetchFailedLine(const QString &shownName, const QString &reason)
{
    QString line = QStringLiteral("Could not fetch refspec ") + shownName;
    if (!reason.isEmpty())
        line += QStringLiteral(" (") + reason + QLatin1Char(')');
    return line;
}

// The reason a channel request's libgit2 call failed, read right after it: why a connection gave
// up waiting when one did (a TLS layer above it replaces the stream's text with its own),
// otherwise libgit2's text.
QString channelFailureText(const ChannelRequest &request)
{
    const QString gaveUp = request.failure();
    return gaveUp.isEmpty() ? gitLastErrorText() : gaveUp;
}

const QByteArray tagPrefix = QByteArrayLiteral("refs/tags/");

// True when refName is a tag ("refs/tags/" and a name, or its peeled "^{}" entry) whose name the
// version-name rule refuses; *error then receives the rule's message. Such a tag is neither
// offered nor created in the container.
bool isRefusedVersionTag(const QByteArray &refName, QString *error)
{
    if (!refName.startsWith(tagPrefix))
        return false;
    QByteArray name = refName.mid(tagPrefix.size());
    if (name.endsWith("^{}"))
        name.chop(3);
    return !PatchUtils::isValidVersionName(name, error);
}

// The URL of a channel given as its text, for a request that connects to it; empty with *error
// set when the text is no channel or its URL is not reached over http or https.
QString requestUrlOf(const QByteArray &channelText, QString *error)
{
    QString url;
    try {
        url = VorbixManager::ChannelDetails::fromString(decodeUtf8UpToZero(channelText)).url();
    } catch (const VorbixManager::CredentialManagerException &e) {
        *error = QString::fromUtf8(e.what());
        return QString();
    }
    *error = VorbixManager::channelUrlSchemeError(url);
    return error->isEmpty() ? url : QString();
}

// The binary form of an IPv4 or IPv6 address written as text, empty for a name.
QByteArray addressBytes(const QString &host)
{
    const QByteArray text = host.toLatin1();
    unsigned char bytes[sizeof(in6_addr)];
    for (const int family : {AF_INET, AF_INET6}) {
        if (::inet_pton(family, text.constData(), bytes) == 1)
            return QByteArray(1, static_cast<char>(family)) + QByteArray(reinterpret_cast<const char *>(bytes),
                                                                         family == AF_INET ? 4 : 16);
    }
    return QByteArray();
}

// True when a host as libgit2 writes it names the same host as the channel URL's: addresses
// compared as addresses (an IPv6 address in any of its spellings), names without regard to case.
bool sameHost(const QString &reported, const QUrl &channel)
{
    const QByteArray reportedAddress = addressBytes(reported);
    const QByteArray channelAddress = addressBytes(channel.host());
    if (!reportedAddress.isEmpty() || !channelAddress.isEmpty())
        return reportedAddress == channelAddress;
    return reported.compare(channel.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        || reported.compare(channel.host(QUrl::EncodeUnicode), Qt::CaseInsensitive) == 0;
}

// True when reported, the URL that libgit2 hands a credentials callback, names the server of
// channelUrl: the same scheme, host and port. Builds of libgit2 1.5.1 differ in that URL: Debian's
// first build hands back the URL as it was written, which parses as any URL does; its security
// update writes it from its parsed parts: the user name and password decoded, an IPv6 address
// without its brackets, the port only when it is not the scheme's default. Such a text is no URL
// that can be parsed again, so it is read against the channel URL's own parts, which libgit2
// parsed it from; anything else is another server.
bool namesChannelServer(const QByteArray &reported, const QString &channelUrl)
{
    const QUrl channel(channelUrl, QUrl::TolerantMode);
    const QString scheme = channel.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    if (!channel.isValid() || channel.host().isEmpty() || defaultPort < 0)
        return false;

    // The URL as written: all of its parts as the channel's.
    const QUrl written(QString::fromUtf8(reported), QUrl::StrictMode);
    if (written.isValid() && !written.host().isEmpty() && written.scheme().toLower() == scheme
        && written.userName(QUrl::FullyDecoded) == channel.userName(QUrl::FullyDecoded)
        && written.password(QUrl::FullyDecoded) == channel.password(QUrl::FullyDecoded)
        && written.port(defaultPort) == channel.port(defaultPort) && sameHost(written.host(), channel))
        return true;

    QByteArray rest = reported;
    const QByteArray schemePart = scheme.toLatin1() + "://";
    if (rest.left(schemePart.size()).toLower() != schemePart)
        return false;
    rest.remove(0, schemePart.size());
    if (!channel.userName().isEmpty() || !channel.password().isEmpty()) {
        QByteArray userPart = channel.userName(QUrl::FullyDecoded).toUtf8();
        if (!channel.password().isEmpty())
            userPart += ':' + channel.password(QUrl::FullyDecoded).toUtf8();
        userPart += '@';
        if (!rest.startsWith(userPart))
            return false;
        rest.remove(0, userPart.size());
    }
    // The host and port end where the path begins, which libgit2 always writes.
    const int pathStart = rest.indexOf('/');
    QString hostAndPort = QString::fromUtf8(rest.left(pathStart < 0 ? rest.size() : pathStart));
    const int port = channel.port(defaultPort);
    if (port != defaultPort) {
        const QString portPart = QLatin1Char(':') + QString::number(port);
        if (!hostAndPort.endsWith(portPart))
            return false;
        hostAndPort.chop(portPart.size());
    }
    return sameHost(hostAndPort, channel);
}

// Whether the object id names in repo is a version: an annotated tag of a commit. *notVersion
// receives why it is not ("\"NAME\" is no version (...)"), and stays empty when it is. 0, or
// libgit2's error with its text set when the object cannot be read.
int checkVersionObject(git_repository *repo, const git_oid *id, const QByteArray &refName, QString *notVersion)
{
    notVersion->clear();
    git_object *rawObject = nullptr;
    if (int error = git_object_lookup(&rawObject, repo, id, GIT_OBJECT_ANY))
        return error;
    GitObjectPtr object(rawObject);
    QString reason;
    if (git_object_type(object.get()) != GIT_OBJECT_TAG) {
        reason = QStringLiteral("a lightweight tag, not an annotated tag of a commit");
    } else {
        const git_object_t target = git_tag_target_type(reinterpret_cast<git_tag *>(object.get()));
        if (target != GIT_OBJECT_COMMIT)
            reason = QStringLiteral("an annotated tag of a %1, not of a commit").arg(QString::fromUtf8(git_object_type2string(target)));
    }
    if (!reason.isEmpty())
        *notVersion = QStringLiteral("\"%1\" is no version (%2)").arg(QString::fromUtf8(refName.mid(tagPrefix.size())), reason);
    return 0;
}

} // namespace

// The libgit2 callbacks; each forwards through its payload, always the Worker.
struct ChannelCallbacks {
    static int credentials_cb(git_credential **cred, const char *url, const char *username_from_url,
                              unsigned int allowed_types, void *payload)
    {
        return static_cast<Worker *>(payload)->credentials(cred, url, username_from_url, allowed_types);
    }

    static int verify_credentials_cb(git_credential **cred, const char *url, const char *,
                                     unsigned int allowed_types, void *payload)
    {
        return static_cast<Worker *>(payload)->checkCredentials(cred, url, allowed_types);
    }

    static int transfer_progress_cb(const git_indexer_progress *stats, void *payload)
    {
        return static_cast<Worker *>(payload)->transferProgress(stats);
    }

    static int sideband_progress_cb(const char *str, int len, void *payload)
    {
        return static_cast<Worker *>(payload)->sidebandProgress(str, len);
    }

    static int completion_cb(git_remote_completion_t, void *) { return 0; }

    static int update_cb(const char *refname, const git_oid *a, const git_oid *b, void *)
    {
        char newId[GIT_OID_HEXSZ + 1];
        git_oid_tostr(newId, sizeof newId, b);
        if (git_oid_is_zero(a)) {
            std::printf("[new]     %.20s %s\n", newId, refname);
        } else {
            char oldId[GIT_OID_HEXSZ + 1];
            git_oid_tostr(oldId, sizeof oldId, a);
            std::printf("[updated] %.10s..%.10s %s\n", oldId, newId, refname);
        }
        return 0;
    }
};

bool Worker::firstCredentialRequest()
{
    if (++credentialRequests == 1)
        return true;
    // libgit2 asks again only when the server answered the given credentials with 401.
    gitSetErrorText("the server refused the credentials (401)");
    return false;
}

void Worker::clearVerifyCredentials()
{
    // The texts are shared with the request's own copies, so they are released, not overwritten.
    verifyUser.clear();
    verifyPassword.clear();
}

bool Worker::readChannelCredentials(const QString &url)
{
    forgetChannelCredentials();
    const VorbixManager::ChannelDetails *channel = nullptr;
    for (const VorbixManager::ChannelDetails &candidate : mainWindow->channelList) {
        if (candidate.url() == url) {
            channel = &candidate;
            break;
        }
    }
    if (!channel) {
        emit log(LogLevel::Error,
                 escapeLogText(QStringLiteral("No suitable credentials present for ") + VorbixManager::urlForDisplay(url)));
        return false;
    }

    VorbixManager::ChannelCredentials found;
    QString reason;
    try {
        found = VorbixManager::readCredentials(*channel, VorbixManager::credentialTargetPrefix());
        if (!found.isValid())
            reason = QStringLiteral("the stored user name or password is empty");
    } catch (const VorbixManager::CredentialManagerException &e) {
        reason = QString::fromUtf8(e.what());
    }
    if (!reason.isEmpty()) {
        emit log(LogLevel::Error, QStringLiteral("No credentials are stored for channel %1 - %2")
                                      .arg(escapeLogText(channel->name()), escapeLogText(reason)));
        return false;
    }
    channelUrl = url;
    channelUser = found.username.toUtf8();
    channelPassword = found.password.toUtf8();
    return true;
}

void Worker::forgetChannelCredentials()
{
    channelUrl.clear();
    wipe(channelUser);
    wipe(channelPassword);
}

int Worker::credentials(git_credential **cred, const char *url, const char *, uint allowed_types)
{
    if (!(allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT))
        return GIT_PASSTHROUGH;
    if (!firstCredentialRequest())
        return GIT_EAUTH;

    // Only the server of the URL whose credentials were read before connecting gets them.
    if (channelUrl.isEmpty() || !namesChannelServer(QByteArray(url ? url : ""), channelUrl)) {
        gitSetErrorText("no credentials are stored for this URL");
        return GIT_EAUTH;
    }
    return git_credential_userpass_plaintext_new(cred, channelUser.constData(), channelPassword.constData());
}

int Worker::checkCredentials(git_credential **cred, const char *url, unsigned int allowed_types)
{
    if (!firstCredentialRequest())
        return GIT_EAUTH;
    // Only the server being checked gets the typed credentials, whatever URL libgit2 reports.
    if (!namesChannelServer(QByteArray(url ? url : ""), checkedUrl)) {
        gitSetErrorText("credentials are only sent to the server being checked");
        return GIT_EAUTH;
    }
    if (allowed_types == 0)
        return 0;
    return git_credential_userpass_plaintext_new(cred, verifyUser.constData(), verifyPassword.constData());
}

void Worker::doGetRemoteVersionList(QByteArray remoteName)
{
    mainWindow->clearRemoteVersionList();
    mainWindow->currentChannel = remoteName;

    git_repository *repo = mainWindow->repoContext.repo;
    if (!repo) {
        mainWindow->replaceFetchRemote(nullptr);
        emit log(LogLevel::Error, QStringLiteral("Worker Repositry no open"));
        emit setVisuState(VisuState::RemoteListFailed);
        return;
    }

    mainWindow->replaceFetchRemote(nullptr);

    git_remote_connect_options options;
    if (git_remote_connect_options_init(&options, GIT_REMOTE_CONNECT_OPTIONS_VERSION) != 0) {
        emit log(LogLevel::Error, QStringLiteral("Could not open remote"));
        emit setVisuState(VisuState::RemoteListFailed);
        return;
    }
    options.callbacks.credentials = &ChannelCallbacks::credentials_cb;
    options.callbacks.payload = this;
    // Credentials must never reach another host: no off-site redirects.
    options.follow_redirects = GIT_REMOTE_REDIRECT_NONE;

    QString urlError;
    const QString url = requestUrlOf(remoteName, &urlError);
    if (url.isEmpty()) {
        emit log(LogLevel::Error, QStringLiteral("Could not open remote - ") + escapeLogText(urlError));
        emit setVisuState(VisuState::RemoteListFailed);
        return;
    }

    const auto forgetCredentials = qScopeGuard([this] { forgetChannelCredentials(); });
    if (!readChannelCredentials(url)) {
        emit setVisuState(VisuState::RemoteListFailed);
        return;
    }

    git_remote *rawRemote = nullptr;
    if (createChannelRemote(&rawRemote, repo, url) != 0) {
        git_remote_free(rawRemote);
        emit log(LogLevel::Error, QStringLiteral("Could not open remote"));
        emit setVisuState(VisuState::RemoteListFailed);
        return;
    }
    GitRemotePtr remote(rawRemote);

    const auto request = std::make_shared<ChannelRequest>(channelSilenceLimitMs);
    const ChannelRequestScope scope(request);
    credentialRequests = 0;
    int connected = installChannelStream();
    if (connected == 0)
        connected = git_remote_connect_ext(remote.get(), GIT_DIRECTION_FETCH, &options);
    if (connected != 0) {
        const QString error = channelFailureText(*request);
        remote.reset();
        emit log(LogLevel::Error,
                 QStringLiteral("Could not connect to remote server ") + escapeLogText(PatchUtils::explainGitError(error)));
        emit setVisuState(VisuState::RemoteListFailed);
        return;
    }

    const git_remote_head **heads = nullptr;
    size_t count = 0;
    if (git_remote_ls(&heads, &count, remote.get()) != 0) {
        remote.reset();
        emit log(LogLevel::Error, QStringLiteral("Could not access remote server"));
        emit setVisuState(VisuState::RemoteListFailed);
        return;
    }
    // A tag the version-name rule refuses is not offered; the log names it.
    std::vector<const git_remote_head *> offered;
    offered.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        QString nameError;
        if (heads[i] && heads[i]->name && isRefusedVersionTag(QByteArray(heads[i]->name), &nameError)) {
            if (!QByteArray(heads[i]->name).endsWith("^{}"))
                emit log(LogLevel::Warning, QStringLiteral("Channel version not listed: ") + escapeLogText(nameError));
            continue;
        }
        offered.push_back(heads[i]);
    }
    mainWindow->setRemoteVersionList(offered.data(), offered.size());

    // The connected remote stays in the window until the next listing or fetch.
    mainWindow->replaceFetchRemote(remote.release(), request);
    emit setVisuState(VisuState::RemoteListDone);
}

namespace {

// Tag following, as libgit2 does it for a fetch but for versions only: every tag the channel
// advertises whose object the container now has, and whose name the container lacks, is created
// when the version-name rule takes its name and its object is a version (an annotated tag of a
// commit); a tag that exists is never moved. The fetched reference itself is left to
// settleFetchedReference. *refused receives why each tag left out is no version. Returns 0 or a
// libgit2 error, with its text set.
int followChannelTags(git_repository *repo, git_remote *remote, const QByteArray &fetched, QStringList *refused)
{
    const git_remote_head **heads = nullptr;
    size_t count = 0;
    if (int error = git_remote_ls(&heads, &count, remote))
        return error;
    git_odb *rawOdb = nullptr;
    if (int error = git_repository_odb(&rawOdb, repo))
        return error;
    GitOdbPtr odb(rawOdb);

    for (size_t i = 0; i < count; ++i) {
        if (!heads[i] || !heads[i]->name)
            continue;
        const QByteArray name(heads[i]->name);
        if (!name.startsWith(tagPrefix) || name == fetched)
            continue;
        // Drops the peeled "^{}" entries of annotated tags.
        int valid = 0;
        if (int error = git_reference_name_is_valid(&valid, name.constData()))
            return error;
        if (!valid || !git_odb_exists(odb.get(), &heads[i]->oid))
            continue;

        git_reference *rawLocal = nullptr;
        const int lookup = git_reference_lookup(&rawLocal, repo, name.constData());
        GitReferencePtr local(rawLocal);
        if (lookup == 0)
            continue;
        if (lookup != GIT_ENOTFOUND)
            return lookup;

        QString nameError;
        if (isRefusedVersionTag(name, &nameError)) {
            refused->append(nameError);
            continue;
        }
        QString notVersion;
        if (int error = checkVersionObject(repo, &heads[i]->oid, name, &notVersion))
            return error;
        if (!notVersion.isEmpty()) {
            refused->append(notVersion);
            continue;
        }
        git_reference *rawCreated = nullptr;
        const int error = git_reference_create(&rawCreated, repo, name.constData(), &heads[i]->oid, 0,
                                               "fetch: tag that came with the version");
        GitReferencePtr created(rawCreated);
        if (error == GIT_EEXISTS)
            continue;
        if (error)
            return error;
        git_oid none;
        std::memset(&none, 0, sizeof none);
        ChannelCallbacks::update_cb(name.constData(), &none, &heads[i]->oid, nullptr);
    }
    return 0;
}

// libgit2's tag following never moves a tag that exists locally. After a fetch the fetched
// reference is set to the id the channel advertised, so a version that moved on the channel
// (such as a "LATEST" tag) really arrives. A tag is set only when its object is a version (an
// annotated tag of a commit); otherwise *notVersion receives why not and GIT_EINVALID is
// returned. Returns 0 or a libgit2 error, with its text set.
int settleFetchedReference(git_repository *repo, git_remote *remote, const char *name, QString *notVersion)
{
    const git_remote_head **heads = nullptr;
    size_t count = 0;
    if (int error = git_remote_ls(&heads, &count, remote))
        return error;
    const git_remote_head *fetched = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (heads[i] && heads[i]->name && std::strcmp(heads[i]->name, name) == 0) {
            fetched = heads[i];
            break;
        }
    }
    if (!fetched) {
        gitSetErrorText("the channel does not offer this version");
        return GIT_ENOTFOUND;
    }
    if (std::strncmp(name, "refs/tags/", 10) != 0)
        return 0;

    if (int error = checkVersionObject(repo, &fetched->oid, QByteArray(name), notVersion))
        return error;
    if (!notVersion->isEmpty())
        return GIT_EINVALID;

    git_reference *rawLocal = nullptr;
    const int lookup = git_reference_lookup(&rawLocal, repo, name);
    GitReferencePtr local(rawLocal);
    if (lookup != 0 && lookup != GIT_ENOTFOUND)
        return lookup;
    if (local && git_reference_target(local.get()) && git_oid_equal(git_reference_target(local.get()), &fetched->oid))
        return 0;

    git_reference *rawUpdated = nullptr;
    const int error = git_reference_create(&rawUpdated, repo, name, &fetched->oid, 1, "fetch: version from channel");
    GitReferencePtr updated(rawUpdated);
    return error;
}

} // namespace

void Worker::doFetch(QByteArray tagName)
{
    progressConfigured = false;
    mainWindow->replaceFetchRemote(nullptr);

    QString urlError;
    const QString url = requestUrlOf(mainWindow->currentChannel, &urlError);
    if (url.isEmpty()) {
        emit log(LogLevel::Error, QStringLiteral("Could not open remote - ") + escapeLogText(urlError));
        emit setVisuState(VisuState::FetchFailed);
        return;
    }

    const QString shownName = escapeLogText(decodeUtf8UpToZero(tagName));
    const QByteArray refName = tagName.left(static_cast<int>(qstrnlen(tagName.constData(), tagName.size())));

    // Without an open repository the remote has none either; libgit2 then refuses the fetch.
    git_repository *repo = mainWindow->repoContext.repo;

    // The name goes to libgit2 as a refspec; only a plain reference name may, so a name from the
    // channel cannot force an update or name a destination.
    int valid = 0;
    if (git_reference_name_is_valid(&valid, refName.constData()) != 0 || !valid) {
        emit log(LogLevel::Error, fetchFailedLine(shownName, QStringLiteral("invalid reference name")));
        emit setVisuState(VisuState::FetchFailed);
        return;
    }
    // A version goes into the container under its name only when the version-name rule takes it.
    QString nameError;
    if (isRefusedVersionTag(refName, &nameError)) {
        emit log(LogLevel::Error, fetchFailedLine(shownName, escapeLogText(nameError)));
        emit setVisuState(VisuState::FetchFailed);
        return;
    }

    const auto forgetCredentials = qScopeGuard([this] { forgetChannelCredentials(); });
    if (!readChannelCredentials(url)) {
        emit setVisuState(VisuState::FetchFailed);
        return;
    }

    git_remote *rawRemote = nullptr;
    if (createChannelRemote(&rawRemote, repo, url) != 0) {
        git_remote_free(rawRemote);
        emit log(LogLevel::Error, QStringLiteral("Could not open remote"));
        emit setVisuState(VisuState::FetchFailed);
        return;
    }
    // In the window from here on, so its cancel button can stop the transfer, also while a
    // connection of the request waits for the server.
    const auto request = std::make_shared<ChannelRequest>(channelSilenceLimitMs);
    mainWindow->replaceFetchRemote(rawRemote, request);

    char *refspec = const_cast<char *>(refName.constData());
    const git_strarray refspecs = {&refspec, 1};

    git_fetch_options options;
    if (git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION) != 0) {
        emit log(LogLevel::Error, QStringLiteral("Could not open remote"));
        emit setVisuState(VisuState::FetchFailed);
        return;
    }
    options.callbacks.sideband_progress = &ChannelCallbacks::sideband_progress_cb;
    options.callbacks.completion = &ChannelCallbacks::completion_cb;
    options.callbacks.credentials = &ChannelCallbacks::credentials_cb;
    options.callbacks.transfer_progress = &ChannelCallbacks::transfer_progress_cb;
    options.callbacks.update_tips = &ChannelCallbacks::update_cb;
    options.callbacks.payload = this;
    // libgit2 creates no tag itself: followChannelTags follows those that are versions. The
    // server still sends the annotated tags of what it sends, as libgit2 always asks for them.
    options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
    options.follow_redirects = GIT_REMOTE_REDIRECT_NONE;

    emit setVisuState(VisuState::FetchRunning);

    // git_remote_fetch's steps, with the tags followed in between: download, disconnect, the
    // requested reference's FETCH_HEAD.
    const ChannelRequestScope scope(request);
    credentialRequests = 0;
    QString failure;
    int error = installChannelStream();
    if (error == 0)
        error = git_remote_download(rawRemote, &refspecs, &options);
    if (error != 0) {
        QMutexLocker lock(&mainWindow->remoteMutex);
        failure = channelFailureText(*request);
    }
    const int disconnected = git_remote_disconnect(rawRemote);
    if (error == 0 && disconnected != 0) {
        error = disconnected;
        failure = gitLastErrorText();
    }
    // The fetched version is settled before the tags that came with it are followed: a fetched
    // reference that is no version fails the fetch before anything is created.
    QStringList refusedTags;
    QString notVersion;
    if (error == 0 && (error = git_remote_update_tips(rawRemote, &options.callbacks, 1, GIT_REMOTE_DOWNLOAD_TAGS_NONE,
                                                       nullptr)) != 0)
        failure = gitLastErrorText();
    if (error == 0 && (error = settleFetchedReference(repo, rawRemote, refName.constData(), &notVersion)) != 0)
        failure = gitLastErrorText();
    if (error == 0 && (error = followChannelTags(repo, rawRemote, refName, &refusedTags)) != 0)
        failure = gitLastErrorText();
    for (const QString &refused : qAsConst(refusedTags))
        emit log(LogLevel::Warning, QStringLiteral("Channel version not fetched: ") + escapeLogText(refused));

    if (error != 0) {
        bool cancelled = false;
        {
            QMutexLocker lock(&mainWindow->remoteMutex);
            cancelled = mainWindow->fetchCancelled;
        }
        // Stopped by the user's cancel: the user's own choice, not an error.
        if (cancelled)
            emit log(LogLevel::Info, QStringLiteral("Fetch cancelled"));
        else
            emit log(LogLevel::Error, fetchFailedLine(shownName, escapeLogText(notVersion.isEmpty()
                                                                                   ? PatchUtils::explainGitFailure(failure)
                                                                                   : notVersion)));
        emit setVisuState(VisuState::FetchFailed);
        return;
    }
    emit log(LogLevel::Info, QStringLiteral("Version %1 successfully fetched").arg(shownName));
    emit setVisuState(VisuState::FetchDone);
}

void Worker::doVerifyChannelAndCredentials(QByteArray uri, QByteArray user, QByteArray password, QByteArray,
                                           QByteArray)
{
    const QString schemeError = VorbixManager::channelUrlSchemeError(decodeUtf8UpToZero(uri));
    if (!schemeError.isEmpty()) {
        emit doVerifyChannelAndCredentialsDone(false, schemeError);
        return;
    }
    verifyUser = user;
    verifyPassword = password;
    checkedUrl = decodeUtf8UpToZero(uri);

    git_remote_connect_options options;
    if (git_remote_connect_options_init(&options, GIT_REMOTE_CONNECT_OPTIONS_VERSION) != 0) {
        const QString error = gitLastErrorText();
        clearVerifyCredentials();
        emit doVerifyChannelAndCredentialsDone(false, QStringLiteral("Could not create remote config %1").arg(error));
        return;
    }
    options.callbacks.credentials = &ChannelCallbacks::verify_credentials_cb;
    options.callbacks.payload = this;
    options.follow_redirects = GIT_REMOTE_REDIRECT_NONE;

    git_remote *rawRemote = nullptr;
    if (createChannelRemote(&rawRemote, mainWindow->repoContext.repo, checkedUrl) != 0) {
        const QString error = gitLastErrorText();
        git_remote_free(rawRemote);
        clearVerifyCredentials();
        emit doVerifyChannelAndCredentialsDone(false, QStringLiteral("Could not create remote config %1").arg(error));
        return;
    }
    GitRemotePtr remote(rawRemote);

    const auto request = std::make_shared<ChannelRequest>(channelSilenceLimitMs);
    const ChannelRequestScope scope(request);
    credentialRequests = 0;
    int result = installChannelStream();
    if (result == 0)
        result = git_remote_connect_ext(remote.get(), GIT_DIRECTION_FETCH, &options);
    const QString error = result != 0 ? channelFailureText(*request) : QString();
    remote.reset();
    clearVerifyCredentials();
    checkedUrl.clear();
    if (result == 0) {
        emit doVerifyChannelAndCredentialsDone(true, QStringLiteral("Connection settings valid"));
        return;
    }
    emit doVerifyChannelAndCredentialsDone(
        false, QStringLiteral("Could not connect to remote server %1").arg(PatchUtils::explainGitError(error)));
}

int Worker::transferProgress(const git_indexer_progress *stats)
{
    const int total = static_cast<int>(stats->total_objects);
    if (!progressConfigured) {
        emit progressBarConfig(0, total);
        progressConfigured = true;
    }
    emit progressBarSetText(QStringLiteral("Index: (%1/%2) Transfer (%3/%4 ) Delta(%5/%6) ")
                                .arg(QString::number(stats->indexed_objects), QString::number(stats->total_objects),
                                     QString::number(stats->received_objects), QString::number(stats->total_objects),
                                     QString::number(stats->indexed_deltas), QString::number(stats->total_deltas)));
    emit progressBarConfig(0, total);
    emit progressBarSetValue(static_cast<int>(stats->indexed_objects));
    return 0;
}

int Worker::sidebandProgress(const char *text, int length)
{
    const QByteArray bytes(text, length > 0 && text ? length : 0);
    emit progressBarSetText(decodeUtf8UpToZero(bytes));
    return 0;
}
