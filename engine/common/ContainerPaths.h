// Removing and creating entries below a container's working directory without ever passing
// through a symbolic link. A version may carry a link anywhere in the working directory, also
// where the program keeps folders of its own; a path through such a link names something
// outside the container. Every component below the working directory is therefore opened on
// its own, relative to the directory before it, with O_NOFOLLOW, and the removal or creation
// happens relative to that directory's descriptor. The working directory itself is taken as
// given. Paths below it are "/"-separated; an empty, "." or ".." component is never walked.
//
// This is the one place that removes entries of a working directory: the clean after a
// checkout, the sweep and the repair of a checkout, the user's removals and the temporary folder
// all go through it; the checkout's move of the files it replaces opens their folders through it.
#pragma once

#include <QByteArray>

#include <string>
#include <vector>

struct stat;

namespace ContainerPaths {

struct Outcome {
    enum Status {
        Done,   // removed (or nothing was there), or created
        Link,   // refused: path is the link met where a directory was expected
        Failed, // path is the entry that could not be removed, created or opened
    };
    Status status = Done;
    QByteArray path; // absolute; empty when Done
    int error = 0;   // for Failed: the system's error number (0 for a refused path)
    bool ok() const { return status == Done; }
};

// What a removal does when the entry to remove is itself a link.
enum class LinkAtEnd {
    Remove, // the link goes, never what it points to
    Refuse, // nothing is removed; the outcome names the link
};

// What removeEntryAt does when the entry to remove is a directory.
enum class FolderAtEnd {
    RemoveTree, // the directory goes with everything in it
    Keep,       // it stays, and the outcome is Done: only a file, link or special entry goes
};

// Removes workdir/relative with everything in it: a directory with its whole tree, a file, a
// link itself. A link among the leading components is never passed: nothing is removed and the
// outcome names it. A path that does not exist, or leads through a file, counts as removed.
// An empty, "." or ".." component is refused as Failed. Read-only directories inside are made
// writable for their owner first. The removal stops at the first entry that cannot go and
// names it.
Outcome removeBelow(const QByteArray &workdir, const QByteArray &relative, LinkAtEnd atEnd);

// Creates the directory workdir/relative with its missing parents. A link among the components,
// the last included, is refused and named; a file in the way fails.
Outcome makeDirectoriesBelow(const QByteArray &workdir, const QByteArray &relative);

// Opens the directory workdir/relative (empty: the working directory) for use with the *at
// functions; when create is set, missing directories are made. Returns the descriptor, which
// the caller closes, or -1 with *outcome saying why (a missing directory without create is
// Failed and named).
int openDirectoryBelow(const QByteArray &workdir, const QByteArray &relative, bool create, Outcome *outcome);

// Removes the entry name in the directory dirFd as removeBelow removes its last component;
// path is its absolute name for the report. Used where a caller holds the directory already.
// The entry itself is never opened: a pipe, socket or device node is only unlinked.
Outcome removeEntryAt(int dirFd, const QByteArray &name, const QByteArray &path, LinkAtEnd atEnd,
                      FolderAtEnd folderAtEnd = FolderAtEnd::RemoveTree);

// The building blocks of the above, for callers that walk a working directory themselves.

// Closes a directory descriptor when it goes.
class FolderHandle
{
public:
    explicit FolderHandle(int fd = -1) : m_fd(fd) {}
    ~FolderHandle() { reset(); }
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    FolderHandle(FolderHandle &&other) noexcept : m_fd(other.release()) {}
    FolderHandle &operator=(FolderHandle &&other) noexcept;
    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset(int fd = -1);
    int release();

private:
    int m_fd;
};

// path without the slashes it ends in ("a/b/" gives "a/b").
std::string withoutTrailingSlash(std::string path);

// Whether path is the entry (a file or a folder) itself or lies below it, trailing slashes of
// both ignored: "a/b", "a/b/" and "a/b/c" are at or below "a/b", "a/bc" is not.
bool isAtOrBelow(const std::string &path, const std::string &entry);

// The names of a path below the working directory, trailing slashes ignored; false (and no
// names) for a leading "/", an empty, "." or ".." component, or a NUL byte. An empty path has
// no names and is valid.
bool splitRelative(const std::string &relative, std::vector<std::string> *names);

// Opens the directory name in dirFd without following a link (-1 and errno: ELOOP or ENOTDIR
// for a link, ENOTDIR for a file).
int openFolderAt(int dirFd, const char *name);

// Opens the working directory itself (a link naming it is followed: it is taken as given).
int openWorkdir(const std::string &workdir);

// Opens workdir/relative, each component without following a link; -1 with *error set to the
// system's error number (EINVAL for a path splitRelative refuses).
int openFolderBelow(const std::string &workdir, const std::string &relative, int *error);

// The names in an open directory, "." and ".." left out; the descriptor stays open and is not
// moved. Empty when the directory cannot be read.
std::vector<std::string> namesIn(int dirFd);

// Opens the directory that holds the last name of a path below the working directory, without
// following a link on the way, and keeps it and the directories above it open for the next
// path: the next one opens only the names that differ, so walking paths in order opens each
// directory once. A kept directory stays the one that was opened, whatever happens at its path
// meanwhile.
class ParentFolders
{
public:
    explicit ParentFolders(std::string workdir) : m_workdir(std::move(workdir)) {}
    // The directory holding relative's last name, which *leaf receives; -1 with *error set when
    // the path is refused or a directory on the way cannot be opened or is no real directory.
    // The descriptor stays owned here and is valid until the next call.
    int open(const std::string &relative, std::string *leaf, int *error);
    // Forgets the kept directories, so that the next call opens them afresh.
    void forget();
    const std::string &workdir() const { return m_workdir; }

private:
    std::string m_workdir;
    // The working directory, then each directory of m_names below the one before; empty when
    // nothing is kept.
    std::vector<FolderHandle> m_chain;
    std::vector<std::string> m_names;
};

// What stands at relative below the working directory, reached through folders and not followed
// where it is a link: 0 with *info filled, or the system's error number (ENOENT also where a
// folder on the way is missing).
int entryInfo(ParentFolders *folders, const std::string &relative, struct stat *info);

// Removes the file, link or empty directory at relative below the working directory through
// folders, never following a link; a directory is removed only when empty. Returns 0 when it
// went or nothing was there, otherwise the system's error number.
int removeSingleEntry(ParentFolders *folders, const std::string &relative, bool directory);

} // namespace ContainerPaths
