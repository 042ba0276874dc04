/*
 * Mounts a file system on a folder in the constructor and lifts it in the destructor. A
 * constructor cannot return a result, so m_mounted records whether there is a mount to lift and
 * m_failure why a step failed.
 */
#include "SubMount.h"

#include "SmallDisk.h"

#include <QFile>

#include <sys/mount.h>

#include <cerrno>

SubMount::SubMount(const QString &folder, Kind kind) : m_folder(folder)
{
    // Outside the run on a small disk a mount would be the machine's own.
    if (!SmallDisk::isCurrent()) {
        m_failure = QStringLiteral("a mount needs the private mount namespace of a run on a small disk");
        return;
    }
    const QByteArray path = QFile::encodeName(folder);
    if (kind == Kind::ReadOnlyBind) {
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
            m_failure = qt_error_string(errno);
            return;
        }
        // Set before the remount, because unmount() does nothing while this is false and the plain
        // bind must be lifted if the remount fails.
        m_mounted = true;
        // A bind mount takes the read-only flag only by a remount of its own.
        if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            m_failure = qt_error_string(errno);
            unmount();
            m_failure.prepend(QStringLiteral("remount read-only: "));
        }
        return;
    }
    if (::mount("vm-sub-mount", path.constData(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
        m_failure = qt_error_string(errno);
        return;
    }
    m_mounted = true;
}

SubMount::~SubMount()
{
    if (m_mounted && !unmount())
        qFatal("cannot unmount %s: %s", qPrintable(m_folder), qPrintable(m_failure));
}

bool SubMount::unmount()
{
    if (!m_mounted)
        return true;
    // Without flags the unmount is refused while something below the folder is still in use, such
    // as an open file.
    if (::umount2(QFile::encodeName(m_folder).constData(), 0) != 0) {
        m_failure = qt_error_string(errno);
        return false;
    }
    m_mounted = false;
    return true;
}
