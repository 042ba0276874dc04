#include "ContainerLock.h"

#include <sys/file.h>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

ContainerLock::~ContainerLock() { release(); }

ContainerLock::ContainerLock(ContainerLock &&other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
    other.m_path.clear();
}

ContainerLock &ContainerLock::operator=(ContainerLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
        other.m_path.clear();
    }
    return *this;
}

ContainerLock::Outcome ContainerLock::acquire(const QByteArray &path, QString *errorText)
{
    if (isHeld() && m_path == path)
        return Outcome::Acquired;
    release();

    // Read access is enough to lock, so a lock file that another user of a shared container
    // created serves as well.
    int fd = -1;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errorText)
            *errorText = qt_error_string(errno);
        return Outcome::Failed;
    }

    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Outcome::InUse;
        if (errorText)
            *errorText = qt_error_string(error);
        return Outcome::Failed;
    }
    m_fd = fd;
    m_path = path;
    return Outcome::Acquired;
}

void ContainerLock::release()
{
    if (m_fd < 0)
        return;
    // Closing the only descriptor of the open file drops the hold.
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}
