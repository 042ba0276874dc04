// An exclusive hold of one program instance on a container, through an advisory lock on a file.
//
// The hold belongs to the open file, not to a path: the kernel drops it when the holder closes
// the file or its process ends in any way, so a crash never leaves a hold behind. Two holds on
// the same file exclude each other also within one process. The file itself stays in place; it
// carries no content. It is opened close-on-exec, so programs started while the hold lasts (git
// run by the garbage collection, for example) never inherit it.
#pragma once

#include <QByteArray>
#include <QString>

class ContainerLock
{
public:
    enum class Outcome {
        Acquired,  // held now (or already held on that file by this object)
        InUse,     // another holder has it: another program instance, or another object
        Failed     // the file could not be opened or locked; see the error text
    };

    ContainerLock() = default;
    ~ContainerLock();
    ContainerLock(const ContainerLock &) = delete;
    ContainerLock &operator=(const ContainerLock &) = delete;
    // The hold passes to the new object; one the target had is given up first.
    ContainerLock(ContainerLock &&other) noexcept;
    ContainerLock &operator=(ContainerLock &&other) noexcept;

    // Takes the hold on the file at path (the file name's own bytes, never decoded), creating
    // the file when it is missing, without waiting. A hold on another file is given up first.
    // On Failed, *errorText (when given) receives the system's reason.
    Outcome acquire(const QByteArray &path, QString *errorText = nullptr);

    // Gives the hold up; nothing when none is held.
    void release();

    bool isHeld() const { return m_fd >= 0; }
    // The file of the hold; empty when none is held.
    QByteArray path() const { return m_path; }

private:
    int m_fd = -1;
    QByteArray m_path;
};
