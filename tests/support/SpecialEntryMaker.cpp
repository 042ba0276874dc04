/*
 * Creates a FIFO, a socket file or a character device node at a given path and tells whether that
 * worked.
 */
#include "SpecialEntryMaker.h"

#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

namespace SpecialEntryMaker {

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

bool makeSocket(const QString &path)
{
    // The socket is bound at a short temporary name and renamed into place, because sun_path has a
    // small fixed size that path may exceed. The rename works only within one file system;
    // otherwise the result is false.
    const QByteArray made = QFile::encodeName(QDir::tempPath()) + "/vm-socket-" + QByteArray::number(::getpid());
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A name that fills sun_path completely is refused too, which leaves room for the terminating
    // zero.
    if (size_t(made.size()) >= sizeof address.sun_path)
        return false;
    std::copy(made.begin(), made.end(), address.sun_path);
    ::unlink(made.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays, with nobody listening
    if (bound && ::rename(made.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    ::unlink(made.constData());
    return false;
}

bool makeDeviceNode(const QString &path)
{
    // Needs the right to make device nodes, which root normally has; without it mknod fails.
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0644, makedev(1, 7)) == 0;
}

} // namespace SpecialEntryMaker
