// The index's lock file, taken by the program itself, and the index write that says why it failed.
//
// git and libgit2 write a repository's index through a lock file next to it ("index.lock"),
// created only when none exists; one that exists means that another program is writing the index,
// or ended while it did. A switch takes that lock before it moves the branch, so that a lock in
// the way stops it before anything changes, and gives it up once the branch has moved. libgit2
// cannot write the index through a lock someone else holds, the program included: the lock is
// given up right before each write.
#pragma once

#include <git2.h>

#include <QFile>
#include <QString>

class IndexLock
{
public:
    IndexLock() = default;
    ~IndexLock();
    IndexLock(const IndexLock &) = delete;
    IndexLock &operator=(const IndexLock &) = delete;

    // Creates the lock file of repo's index; fails when it exists, and then leaves it alone.
    // 0 (also when this object holds it already); GIT_ELOCKED with libgit2's own text for a
    // locked index (PatchUtils::indexLockedText) as its error text; or GIT_ERROR with a text that names the
    // file and the system's reason.
    int acquire(git_repository *repo);

    // Removes the lock file this object created; nothing when it holds none.
    void release();

    bool isHeld() const { return m_file.isOpen(); }

private:
    QFile m_file;
};

// git_index_write, naming the index file where libgit2 does not: a write that the system
// refused (a full disk, a file size limit) leaves libgit2's error text empty, or one that names
// no file ("failed to write out file: <reason>"), and the text then reads "Could not write <index file> -
// <the system's reason>".
int writeIndexFile(git_index *index);
