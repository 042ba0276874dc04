#include "WorkdirClean.h"

#include "ContainerPaths.h"
#include "FileIo.h"
#include "GitHolders.h"
#include "NonFileEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using ContainerPaths::FolderHandle;

namespace {

// Reads a small regular file named relative to baseFd (or absolute); false when it cannot be
// read or is no regular file. Anything else is never opened for reading: a pipe would block the
// request for good, and a device node may act on being opened. The check after the open catches
// an entry replaced in between (opened without blocking, so a pipe cannot hold it up).
bool readSmallFile(int baseFd, const std::string &path, size_t limit, std::string *content)
{
    struct stat info;
    if (::fstatat(baseFd, path.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int fd = ::openat(baseFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    content->clear();
    const bool read = FileIo::readAll(fd, content, limit);
    ::close(fd);
    return read;
}

std::string joinedPath(const std::string &folder, const std::string &name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + '/' + name;
}

bool isHex(const std::string &text, size_t count)
{
    if (text.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// A HEAD as git accepts one: a link into "refs/", a symbolic ref into "refs/" or an object id.
bool isValidHead(int baseFd, const std::string &path)
{
    struct stat info;
    if (::fstatat(baseFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(info.st_mode)) {
        char target[256];
        const ssize_t length = ::readlinkat(baseFd, path.c_str(), target, sizeof target - 1);
        return length >= 5 && std::memcmp(target, "refs/", 5) == 0;
    }
    std::string content;
    if (!readSmallFile(baseFd, path, 255, &content))
        return false;
    if (content.compare(0, 4, "ref:") == 0) {
        size_t at = 4;
        while (at < content.size() && std::isspace(static_cast<unsigned char>(content[at])))
            ++at;
        return content.compare(at, 5, "refs/") == 0;
    }
    return isHex(content, GIT_OID_HEXSZ);
}

// git's test for a repository folder: a valid HEAD, and "objects" and "refs" that can be
// entered, in the folder or in the one its "commondir" names.
bool isGitDirectory(int baseFd, const std::string &folder)
{
    if (!isValidHead(baseFd, joinedPath(folder, "HEAD")))
        return false;
    std::string common = folder;
    std::string named;
    if (readSmallFile(baseFd, joinedPath(folder, "commondir"), 4096, &named)) {
        while (!named.empty() && std::isspace(static_cast<unsigned char>(named.back())))
            named.pop_back();
        if (!named.empty())
            common = named.front() == '/' ? named : joinedPath(folder, named);
    }
    return ::faccessat(baseFd, joinedPath(common, "objects").c_str(), X_OK, 0) == 0
        && ::faccessat(baseFd, joinedPath(common, "refs").c_str(), X_OK, 0) == 0;
}

// An error counts as ignored: what cannot be judged is kept.
bool isIgnored(git_repository *repo, const std::string &path)
{
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) != 0) {
        git_error_clear();
        return true;
    }
    return ignored != 0;
}

bool holdsTrackedFiles(git_index *index, const std::string &path)
{
    size_t position = 0;
    const bool holds = git_index_find_prefix(&position, index, (path + '/').c_str()) == 0;
    git_error_clear();
    return holds;
}

// The removals a clean makes, decided for the whole tree before any of them happens: files
// and links, then each folder after what it holds.
struct Removal {
    enum Kind {
        Entry,  // a file or a link
        Folder, // an empty folder (what it held goes before it)
        Tree,   // a folder with everything in it
    };
    std::string path; // relative
    Kind kind = Entry;
};

class CleanPlan
{
public:
    CleanPlan(git_repository *repo, git_index *index, const StatusVerdicts &verdicts,
              const std::set<std::string> &keptBefore, WorkdirCleanResult *result)
        : m_repo(repo), m_index(index), m_verdicts(verdicts), m_keptBefore(keptBefore), m_result(result)
    {
    }

    // folders keeps the folder that holds a candidate open for the next one: the candidates come
    // sorted, and a folder's candidates one after the other.
    void addCandidate(ContainerPaths::ParentFolders *folders, const std::string &path)
    {
        const bool tracked = holdsTrackedFiles(m_index, path);
        // A file the status found untracked and not ignored is planned without asking the ignore
        // rules again. A folder is judged here in any case: libgit2's status also takes a folder
        // holding a ".git" that is no repository for ignored, which git's clean removes.
        const std::vector<std::string> &untracked = m_verdicts.untracked;
        const bool notIgnored = !tracked && std::binary_search(untracked.begin(), untracked.end(), path);
        std::string name;
        int error = 0;
        const int parent = folders->open(path, &name, &error);
        if (parent < 0)
            return;
        if (tracked)
            planTrackedFolder(parent, name.c_str(), path);
        else
            planUntracked(parent, name.c_str(), path, notIgnored);
    }

    std::vector<Removal> &removals() { return m_removals; }

private:
    // One untracked entry `name` of the open folder dirFd (relative path `path`), unless it is
    // ignored (notIgnored: the status found it is not): a file or a link itself, a folder emptied
    // of what is not ignored. True when the entry stays (ignored, or a folder that keeps
    // something).
    bool planUntracked(int dirFd, const char *name, const std::string &path, bool notIgnored = false)
    {
        struct stat info;
        if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        // git's clean does not see a pipe, a socket or a device node beside tracked files.
        if (isSpecialEntry(info.st_mode))
            return true;
        const bool folder = S_ISDIR(info.st_mode);
        const std::string named = folder ? path + '/' : path;
        if (wasKeptBefore(named) || (!notIgnored && isIgnored(m_repo, named))) {
            m_result->kept.push_back(named);
            return true;
        }
        if (folder)
            return planFolder(dirFd, name, path);
        m_removals.push_back({path, Removal::Entry});
        return false;
    }

    // The untracked, not ignored folder `name` in dirFd: what it holds, then itself.
    bool planFolder(int dirFd, const char *name, const std::string &path)
    {
        const FolderHandle folder(ContainerPaths::openFolderAt(dirFd, name));
        if (!folder.isOpen()) {
            m_result->failures.emplace(path + '/', errno);
            return true;
        }
        if (holdsRepository(folder.fd())) {
            m_result->kept.push_back(path + '/');
            return true;
        }
        bool keepsSomething = false;
        std::vector<std::string> specialEntries;
        for (const std::string &child : ContainerPaths::namesIn(folder.fd())) {
            const std::string childPath = path + '/' + child;
            if (child == ".git") {
                // No repository (see above): git's clean takes it with the folder, unasked.
                m_removals.push_back({childPath, Removal::Tree});
                continue;
            }
            struct stat info;
            if (::fstatat(folder.fd(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && isSpecialEntry(info.st_mode)) {
                specialEntries.push_back(childPath);
                continue;
            }
            if (planUntracked(folder.fd(), child.c_str(), childPath))
                keepsSomething = true;
        }
        if (keepsSomething) {
            m_result->kept.push_back(path + '/');
            return true;
        }
        // git does not see pipes, sockets and device nodes: a folder that holds nothing else goes
        // with them, whether they are ignored or not; one that keeps something keeps them.
        for (const std::string &special : specialEntries)
            m_removals.push_back({special, Removal::Entry});
        m_removals.push_back({path, Removal::Folder});
        return false;
    }

    // The folder `name` of dirFd holds tracked files: a status names such a folder in place of
    // paths below it that it cannot hand to libgit2 one by one. Only its untracked entries go.
    void planTrackedFolder(int dirFd, const char *name, const std::string &path)
    {
        const FolderHandle folder(ContainerPaths::openFolderAt(dirFd, name));
        if (!folder.isOpen())
            return;
        for (const std::string &child : ContainerPaths::namesIn(folder.fd())) {
            const std::string childPath = path + '/' + child;
            if (git_index_get_bypath(m_index, childPath.c_str(), 0))
                continue;
            if (holdsTrackedFiles(m_index, childPath))
                planTrackedFolder(folder.fd(), child.c_str(), childPath);
            else
                planUntracked(folder.fd(), child.c_str(), childPath);
        }
    }

    // Whether path (a folder ending in "/") is or lies in an entry an earlier clean kept.
    bool wasKeptBefore(const std::string &path) const
    {
        if (m_keptBefore.empty())
            return false;
        if (m_keptBefore.count(path))
            return true;
        for (size_t slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
             slash = path.find('/', slash + 1)) {
            if (m_keptBefore.count(path.substr(0, slash + 1)))
                return true;
        }
        return false;
    }

    git_repository *m_repo;
    git_index *m_index;
    const StatusVerdicts &m_verdicts;
    const std::set<std::string> &m_keptBefore;
    WorkdirCleanResult *m_result;
    std::vector<Removal> m_removals;
};

// The plan for one run of candidates (relative, without a trailing slash, none of them tracked):
// what goes, in order, and what stays.
struct PlannedRun {
    WorkdirCleanResult result;
    std::vector<Removal> removals;
    bool planned = false;
};

void planRun(git_repository *repo, git_index *index, const char *workdir, const std::vector<std::string> &paths,
             size_t begin, size_t end, const StatusVerdicts &verdicts, const std::set<std::string> &keptBefore,
             PlannedRun *run)
{
    CleanPlan plan(repo, index, verdicts, keptBefore, &run->result);
    ContainerPaths::ParentFolders folders(workdir);
    for (size_t i = begin; i < end; ++i)
        plan.addCandidate(&folders, paths[i]);
    run->removals = std::move(plan.removals());
    run->planned = true;
}

// Plans the candidates in runs of neighbours. With threads > 1 and openCopy, several threads take
// runs, each judging with a repository object of its own (libgit2's ignore lookups read and
// cache the ignore files per repository object; most of the time goes there on a kit full of
// build outputs). The index is shared: libgit2 sorts its entries at the first search, made here
// before the threads start, and from then on its lookups only read it. A run that no thread
// could take is planned here. Judging one candidate never depends on another, so the runs joined
// in order are the plan of one thread.
std::vector<PlannedRun> planInRuns(git_repository *repo, git_index *index, const char *workdir,
                                   const std::vector<std::string> &paths, const StatusVerdicts &verdicts,
                                   const std::set<std::string> &keptBefore, const RepositoryCopyOpener &openCopy,
                                   unsigned threads)
{
    const bool parallel = threads > 1 && openCopy && paths.size() > 1;
    std::vector<PlannedRun> runs(parallel ? std::min(paths.size(), size_t(threads) * 4) : 1);
    const auto bound = [&](size_t run) { return paths.size() * run / runs.size(); };
    if (parallel) {
        size_t first = 0;
        if (git_index_find_prefix(&first, index, "") != 0)
            git_error_clear(); // an empty index
        std::atomic<size_t> next{0};
        const auto work = [&] {
            git_repository *copy = nullptr;
            if (openCopy(&copy) != 0) {
                git_repository_free(copy);
                git_error_clear();
                return;
            }
            GitRepositoryPtr copyHolder(copy);
            for (size_t run = next++; run < runs.size(); run = next++)
                planRun(copy, index, workdir, paths, bound(run), bound(run + 1), verdicts, keptBefore, &runs[run]);
        };
        std::vector<std::thread> running;
        for (unsigned t = 0; t < threads; ++t)
            running.emplace_back(work);
        for (std::thread &thread : running)
            thread.join();
    }
    for (size_t run = 0; run < runs.size(); ++run) {
        if (!runs[run].planned)
            planRun(repo, index, workdir, paths, bound(run), bound(run + 1), verdicts, keptBefore, &runs[run]);
    }
    return runs;
}

// Removes the files and links among removals, several threads at a time when threads > 1 and
// there are many: removing one never depends on another, and none lies in a folder that goes
// before them. Returns the system's answer for each of removals (0: gone, or nothing was there;
// 0 too for the folders, which are left for later).
std::vector<int> removeFiles(const char *workdir, const std::vector<Removal> &removals, unsigned threads)
{
    std::vector<int> errors(removals.size(), 0);
    std::vector<size_t> files;
    for (size_t i = 0; i < removals.size(); ++i) {
        if (removals[i].kind == Removal::Entry)
            files.push_back(i);
    }
    // Runs of neighbours, so that each thread opens each folder once.
    const size_t runLength = 256;
    const size_t runs = (files.size() + runLength - 1) / runLength;
    std::atomic<size_t> next{0};
    const auto work = [&] {
        ContainerPaths::ParentFolders folders(workdir);
        for (size_t run = next++; run < runs; run = next++) {
            for (size_t i = run * runLength; i < std::min(files.size(), (run + 1) * runLength); ++i)
                errors[files[i]] = ContainerPaths::removeSingleEntry(&folders, removals[files[i]].path, false);
        }
    };
    std::vector<std::thread> running;
    for (size_t t = 1; t < std::min<size_t>(threads, runs); ++t)
        running.emplace_back(work);
    work();
    for (std::thread &thread : running)
        thread.join();
    return errors;
}

} // namespace

bool WorkdirCleanResult::keeps(const std::string &path) const
{
    const std::string bare = ContainerPaths::withoutTrailingSlash(path);
    // The failures at or below the path begin with it and come one after the other.
    for (auto failure = failures.lower_bound(bare);
         failure != failures.end() && failure->first.compare(0, bare.size(), bare) == 0; ++failure) {
        if (ContainerPaths::isAtOrBelow(failure->first, bare))
            return false;
    }
    // The path itself (most often: an ignored file) or one of its folders, kept as a file or as
    // a folder.
    const auto isKept = [this](const std::string &entry) { return std::binary_search(kept.begin(), kept.end(), entry); };
    if (isKept(bare) || isKept(bare + '/'))
        return true;
    for (size_t end = bare.find('/');; end = bare.find('/', end + 1)) {
        const std::string prefix = bare.substr(0, end);
        if (isKept(prefix) || isKept(prefix + '/'))
            return true;
        if (end == std::string::npos)
            return false;
    }
}

bool holdsRepository(int folderFd)
{
    struct stat info;
    if (::fstatat(folderFd, ".git", &info, 0) == 0 && S_ISREG(info.st_mode)) {
        // A file that names the repository folder ("gitdir: path"); one that cannot be read is
        // taken for a repository, so that nothing is lost.
        if (info.st_size > (1 << 20))
            return false;
        std::string content;
        if (!readSmallFile(folderFd, ".git", size_t(info.st_size), &content) || content.size() != size_t(info.st_size))
            return true;
        if (content.compare(0, 8, "gitdir: ") != 0)
            return false;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
            content.pop_back();
        if (content.size() < 9)
            return false;
        return isGitDirectory(folderFd, content.substr(8));
    }
    return isGitDirectory(folderFd, ".git");
}

WorkdirCleanResult removeUntrackedEntries(git_repository *repo, git_index *index,
                                          const std::vector<std::string> &candidates, const StatusVerdicts &verdicts,
                                          const std::set<std::string> &keptBefore,
                                          const RepositoryCopyOpener &openCopy, unsigned threads,
                                          const IgnoreJudge &alsoIgnored)
{
    WorkdirCleanResult result;
    const char *workdir = git_repository_workdir(repo);
    if (!workdir)
        return result;
    const FolderHandle root(ContainerPaths::openWorkdir(workdir));
    if (!root.isOpen())
        return result;

    // Everything is judged first, while every ".gitignore" is still there.
    std::vector<std::string> paths;
    for (const std::string &candidate : candidates) {
        std::string path = ContainerPaths::withoutTrailingSlash(candidate);
        if (path.empty() || git_index_get_bypath(index, path.c_str(), 0))
            continue;
        paths.push_back(std::move(path));
    }
    git_error_clear();
    // A candidate at or below another one is planned with it: the plan of a folder takes in
    // everything the folder holds. A status names a folder in place of a path below it that a
    // path list cannot name, beside paths below that folder that it names as they are; planned
    // twice, a ".git" that goes with its folder would be removed a second time after the folder.
    std::sort(paths.begin(), paths.end());
    std::set<std::string> planned;
    const auto plannedWithAnother = [&planned](const std::string &path) {
        for (size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
            if (planned.count(path.substr(0, slash)))
                return true;
            if (slash == std::string::npos)
                return false;
        }
    };
    std::vector<std::string> unique;
    for (std::string &path : paths) {
        if (plannedWithAnother(path))
            continue;
        planned.insert(path);
        unique.push_back(std::move(path));
    }
    paths.swap(unique);
    std::vector<Removal> removals;
    for (PlannedRun &run : planInRuns(repo, index, workdir, paths, verdicts, keptBefore, openCopy, threads)) {
        removals.insert(removals.end(), std::make_move_iterator(run.removals.begin()),
                        std::make_move_iterator(run.removals.end()));
        result.kept.insert(result.kept.end(), run.result.kept.begin(), run.result.kept.end());
        result.failures.insert(run.result.failures.begin(), run.result.failures.end());
    }

    if (alsoIgnored && !removals.empty()) {
        // What the second judge ignores stays, with the folders above it (which then keep
        // something: their removal finds them not empty).
        std::vector<std::string> named;
        for (const Removal &removal : removals)
            named.push_back(removal.kind == Removal::Entry ? removal.path : removal.path + '/');
        const std::vector<bool> ignored = alsoIgnored(named);
        std::vector<Removal> left;
        for (size_t i = 0; i < removals.size(); ++i) {
            if (i < ignored.size() && ignored[i])
                result.kept.push_back(named[i]);
            else
                left.push_back(std::move(removals[i]));
        }
        removals.swap(left);
    }

    // The files and links first (the most, and the threads take them), then the folders in the
    // order of the plan: each after what it held.
    const std::vector<int> fileErrors = removeFiles(workdir, removals, threads);
    ContainerPaths::ParentFolders folders(workdir);
    std::vector<std::string> gone; // what went, as planned
    for (size_t i = 0; i < removals.size(); ++i) {
        const Removal &removal = removals[i];
        const bool folder = removal.kind == Removal::Folder;
        if (removal.kind == Removal::Tree) {
            std::string leaf;
            int error = 0;
            const int parent = folders.open(removal.path, &leaf, &error);
            if (parent < 0) {
                // A folder above it that is gone, or a file in its place, leaves nothing there to
                // remove, as for a file or an empty folder.
                if (error != ENOENT && error != ENOTDIR)
                    result.failures.emplace(removal.path, error);
                continue;
            }
            const ContainerPaths::Outcome outcome = ContainerPaths::removeEntryAt(
                parent, QByteArray::fromStdString(leaf), QByteArray::fromStdString(removal.path),
                ContainerPaths::LinkAtEnd::Remove);
            if (!outcome.ok())
                result.failures.emplace(outcome.path.toStdString(), outcome.error);
            else
                gone.push_back(removal.path);
            continue;
        }
        const int error = folder ? ContainerPaths::removeSingleEntry(&folders, removal.path, true) : fileErrors[i];
        if (error == 0)
            gone.push_back(removal.path);
        // A folder that still holds something is left: what stayed in it says why.
        if (error != 0 && !(folder && (error == ENOTEMPTY || error == EEXIST)))
            result.failures.emplace(folder ? removal.path + '/' : removal.path, error);
        if (error != 0 && folder)
            result.kept.push_back(removal.path + '/');
    }
    std::sort(result.kept.begin(), result.kept.end());
    result.kept.erase(std::unique(result.kept.begin(), result.kept.end()), result.kept.end());
    std::sort(gone.begin(), gone.end());
    for (const std::string &path : paths) {
        if (std::binary_search(gone.begin(), gone.end(), path))
            result.removed.push_back(path);
    }
    return result;
}

int removeWorkingEntry(const std::string &workdir, const std::string &path, std::string *failedPath)
{
    std::vector<std::string> names;
    if (!ContainerPaths::splitRelative(path, &names) || names.empty())
        return 0;
    FolderHandle folder(ContainerPaths::openWorkdir(workdir));
    if (!folder.isOpen()) {
        *failedPath = std::string();
        return errno;
    }
    std::string reached;
    for (size_t i = 0; i < names.size(); ++i) {
        const char *name = names[i].c_str();
        reached = i ? reached + '/' + names[i] : names[i];
        struct stat info;
        if (::fstatat(folder.fd(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return 0; // nothing there
        if (i + 1 == names.size() || !S_ISDIR(info.st_mode)) {
            // The entry itself, or a file or a link where a folder belongs: a folder with all it
            // holds, anything else itself; a link is never followed.
            const ContainerPaths::Outcome outcome = ContainerPaths::removeEntryAt(
                folder.fd(), QByteArray(name), QByteArray::fromStdString(reached), ContainerPaths::LinkAtEnd::Remove);
            if (outcome.ok())
                return 0;
            *failedPath = outcome.path.toStdString();
            return outcome.error;
        }
        folder.reset(ContainerPaths::openFolderAt(folder.fd(), name));
        if (!folder.isOpen()) {
            *failedPath = reached;
            return errno;
        }
    }
    return 0;
}
