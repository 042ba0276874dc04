/*
 * Renames the regular files that a checkout is about to replace, so that it creates new files
 * instead of truncating old ones. planned() collects paths, progressed() with a null path moves
 * them, and progressed() with a path hands the old file to a background thread for removal.
 * putBack() then returns what was not reported as written. The calling thread owns m_entries and
 * m_byPath and lends entries to helpers only inside moveEntries(); the remover shares just
 * m_toRemove and m_stopping, under m_mutex.
 */
#include "CheckoutMoveAside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

const char *const asideFolderName = "vorbixmanager-aside";

namespace {

// The move is mostly the file system's work, which several threads share.
const unsigned maxThreads = 8;
// Fewer files than this are moved by the calling thread alone.
const size_t filesPerThread = 64;
// The name an old file gets beside itself where the aside folder is on another file system.
const char *const besideNamePrefix = ".vorbixmanager-aside-";

bool isRegularFileMode(uint16_t mode)
{
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

int renameNoReplace(int fromFolder, const char *from, int toFolder, const char *to)
{
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

} // namespace

// Must not run while a CheckoutMoveAside for the same git directory holds files aside, as it
// unlinks whatever the folder contains. The folder itself stays.
void removeAsideLeftovers(const std::string &gitDir)
{
    int error = 0;
    const ContainerPaths::FolderHandle folder(ContainerPaths::openFolderBelow(gitDir, asideFolderName, &error));
    if (!folder.isOpen())
        return;
    for (const std::string &name : ContainerPaths::namesIn(folder.fd()))
        ::unlinkat(folder.fd(), name.c_str(), 0);
}

CheckoutMoveAside::CheckoutMoveAside(std::string workdir, std::string gitDir)
    : m_workdir(std::move(workdir)), m_gitDir(std::move(gitDir))
{
    // Process 4711's third object gets the prefix "4711-2-", and its entry 5 the name "4711-2-5",
    // so objects sharing one aside folder do not collide.
    static std::atomic<unsigned> objects{0};
    m_namePrefix = std::to_string(::getpid()) + '-' + std::to_string(objects++) + '-';
}

CheckoutMoveAside::~CheckoutMoveAside()
{
    // Also covers a checkout that breaks off early, and joins the remover, since destroying a
    // running std::thread ends the program.
    putBack();
}

void CheckoutMoveAside::planned(const git_diff_file *target, const git_diff_file *workdirFile)
{
    // Links and submodules are not written as regular files: only a regular file that stands
    // where the checkout writes one, whatever its executable bit, is moved. libgit2 would open
    // such a file and truncate it (it removes any other entry there itself).
    if (!target || !target->path || !isRegularFileMode(target->mode))
        return;
    if (workdirFile && workdirFile->path && std::strcmp(workdirFile->path, target->path) == 0
        && isRegularFileMode(workdirFile->mode))
        m_replaced.emplace_back(target->path);
}

void CheckoutMoveAside::progressed(const char *path)
{
    // libgit2 reports a null path once its plan is complete and before it removes or writes
    // anything, so this is the moment to move the files.
    if (!path) {
        const size_t first = m_entries.size();
        for (std::string &replaced : m_replaced) {
            Entry entry;
            entry.path = std::move(replaced);
            m_entries.push_back(std::move(entry));
        }
        m_replaced.clear();
        moveEntries(first);
        return;
    }
    const auto found = m_byPath.find(path);
    if (found == m_byPath.end())
        return;
    Entry &entry = m_entries[found->second];
    // A repeated report for one path must not queue its old file twice.
    if (!entry.aside || entry.written)
        return;
    entry.written = true;
    startRemover();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The remover gets a copy because m_entries may reallocate while it works.
        m_toRemove.push_back(entry);
    }
    m_wake.notify_one();
}

bool CheckoutMoveAside::isAside(const std::string &path) const
{
    const auto found = m_byPath.find(path);
    return found != m_byPath.end() && m_entries[found->second].aside && !m_entries[found->second].written;
}

std::vector<std::string> CheckoutMoveAside::asidePaths() const
{
    std::vector<std::string> paths;
    for (const Entry &entry : m_entries) {
        if (entry.aside && !entry.written)
            paths.push_back(entry.path);
    }
    return paths;
}

void CheckoutMoveAside::moveAsideNow(const std::vector<std::string> &paths)
{
    const size_t first = m_entries.size();
    ContainerPaths::ParentFolders folders(m_workdir);
    for (const std::string &path : paths) {
        // The old file is already kept; a second entry would compete with it for the same path in
        // putBack().
        if (isAside(path))
            continue;
        std::string leaf;
        int error = 0;
        const int folder = folders.open(path, &leaf, &error);
        struct stat info;
        if (folder < 0 || ::fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        Entry entry;
        entry.path = path;
        m_entries.push_back(std::move(entry));
    }
    moveEntries(first);
}

void CheckoutMoveAside::moveEntries(size_t first)
{
    // Files come in path order, so each thread's share lies in few folders, each opened once.
    const size_t count = m_entries.size() - first;
    if (count == 0)
        return;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // With 4 hardware threads, 200 files give 200 / 64 = 3 threads, and 100 files give 1.
    const size_t threads = std::min<size_t>({maxThreads, hardware, std::max<size_t>(1, count / filesPerThread)});
    // One map for each share, so the threads record failures without a lock.
    std::vector<std::map<std::string, int>> shareFailures(threads);
    const auto moveShare = [this, first, count, threads, &shareFailures](size_t share) {
        ContainerPaths::ParentFolders folders(m_workdir);
        // For 200 files and 3 threads the shares are 0 to 65, 66 to 132 and 133 to 199: no gap and
        // no overlap, so no two threads touch the same entry.
        for (size_t i = first + count * share / threads; i < first + count * (share + 1) / threads; ++i) {
            if (const int error = moveOne(&folders, &m_entries[i], i))
                shareFailures[share].emplace(m_entries[i].path, error);
        }
    };
    std::vector<std::thread> helpers;
    for (size_t share = 1; share < threads; ++share)
        helpers.emplace_back(moveShare, share);
    moveShare(0);
    for (std::thread &helper : helpers)
        helper.join();
    for (const std::map<std::string, int> &failures : shareFailures)
        m_failures.insert(failures.begin(), failures.end());
    // Entries whose file was missing or could not be moved stay out of the map, so progressed()
    // and isAside() pass over them.
    for (size_t i = first; i < m_entries.size(); ++i) {
        if (m_entries[i].aside)
            m_byPath[m_entries[i].path] = i;
    }
}

// Returns 0 also when no file stands at the path; only entry->aside tells whether one was moved.
// number is the entry's index, which keeps the aside names within this object distinct.
int CheckoutMoveAside::moveOne(ContainerPaths::ParentFolders *folders, Entry *entry, size_t number)
{
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string leaf;
        const int folder = folders->open(entry->path, &leaf, &error);
        if (folder < 0)
            return error == ENOENT ? 0 : error;
        const int aside = asideFolder();
        entry->asideName = m_namePrefix + std::to_string(number);
        entry->besideFile = aside < 0;
        // A missing aside folder is treated like one on another file system, so both cases take
        // the branch below.
        error = aside < 0 ? EXDEV : renameNoReplace(folder, leaf.c_str(), aside, entry->asideName.c_str());
        if (error == EXDEV) {
            // The file lies on another file system than the git directory (a mount inside the
            // working directory): it gets a name of its own beside itself.
            entry->besideFile = true;
            entry->asideName = besideNamePrefix + m_namePrefix + std::to_string(number);
            error = renameNoReplace(folder, leaf.c_str(), folder, entry->asideName.c_str());
        }
        if (error == 0) {
            entry->aside = true;
            return 0;
        }
        if (error != ENOENT)
            return error;
        // The kept folder may have been replaced meanwhile: look once more through a freshly
        // opened one.
        folders->forget();
    }
    return 0; // nothing there
}

// Takes links and other non-directories too, and returns the system's error number, ENOENT
// included, when nothing was moved.
int CheckoutMoveAside::moveEntryAside(int folderFd, const std::string &leaf, const std::string &path)
{
    struct stat info;
    if (::fstatat(folderFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    Entry entry;
    entry.path = path;
    entry.yields = true;
    const size_t number = m_entries.size();
    const int aside = asideFolder();
    entry.asideName = m_namePrefix + std::to_string(number);
    int error = aside < 0 ? EXDEV : renameNoReplace(folderFd, leaf.c_str(), aside, entry.asideName.c_str());
    if (error == EXDEV) {
        entry.besideFile = true;
        entry.asideName = besideNamePrefix + m_namePrefix + std::to_string(number);
        error = renameNoReplace(folderFd, leaf.c_str(), folderFd, entry.asideName.c_str());
    }
    if (error != 0)
        return error;
    entry.aside = true;
    // Added only after the rename succeeded, and not entered in m_byPath: progressed() never marks
    // it written, so its fate is settled in putBack().
    m_entries.push_back(std::move(entry));
    return 0;
}

int CheckoutMoveAside::asideFolder()
{
    // The helper threads of moveEntries() may arrive here together; one makes the folder while the
    // others wait. A failure is not retried by this object.
    std::call_once(m_asideOnce, [this] {
        // Where the folder cannot be made, every file gets a name beside itself.
        const ContainerPaths::FolderHandle git(ContainerPaths::openWorkdir(m_gitDir));
        if (git.isOpen() && (::mkdirat(git.fd(), asideFolderName, 0700) == 0 || errno == EEXIST))
            m_aside.reset(ContainerPaths::openFolderAt(git.fd(), asideFolderName));
    });
    return m_aside.fd();
}

void CheckoutMoveAside::startRemover()
{
    // Checked without a lock, so progressed() and putBack() must be called from the same thread.
    if (!m_remover.joinable())
        m_remover = std::thread([this] { removeLoop(); });
}

void CheckoutMoveAside::removeLoop()
{
    ContainerPaths::ParentFolders folders(m_workdir);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_toRemove.empty(); });
        // Tested instead of m_stopping, so files still queued when the stop arrives are removed
        // first.
        if (m_toRemove.empty())
            return;
        std::vector<Entry> batch;
        // Taking the whole queue lets the unlinking run unlocked, so progressed() does not wait
        // for the disk.
        batch.swap(m_toRemove);
        lock.unlock();
        for (const Entry &entry : batch)
            removeOld(&folders, entry);
        lock.lock();
    }
}

void CheckoutMoveAside::removeOld(ContainerPaths::ParentFolders *folders, const Entry &entry)
{
    if (!entry.besideFile) {
        ::unlinkat(m_aside.fd(), entry.asideName.c_str(), 0);
        return;
    }
    std::string leaf;
    int error = 0;
    const int folder = folders->open(entry.path, &leaf, &error);
    if (folder >= 0)
        ::unlinkat(folder, entry.asideName.c_str(), 0);
}

void CheckoutMoveAside::putBack()
{
    // The remover has to finish first: it may still be unlinking files that the loop below skips
    // as written.
    if (m_remover.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_remover.join();
        m_stopping = false;
    }
    ContainerPaths::ParentFolders folders(m_workdir);
    for (Entry &entry : m_entries) {
        if (!entry.aside)
            continue;
        // Cleared so that a second call, such as the destructor's, skips this entry.
        entry.aside = false;
        if (entry.written)
            continue; // removed by the background thread
        std::string leaf;
        int error = 0;
        const int folder = folders.open(entry.path, &leaf, &error);
        if (folder >= 0) {
            // A file that already stands at the path is not overwritten: the rename fails with
            // EEXIST, and the entry either yields or is recorded below.
            error = entry.besideFile ? renameNoReplace(folder, entry.asideName.c_str(), folder, leaf.c_str())
                                     : renameNoReplace(m_aside.fd(), entry.asideName.c_str(), folder, leaf.c_str());
        }
        if (error != 0 && entry.yields && folder >= 0) {
            // What the checkout wrote in its place stays; the old entry goes.
            if (entry.besideFile)
                ::unlinkat(folder, entry.asideName.c_str(), 0);
            else
                ::unlinkat(m_aside.fd(), entry.asideName.c_str(), 0);
            continue;
        }
        // The old file keeps its aside name, and the error is kept under its path.
        if (error != 0)
            m_notPutBack[entry.path] = error;
    }
    // m_entries is kept, so later entries get higher numbers and do not reuse a name still on
    // disk.
    m_byPath.clear();
}

int checkoutFileOpenFlags()
{
    // O_EXCL makes the open fail with EEXIST if anything, even a link, stands at the path, so an
    // old file that was not moved is never written into.
    return O_CREAT | O_EXCL | O_WRONLY;
}
