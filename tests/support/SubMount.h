// A file system mounted on a folder for one scope, in the private mount namespace of a run on a
// small disk (SmallDisk.h), so that no mount reaches the machine: a folder bound onto itself and
// remounted read-only (every change below it fails with "Read-only file system"), or a small
// empty tmpfs (the folder is a mount point: it cannot be removed while mounted, "Device or
// resource busy"). Needs root; unmounted when the object goes.
#pragma once

#include <QString>

class SubMount
{
public:
    enum class Kind { ReadOnlyBind, EmptyTmpfs };

    SubMount(const QString &folder, Kind kind);
    ~SubMount();
    SubMount(const SubMount &) = delete;
    SubMount &operator=(const SubMount &) = delete;

    // Whether the mount is in place; otherwise why not.
    bool isMounted() const { return m_mounted; }
    const QString &failure() const { return m_failure; }

    // Lifts the mount before the object goes; false (with failure()) when it stays.
    bool unmount();

private:
    QString m_folder;
    QString m_failure;
    bool m_mounted = false;
};
