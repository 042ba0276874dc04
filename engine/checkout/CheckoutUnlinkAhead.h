// Lets libgit2's checkout write a new file where it rewrites one, as git does, instead of
// truncating the old file in place.
//
// Truncating a file whose blocks are on disk makes the file system free them in a journal
// transaction, and ext4 then writes the new content out when the file is closed (it guards
// against an application that truncates and rewrites without syncing). A new file keeps its
// content in the page cache until the system writes it back, and another hard link to the old
// file keeps the old content. libgit2 plans the whole checkout (reporting each file it will
// write) before it changes anything, and reports its progress once before its first change: at
// that point every regular file it will rewrite is removed, by several threads at once, since
// removing a file costs about as long as writing one (the file system frees its blocks). No file
// is removed after libgit2 has begun to write, whatever order it writes in. A checkout that
// stops half way leaves the files it had still to rewrite missing: their old content was to be
// replaced either way, and the next reset writes them.
//
// A file that cannot be removed (its folder is read-only or immutable, the file is immutable)
// must never be opened for writing: another hard link may share its content, and truncating it
// would change a file outside the container. Such files are kept in failures(); the checkout
// opens the files it writes with O_EXCL (checkoutFileOpenFlags), so libgit2 stops at one of
// them instead of writing through it, and the caller writes the rest without them.
//
// A file is removed relative to its folder, opened from the working directory one name at a
// time without following a link (ContainerPaths): a folder on the way that was swapped for a
// link leaves the file where it is, and nothing outside the working directory is touched.
#pragma once

#include "ContainerPaths.h"

#include <git2.h>

#include <map>
#include <string>
#include <vector>

// The flags libgit2's checkout opens the files it writes with: a new file only, never one that
// still stands there (see above).
int checkoutFileOpenFlags();

class CheckoutUnlinkAhead
{
public:
    // workdir: the working directory, ending in "/".
    explicit CheckoutUnlinkAhead(std::string workdir) : m_workdir(std::move(workdir)) {}

    // From the checkout's notification that it will write target (GIT_CHECKOUT_NOTIFY_UPDATED),
    // all before its first progress report.
    void planned(const git_diff_file *target, const git_diff_file *workdirFile);
    // From the checkout's progress callback (path null before the first change): the first
    // report removes every planned file that is to be replaced; later reports change nothing.
    void progressed(const char *path);

    // The files that could not be removed (relative paths) with the system's error number.
    const std::map<std::string, int> &failures() const { return m_failures; }

private:
    std::string m_workdir;
    std::vector<std::string> m_replaced; // regular files standing where the checkout writes one
    std::map<std::string, int> m_failures;
    bool m_removed = false;
};
