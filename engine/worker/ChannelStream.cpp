#include "ChannelStream.h"

#include "GitHolders.h"

#include <git2/sys/stream.h>

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <string>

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
int giveUp(const ChannelSocket &socket, ChannelRequest::GaveUp reason)
{
    socket.request->noteGaveUp(reason);
    return failWith(socket.request->failure());
}

// Waits in slices until the socket is ready for events (an error or hang-up counts as ready: the
// next call reports it). 0 when ready, otherwise -1 after giving up or failing, with the text set.
int waitUntilReady(const ChannelSocket &socket, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        if (socket.request->stopRequested() || QThread::currentThread()->isInterruptionRequested())
            return giveUp(socket, ChannelRequest::GaveUp::Stopped);
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return giveUp(socket, ChannelRequest::GaveUp::SilentServer);
        pollfd entry{socket.fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<qint64>(left, waitSliceMs)));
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

    // One limit for all the server's addresses together.
    const QDeadlineTimer deadline(socket->request->silenceLimitMs());
    int lastError = 0;
    for (const addrinfo *address = found.get(); address; address = address->ai_next) {
        socket->fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (socket->fd < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(socket->fd, address->ai_addr, address->ai_addrlen) == 0)
            return 0;
        lastError = errno;
        if (lastError == EINPROGRESS) {
            if (waitUntilReady(*socket, POLLOUT, deadline) != 0) {
                closeSocket(socket);
                return -1;
            }
            socklen_t length = sizeof lastError;
            if (::getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &lastError, &length) != 0)
                lastError = errno;
            if (lastError == 0)
                return 0;
        }
        closeSocket(socket);
    }
    return failWith(QStringLiteral("failed to connect to %1: %2")
                        .arg(QString::fromUtf8(socket->host.c_str()), qt_error_string(lastError)));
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
