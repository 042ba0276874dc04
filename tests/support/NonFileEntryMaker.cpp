/*
 * Creates special file system entries with the matching system calls and reports failure as false.
 * The QString overloads encode the name and call the QByteArray ones, which do the work.
 */
#include "NonFileEntryMaker.h"

#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

namespace NonFileEntryMaker {

bool makeFifo(const QByteArray &path)
{
    return ::mkfifo(path.constData(), 0644) == 0;
}

bool makeSocket(const QByteArray &path)
{
    // The process id keeps test programs running at the same time from taking each other's socket.
    const QByteArray made = QFile::encodeName(QDir::tempPath()) + "/vm-socket-" + QByteArray::number(::getpid());
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, which leaves room for the terminating zero.
    if (size_t(made.size()) >= sizeof address.sun_path)
        return false;
    std::copy(made.begin(), made.end(), address.sun_path);
    ::unlink(made.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays, with nobody listening
    // rename() replaces a file already at path, and fails if path is on another file system; the
    // temporary socket is then removed.
    if (bound && ::rename(made.constData(), path.constData()) == 0)
        return true;
    ::unlink(made.constData());
    return false;
}

bool makeDeviceNode(const QByteArray &path)
{
    return ::mknod(path.constData(), S_IFCHR | 0644, makedev(1, 7)) == 0;
}

bool makeFifo(const QString &path)
{
    return makeFifo(QFile::encodeName(path));
}

bool makeSocket(const QString &path)
{
    return makeSocket(QFile::encodeName(path));
}

bool makeDeviceNode(const QString &path)
{
    return makeDeviceNode(QFile::encodeName(path));
}

} // namespace NonFileEntryMaker
