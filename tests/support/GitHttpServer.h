// A real git smart-HTTP server for the channel tests: Debian's lighttpd running git's own
// git-http-backend as CGI on a loopback address, with HTTP Basic authentication, an HTTPS port
// whose certificate is issued for "localhost" and the address by a throw-away certificate
// authority, and an access log that records each request's status and Authorization header.
// Everything lives in a temporary directory; the server runs from start() until stop() or the
// fixture's end.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class GitHttpServer
{
public:
    // address: a loopback address to listen on (127.0.0.0/8 or ::1).
    explicit GitHttpServer(const QString &address = QStringLiteral("127.0.0.1"));
    ~GitHttpServer();
    GitHttpServer(const GitHttpServer &) = delete;
    GitHttpServer &operator=(const GitHttpServer &) = delete;

    // Before start(): one user of the Basic authentication, and a path prefix whose requests are
    // redirected (301) to targetBase followed by the rest of the path.
    void addUser(const QString &user, const QString &password);
    void addRedirect(const QString &prefix, const QString &targetBase);

    // A bare copy (git clone --bare) of the repository at sourcePath, served as name.
    void addRepository(const QString &name, const QString &sourcePath);
    QString repositoryPath(const QString &name) const;
    // Runs git in the served repository; fails the test when git fails.
    QString git(const QString &name, const QStringList &arguments) const;

    // Starts lighttpd on two free ports (HTTP and HTTPS) and waits until both accept
    // connections. False with errorText() when it does not come up.
    bool start();
    void stop();
    bool isRunning() const;
    QString errorText() const { return m_error; }

    // URL of a served repository: "http://ADDRESS:PORT/git/NAME" or
    // "https://localhost:PORT/git/NAME" (the address itself when it is not 127.0.0.1); an IPv6
    // address in brackets ("http://[::1]:PORT/git/NAME").
    QString url(const QString &scheme, const QString &name) const;
    // Base URL ("SCHEME://HOST:PORT/") for redirect targets.
    QString baseUrl(const QString &scheme) const;

    // The certificate authority that issued the HTTPS certificate, in PEM.
    QString caCertificatePath() const;

    // A server that answers late: while requests are held, every request that reaches git's
    // backend (one that passed the authentication) waits before the backend starts, until
    // releaseRequests() or stop(). While pack requests are held, only the requests for a pack
    // (the POST of a fetch) wait, so a listing is answered and a fetch is not. heldRequests()
    // counts the requests that began waiting.
    void holdRequests();
    void holdPackRequests();
    void releaseRequests();
    int heldRequests() const;

    // Access-log lines of every request answered so far: "STATUS METHOD URL AUTHORIZATION"
    // ("-" when absent).
    QStringList accessLog() const;
    int requestsWithStatus(int status) const;
    int requestsWithCredentials() const;
    void clearAccessLog();

private:
    bool makeCertificates();
    QString writeConfig(quint16 httpPort, quint16 httpsPort) const;
    bool writeBackendScript() const;
    bool isIpv6() const;
    QString urlHost() const;
    QString tlsHost() const;
    QStringList readLogFile() const;
    void settleLog() const;

    QTemporaryDir m_dir;
    QString m_address;
    QStringList m_users;
    QStringList m_redirects;
    QProcess m_process;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
    bool m_certificatesMade = false;
    mutable int m_markers = 0;
    QString m_error;
};
