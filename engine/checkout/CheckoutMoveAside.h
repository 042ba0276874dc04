// Lets libgit2's checkout write a new file where it rewrites one, as git does, instead of
// truncating the old file in place, and keeps the old file until the new one is written.
//
// Truncating a file whose blocks are on disk makes the file system free them in a journal
// transaction, and ext4 then writes the new content out when the file is closed (it guards
// against an application that truncates and rewrites without syncing). A new file keeps its
// content in the page cache until the system writes it back, and another hard link to the old
// file keeps the old content. libgit2 plans the whole checkout (reporting each file it will
// write) before it changes anything, and reports its progress once before its first change: at
// that point every regular file it will rewrite is moved aside, by several threads at once: renamed
// into a folder of the git directory (asideFolderName), or, where that folder lies on another
// file system than the file, to a new name beside the file. No file is moved after libgit2 has
// begun to write, whatever order it writes in. libgit2 reports each path once it is written; the
// old file of that path is then removed by a background thread, so that its blocks are freed
// while the checkout writes on. When the checkout ends, however it ends, putBack() renames every
// old file whose path was not reported written back to its place: a checkout that stops part way
// leaves what it did not reach as it was. A program killed in between leaves the old files in
// the aside folder, which the next checkout empties (removeAsideLeftovers); the next reset writes
// their paths.
//
// A file that cannot be moved (its folder is read-only or immutable, the file sits on a read-only
// mount) must never be opened for writing: another hard link may share its content, and
// truncating it would change a file outside the container. Such files are kept in failures(); the
// checkout opens the files it writes with O_EXCL (checkoutFileOpenFlags), so libgit2 stops at one
// of them instead of writing through it, and the caller writes the rest without them.
//
// A file is moved relative to its folder, opened from the working directory one name at a time
// without following a link (ContainerPaths): a folder on the way that was swapped for a link
// leaves the file where it is, and nothing outside the working directory is touched.
#pragma once

#include "ContainerPaths.h"

#include <git2.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The flags libgit2's checkout opens the files it writes with: a new file only, never one that
// still stands there (see above).
int checkoutFileOpenFlags();

// The folder inside the git directory that holds the old files of a running checkout.
extern const char *const asideFolderName;

// Removes what a checkout that did not end left in the aside folder of gitDir (ending in "/").
void removeAsideLeftovers(const std::string &gitDir);

class CheckoutMoveAside
{
public:
    // workdir: the working directory, gitDir: the git directory, both ending in "/".
    CheckoutMoveAside(std::string workdir, std::string gitDir);
    // Puts back what is still aside (putBack()).
    ~CheckoutMoveAside();
    CheckoutMoveAside(const CheckoutMoveAside &) = delete;
    CheckoutMoveAside &operator=(const CheckoutMoveAside &) = delete;

    // From the checkout's notification that it will write target (GIT_CHECKOUT_NOTIFY_UPDATED),
    // all before its first progress report.
    void planned(const git_diff_file *target, const git_diff_file *workdirFile);
    // From the checkout's progress callback: the report before the first change (path null)
    // moves every file planned since the last such report aside; each later report of a path
    // removes that path's old file. One object may serve several checkouts in turn.
    void progressed(const char *path);
    // Moves the regular files among paths (relative) aside now, for a checkout that writes them
    // as missing files; a path where no regular file stands is left out. Paths that are moved
    // already are not moved again.
    void moveAsideNow(const std::vector<std::string> &paths);
    // Moves the entry leaf of the open folder folderFd (path: its relative path) aside, whatever
    // it is but a folder; at putBack() it goes back unless something else stands there by then
    // (what the checkout wrote in its place), and is dropped otherwise. 0, or the system's error
    // number when it stays (ENOENT: nothing there; EISDIR: a folder, which is left).
    int moveEntryAside(int folderFd, const std::string &leaf, const std::string &path);
    // Whether path's old file is aside and its new one not reported written.
    bool isAside(const std::string &path) const;
    // Every such path, in the order they were moved.
    std::vector<std::string> asidePaths() const;

    // Waits for the removals and renames every old file whose path was not reported written
    // back to its place, never replacing what stands there. A file that cannot go back stays
    // in the aside folder and is named in notPutBack().
    void putBack();

    // The files that could not be moved (relative paths) with the system's error number.
    const std::map<std::string, int> &failures() const { return m_failures; }
    // The files that could not be put back (relative paths) with the system's error number.
    const std::map<std::string, int> &notPutBack() const { return m_notPutBack; }

private:
    struct Entry {
        std::string path;      // relative to the working directory
        std::string asideName; // in the aside folder, or beside the file when besideFile
        bool besideFile = false;
        bool aside = false;   // moved, and neither put back nor removed
        bool written = false; // reported written
        bool yields = false;  // dropped where something else stands at putBack()
    };

    void moveEntries(size_t first);
    int moveOne(ContainerPaths::ParentFolders *folders, Entry *entry, size_t number);
    int asideFolder(); // opened or made at the first need; -1 when it cannot be
    void startRemover();
    void removeLoop();
    void removeOld(ContainerPaths::ParentFolders *folders, const Entry &entry);

    std::string m_workdir;
    std::string m_gitDir;
    std::string m_namePrefix; // of this object's names, unlike those of any other
    std::vector<std::string> m_replaced; // regular files standing where the checkout writes one
    std::deque<Entry> m_entries; // grows at the end only
    std::unordered_map<std::string, size_t> m_byPath;
    std::map<std::string, int> m_failures;
    std::map<std::string, int> m_notPutBack;
    std::once_flag m_asideOnce;
    ContainerPaths::FolderHandle m_aside;

    // The background removal of old files whose new files are written.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_toRemove; // copies: the list of entries may grow meanwhile
    bool m_stopping = false;
    std::thread m_remover;
};
