// Marks a file or a folder immutable (chattr +i) while the object lives: nothing in such a
// folder can be added, removed or renamed, even by root, and such a file cannot be changed.
// Needs root and a file system that keeps the flag (ext4, xfs, btrfs; not tmpfs).
#pragma once

#include <QString>

class ImmutableEntry
{
public:
    explicit ImmutableEntry(const QString &path);
    ~ImmutableEntry();
    ImmutableEntry(const ImmutableEntry &) = delete;
    ImmutableEntry &operator=(const ImmutableEntry &) = delete;

    // Whether the flag could be set; otherwise why not.
    bool isSet() const { return m_set; }
    const QString &failure() const { return m_failure; }

private:
    bool change(bool immutable);

    QString m_path;
    QString m_failure;
    bool m_set = false;
};
