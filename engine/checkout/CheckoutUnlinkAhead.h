// Lets libgit2's checkout write a new file where it rewrites one, as git does, instead of
// truncating the old file in place.
//
// Truncating a file whose blocks are on disk makes the file system free them in a journal
// transaction, and ext4 then writes the new content out when the file is closed (it guards
// against an application that truncates and rewrites without syncing). A new file keeps its
// content in the page cache until the system writes it back, and another hard link to the old
// file keeps the old content. Each file is removed just before libgit2 writes it, one ahead in
// the order in which it writes, so a checkout that stops half way leaves at most one of the
// files it was about to rewrite missing. A file that shares its inode with another path (a hard
// link) is removed as soon as its rewrite is planned: no write may land in an inode that
// another path shares, whatever order libgit2 takes.
//
// libgit2 first removes the entries it replaces by other kinds of entries and reports each
// removal, then writes the files in the planned order and reports each write. A report names a
// path only; a report of a file further on than the next one to be written is its removal, and
// leaves the position where it is.
//
// A file is removed relative to its folder, opened from the working directory one name at a
// time without following a link (ContainerPaths): a folder on the way that was swapped for a
// link leaves the file where it is, and nothing outside the working directory is touched.
#pragma once

#include "ContainerPaths.h"

#include <git2.h>

#include <string>
#include <unordered_map>
#include <vector>

class CheckoutUnlinkAhead
{
public:
    // workdir: the working directory, ending in "/".
    explicit CheckoutUnlinkAhead(std::string workdir) : m_folders(std::move(workdir)) {}

    // From the checkout's notification that it will write target (GIT_CHECKOUT_NOTIFY_UPDATED),
    // given in the order of its writes.
    void planned(const git_diff_file *target, const git_diff_file *workdirFile);
    // From the checkout's progress callback: path was removed or written (null before the first).
    // Only a report of the next file to be written moves the position on.
    void progressed(const char *path);

private:
    struct File {
        std::string path;
        bool replace = false; // a regular file stands there: removed ahead
        bool done = false;    // written (or removed ahead)
    };
    void removeNext(); // the first file not known to be written, when it is to be replaced
    // Removes what stands at path (no folder); with sharedOnly, only a regular file whose inode
    // another path shares.
    // True when it went.
    bool removeFile(const std::string &path, bool sharedOnly);

    ContainerPaths::ParentFolders m_folders; // files come folder by folder: each is opened once
    std::vector<File> m_files;
    std::unordered_map<std::string, size_t> m_positions;
    size_t m_next = 0; // the first file not known to be written
};
