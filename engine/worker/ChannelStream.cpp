#include "ChannelStream.h"

#include "GitHolders.h"

#include <git2/sys/stream.h>

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

QString ChannelRequest::failure() const
{
    switch (static_cast<GaveUp>(m_gaveUp.load())) {
    case GaveUp::SilentServer:
        return QStringLiteral("the channel server did not answer for %1 s").arg(m_silenceLimitMs / 1000.0);
    case GaveUp::Stopped:
        return QStringLiteral("the transfer was stopped");
    case GaveUp::No:
        break;
    }
    return QString();
}

ChannelRequest::ChannelRequest(int silenceLimitMs) : m_silenceLimitMs(silenceLimitMs) {}

namespace {

// How often a waiting connection looks whether it is to stop.
constexpr int waitSliceMs = 100;

thread_local std::shared_ptr<ChannelRequest> currentRequest;

// One TCP connection, non-blocking; every wait goes through waitUntilReady.
struct ChannelSocket {
    std::string host;
    std::string port;
    int fd = -1;
    std::shared_ptr<ChannelRequest> request;
};

// What libgit2 holds: the git_stream first, so that a pointer to one is a pointer to the other.
struct ChannelSocketStream {
    git_stream parent;
    ChannelSocket *socket;
};

ChannelSocket *socketOf(git_stream *stream)
{
    return reinterpret_cast<ChannelSocketStream *>(stream)->socket;
}

int failWith(const QString &text)
{
    gitSetErrorText(text.toUtf8().constData());
    return -1;
}

// Gives up for the request: notes why and sets libgit2's error text.
int giveUp(ChannelRequest &request, ChannelRequest::GaveUp reason)
{
    request.noteGaveUp(reason);
    return failWith(request.failure());
}

// -1 after giving up when the request is to stop or its deadline has passed, otherwise 0.
int giveUpWhenDue(ChannelRequest &request, const QDeadlineTimer &deadline)
{
    if (request.stopRequested() || QThread::currentThread()->isInterruptionRequested())
        return giveUp(request, ChannelRequest::GaveUp::Stopped);
    if (deadline.hasExpired())
        return giveUp(request, ChannelRequest::GaveUp::SilentServer);
    return 0;
}

// How long poll may wait: one slice at most, and not past the deadline.
int sliceUntil(const QDeadlineTimer &deadline)
{
    return static_cast<int>(std::min<qint64>(deadline.remainingTime(), waitSliceMs));
}

// Waits in slices until the socket is ready for events (an error or hang-up counts as ready: the
// next call reports it). 0 when ready, otherwise -1 after giving up or failing, with the text set.
int waitUntilReady(const ChannelSocket &socket, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        if (giveUpWhenDue(*socket.request, deadline) != 0)
            return -1;
        pollfd entry{socket.fd, events, 0};
        const int ready = ::poll(&entry, 1, sliceUntil(deadline));
        if (ready > 0)
            return 0;
        if (ready < 0 && errno != EINTR)
            return failWith(QStringLiteral("error waiting for the socket: ") + qt_error_string(errno));
    }
}

void closeSocket(ChannelSocket *socket)
{
    if (socket->fd >= 0)
        ::close(socket->fd);
    socket->fd = -1;
}

// The connection attempts under way, each on a non-blocking socket of its own.
class PendingConnections
{
public:
    PendingConnections() = default;
    PendingConnections(const PendingConnections &) = delete;
    PendingConnections &operator=(const PendingConnections &) = delete;
    ~PendingConnections()
    {
        for (const pollfd &entry : m_entries)
            ::close(entry.fd);
    }

    bool empty() const { return m_entries.empty(); }

    // Starts connecting to address: the socket when it connected at once, -1 otherwise (the
    // attempt is then pending, or it failed with *error set).
    int start(const addrinfo &address, int *error)
    {
        const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
        if (fd < 0) {
            *error = errno;
            return -1;
        }
        if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
            return fd;
        *error = errno;
        if (*error == EINPROGRESS)
            m_entries.push_back(pollfd{fd, POLLOUT, 0});
        else
            ::close(fd);
        return -1;
    }

    // Waits up to timeoutMs for an attempt to end. The socket of the first one that connected,
    // which the caller then owns; otherwise -1, the failed attempts gone (*error set to the
    // reason of the last), *anyFailed telling whether one did. -2 when poll itself failed.
    int wait(int timeoutMs, int *error, bool *anyFailed)
    {
        *anyFailed = false;
        const int ready = ::poll(m_entries.data(), m_entries.size(), timeoutMs);
        if (ready < 0 && errno == EINTR)
            return -1;
        if (ready < 0) {
            *error = errno;
            return -2;
        }
        for (size_t i = 0; i < m_entries.size();) {
            if (m_entries[i].revents == 0) {
                ++i;
                continue;
            }
            const int fd = m_entries[i].fd;
            int result = 0;
            socklen_t length = sizeof result;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
                result = errno;
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            if (result == 0)
                return fd;
            ::close(fd);
            *error = result;
            *anyFailed = true;
        }
        return -1;
    }

private:
    std::vector<pollfd> m_entries;
};

int connectStream(git_stream *stream)
{
    ChannelSocket *socket = socketOf(stream);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *rawFound = nullptr;
    const int resolved = ::getaddrinfo(socket->host.c_str(), socket->port.c_str(), &hints, &rawFound);
    if (resolved != 0)
        return failWith(QStringLiteral("failed to resolve address for %1: %2")
                            .arg(QString::fromUtf8(socket->host.c_str()), QString::fromUtf8(::gai_strerror(resolved))));
    const std::unique_ptr<addrinfo, void (*)(addrinfo *)> found(rawFound, ::freeaddrinfo);
    socket->fd = connectToAddresses(found.get(), *socket->request, socket->host.c_str());
    return socket->fd >= 0 ? 0 : -1;
}

// Runs transfer (a non-blocking recv or send) until it moves data, waiting for the socket in
// between. The server is silent when nothing moves within the limit after the last data.
template <typename Transfer>
ssize_t transferWhenReady(const ChannelSocket &socket, short events, const char *failure, Transfer transfer)
{
    const QDeadlineTimer deadline(socket.request->silenceLimitMs());
    for (;;) {
        const ssize_t moved = transfer();
        if (moved >= 0)
            return moved;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return failWith(QString::fromLatin1(failure) + qt_error_string(errno));
        if (waitUntilReady(socket, events, deadline) != 0)
            return -1;
    }
}

ssize_t readStream(git_stream *stream, void *data, size_t length)
{
    const ChannelSocket *socket = socketOf(stream);
    return transferWhenReady(*socket, POLLIN, "error receiving data from the channel server: ",
                             [&] { return ::recv(socket->fd, data, length, 0); });
}

ssize_t writeStream(git_stream *stream, const char *data, size_t length, int flags)
{
    const ChannelSocket *socket = socketOf(stream);
    // A server that has gone gives an error here, not the signal that ends the process.
    return transferWhenReady(*socket, POLLOUT, "error sending data to the channel server: ",
                             [&] { return ::send(socket->fd, data, length, flags | MSG_NOSIGNAL); });
}

int closeStream(git_stream *stream)
{
    closeSocket(socketOf(stream));
    return 0;
}

void freeStream(git_stream *stream)
{
    auto *channelStream = reinterpret_cast<ChannelSocketStream *>(stream);
    closeSocket(channelStream->socket);
    delete channelStream->socket;
    delete channelStream;
}

int newStream(git_stream **out, const char *host, const char *port)
{
    if (!out || !host || !port)
        return failWith(QStringLiteral("a connection needs a host and a port"));
    auto *socket = new ChannelSocket;
    socket->host = host;
    socket->port = port;
    socket->request = currentRequest ? currentRequest : std::make_shared<ChannelRequest>();

    auto *stream = new ChannelSocketStream{};
    stream->parent.version = GIT_STREAM_VERSION;
    stream->parent.encrypted = 0;
    stream->parent.proxy_support = 0;
    stream->parent.connect = connectStream;
    stream->parent.read = readStream;
    stream->parent.write = writeStream;
    stream->parent.close = closeStream;
    stream->parent.free = freeStream;
    stream->socket = socket;
    *out = &stream->parent;
    return 0;
}

} // namespace

int connectToAddresses(const addrinfo *addresses, ChannelRequest &request, const char *host)
{
    // One limit for all the server's addresses together; an address that does not answer keeps
    // its attempt running while the next address gets its turn.
    const QDeadlineTimer deadline(request.silenceLimitMs());
    PendingConnections pending;
    const addrinfo *next = addresses;
    QDeadlineTimer nextTurn(0);
    int lastError = 0;
    for (;;) {
        if (giveUpWhenDue(request, deadline) != 0)
            return -1;
        if (next && nextTurn.hasExpired()) {
            const int fd = pending.start(*next, &lastError);
            if (fd >= 0)
                return fd;
            next = next->ai_next;
            // An address that failed at once hands its turn on without waiting only when no
            // earlier attempt is pending; while one is, the next address gets its turn after
            // nextAddressDelayMs, as after an address that is still trying.
            nextTurn.setRemainingTime(pending.empty() ? 0 : nextAddressDelayMs);
            continue;
        }
        if (pending.empty()) {
            if (next)
                continue;
            return failWith(QStringLiteral("failed to connect to %1: %2")
                                .arg(QString::fromUtf8(host), qt_error_string(lastError)));
        }
        int timeoutMs = sliceUntil(deadline);
        if (next)
            timeoutMs = static_cast<int>(std::min<qint64>(timeoutMs, nextTurn.remainingTime()));
        bool anyFailed = false;
        const int fd = pending.wait(timeoutMs, &lastError, &anyFailed);
        if (fd >= 0)
            return fd;
        if (fd == -2)
            return failWith(QStringLiteral("error waiting for the socket: ") + qt_error_string(lastError));
        // An attempt that failed while pending hands the turn on at once.
        if (anyFailed)
            nextTurn.setRemainingTime(0);
    }
}

int installChannelStream()
{
    // Only the plain stream: libgit2's TLS stream opens its connection as a plain stream too,
    // so https gets this one below libgit2's own TLS and certificate checks.
    git_stream_registration registration{};
    registration.version = GIT_STREAM_VERSION;
    registration.init = newStream;
    registration.wrap = nullptr;
    return git_stream_register(GIT_STREAM_STANDARD, &registration);
}

ChannelRequestScope::ChannelRequestScope(std::shared_ptr<ChannelRequest> request)
    : m_previous(std::move(currentRequest))
{
    currentRequest = std::move(request);
}

ChannelRequestScope::~ChannelRequestScope()
{
    currentRequest = std::move(m_previous);
}
