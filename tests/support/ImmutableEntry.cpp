/*
 * Sets the inode's immutable flag in the constructor and clears it in the destructor, which acts
 * only if the setting succeeded and aborts if the clearing fails.
 */
#include "ImmutableEntry.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

ImmutableEntry::ImmutableEntry(const QString &path) : m_path(path)
{
    m_set = change(true);
}

ImmutableEntry::~ImmutableEntry()
{
    if (m_set && !change(false))
        qFatal("cannot clear the immutable flag of %s: %s", qPrintable(m_path), qPrintable(m_failure));
}

bool ImmutableEntry::change(bool immutable)
{
    // O_NONBLOCK keeps a named pipe from blocking the open; O_NOFOLLOW makes a link fail.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // FS_IOC_SETFLAGS replaces the whole set, so the other flags are carried over.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Read before close(), which may change errno.
    if (!done)
        m_failure = qt_error_string(errno);
    if (fd >= 0)
        ::close(fd);
    return done;
}
