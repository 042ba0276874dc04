// The network connections of the channel requests. libgit2 1.5 waits on a server without any
// time limit, and a transfer that waits for data cannot be stopped. Every TCP connection that
// libgit2 opens goes through the stream installed here instead of its own; for https libgit2
// keeps its own TLS layer, with its certificate checks, on top of it. The stream waits in short
// slices, so it gives up when the server stays silent for the request's time limit, when the
// request is stopped, and when the thread it waits on is asked to end (the window closing).
#pragma once

#include <QString>

#include <atomic>
#include <memory>

// How long a connection waits for a silent server unless its request says otherwise.
constexpr int defaultChannelSilenceLimitMs = 30000;

// What one channel request allows its connections. Shared with the connections it opens, which
// may outlive the request inside a remote that the window keeps.
class ChannelRequest
{
public:
    // silenceLimitMs: how long a connection waits for the server (to connect, to send data, to
    // take data) before it gives up.
    explicit ChannelRequest(int silenceLimitMs = defaultChannelSilenceLimitMs);

    int silenceLimitMs() const { return m_silenceLimitMs; }

    // From any thread: the request's connections give up as soon as they wait, within a slice.
    void stop() { m_stopRequested = true; }
    bool stopRequested() const { return m_stopRequested; }

    // Why a connection of this request gave up waiting ("the channel server did not answer for
    // N s", or that the transfer was stopped); empty when none did. The request shows this for
    // a failed libgit2 call rather than libgit2's text, which a TLS layer replaces with its own.
    QString failure() const;

    // The stream notes why it gave up.
    enum class GaveUp : int { No, SilentServer, Stopped };
    void noteGaveUp(GaveUp reason) { m_gaveUp = static_cast<int>(reason); }

private:
    const int m_silenceLimitMs;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_gaveUp{static_cast<int>(GaveUp::No)};
};

// How long a connection attempt to one of a server's addresses runs alone before the next address
// gets its turn beside it.
constexpr int nextAddressDelayMs = 250;

struct addrinfo;

// Connects to one of addresses (a list as getaddrinfo gives it) for request, as the channel
// stream does for a server's addresses: each gets its turn in order, the next one as soon as the
// attempts before it failed, or after nextAddressDelayMs while they are still pending, so that an
// address that never answers does not hold the others up. The first connection made wins and the
// other attempts end. All share the request's time limit. The connected non-blocking socket, or
// -1 with libgit2's error text set (naming host) and, when it gave up waiting, the request's note.
int connectToAddresses(const addrinfo *addresses, ChannelRequest &request, const char *host);

// Makes libgit2 open its TCP connections through the channel stream. 0 or libgit2's code, with
// its text set. Every channel request calls it before it connects; registering again is harmless.
int installChannelStream();

// While it lives, the connections that libgit2 opens on this thread belong to request. Outside
// every scope they wait up to the default limit and are never stopped.
class ChannelRequestScope
{
public:
    explicit ChannelRequestScope(std::shared_ptr<ChannelRequest> request);
    ~ChannelRequestScope();
    ChannelRequestScope(const ChannelRequestScope &) = delete;
    ChannelRequestScope &operator=(const ChannelRequestScope &) = delete;

private:
    std::shared_ptr<ChannelRequest> m_previous;
};
