#include "WorkdirClean.h"

#include "ContainerPaths.h"
#include "NonFileEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using ContainerPaths::FolderHandle;

namespace {

// Reads a small file named relative to baseFd (or absolute); false when it cannot be read.
bool readSmallFile(int baseFd, const std::string &path, size_t limit, std::string *content)
{
    const int fd = ::openat(baseFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content->assign(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, &(*content)[got], limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0) {
                ::close(fd);
                return false;
            }
            break;
        }
        got += size_t(n);
    }
    ::close(fd);
    content->resize(got);
    return true;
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
    CleanPlan(git_repository *repo, git_index *index, const std::set<std::string> &keptBefore,
              WorkdirCleanResult *result)
        : m_repo(repo), m_index(index), m_keptBefore(keptBefore), m_result(result)
    {
    }

    void addCandidate(int workdirFd, const std::string &path)
    {
        std::vector<std::string> names;
        if (!ContainerPaths::splitRelative(path, &names) || names.empty())
            return;
        FolderHandle parent(::dup(workdirFd));
        for (size_t i = 0; parent.isOpen() && i + 1 < names.size(); ++i)
            parent.reset(ContainerPaths::openFolderAt(parent.fd(), names[i].c_str()));
        if (!parent.isOpen())
            return;
        if (holdsTrackedFiles(m_index, path))
            planTrackedFolder(parent.fd(), names.back().c_str(), path);
        else
            planUntracked(parent.fd(), names.back().c_str(), path);
    }

    const std::vector<Removal> &removals() const { return m_removals; }

private:
    // One untracked entry `name` of the open folder dirFd (relative path `path`), unless it is
    // ignored: a file or a link itself, a folder emptied of what is not ignored. True when the
    // entry stays (ignored, or a folder that keeps something).
    bool planUntracked(int dirFd, const char *name, const std::string &path)
    {
        struct stat info;
        if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        // git's clean does not see a pipe, a socket or a device node beside tracked files.
        if (isSpecialEntry(info.st_mode))
            return true;
        const bool folder = S_ISDIR(info.st_mode);
        const std::string named = folder ? path + '/' : path;
        if (wasKeptBefore(named) || isIgnored(m_repo, named)) {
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
    const std::set<std::string> &m_keptBefore;
    WorkdirCleanResult *m_result;
    std::vector<Removal> m_removals;
};

bool isAtOrBelow(const std::string &path, const std::string &folderOrFile)
{
    const std::string bare = ContainerPaths::withoutTrailingSlash(folderOrFile);
    return path.compare(0, bare.size(), bare) == 0 && (path.size() == bare.size() || path[bare.size()] == '/');
}

} // namespace

bool WorkdirCleanResult::keeps(const std::string &path) const
{
    const std::string bare = ContainerPaths::withoutTrailingSlash(path);
    for (const auto &failure : failures) {
        if (isAtOrBelow(ContainerPaths::withoutTrailingSlash(failure.first), bare))
            return false;
    }
    for (const std::string &entry : kept) {
        if (isAtOrBelow(bare, entry))
            return true;
    }
    return false;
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
                                          const std::vector<std::string> &candidates,
                                          const std::set<std::string> &keptBefore)
{
    WorkdirCleanResult result;
    const char *workdir = git_repository_workdir(repo);
    if (!workdir)
        return result;
    const FolderHandle root(ContainerPaths::openWorkdir(workdir));
    if (!root.isOpen())
        return result;

    // Everything is judged first, while every ".gitignore" is still there.
    CleanPlan plan(repo, index, keptBefore, &result);
    for (const std::string &candidate : candidates) {
        const std::string path = ContainerPaths::withoutTrailingSlash(candidate);
        if (path.empty() || git_index_get_bypath(index, path.c_str(), 0))
            continue;
        plan.addCandidate(root.fd(), path);
    }

    ContainerPaths::ParentFolders folders(workdir);
    for (const Removal &removal : plan.removals()) {
        const bool folder = removal.kind == Removal::Folder;
        if (removal.kind == Removal::Tree) {
            std::string leaf;
            int error = 0;
            const int parent = folders.open(removal.path, &leaf, &error);
            const ContainerPaths::Outcome outcome = parent < 0
                ? ContainerPaths::Outcome{ContainerPaths::Outcome::Failed, QByteArray::fromStdString(removal.path), error}
                : ContainerPaths::removeEntryAt(parent, QByteArray::fromStdString(leaf),
                                                QByteArray::fromStdString(removal.path),
                                                ContainerPaths::LinkAtEnd::Remove);
            if (!outcome.ok())
                result.failures.emplace(outcome.path.toStdString(), outcome.error);
            continue;
        }
        const int error = ContainerPaths::removeSingleEntry(&folders, removal.path, folder);
        // A folder that still holds something is left: what stayed in it says why.
        if (error != 0 && !(folder && (error == ENOTEMPTY || error == EEXIST)))
            result.failures.emplace(folder ? removal.path + '/' : removal.path, error);
        if (error != 0 && folder)
            result.kept.push_back(removal.path + '/');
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
