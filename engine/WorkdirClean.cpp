#include "WorkdirClean.h"

#include "ContainerPaths.h"
#include "SpecialEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string withoutTrailingSlash(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

std::vector<std::string> pathNames(const std::string &path)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            names.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return names;
}

int openFolderAt(int dirfd, const char *name)
{
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open folder, "." and ".." left out; the descriptor stays open.
std::vector<std::string> namesIn(int fd)
{
    std::vector<std::string> names;
    const int own = ::dup(fd);
    if (own < 0)
        return names;
    DIR *stream = ::fdopendir(own);
    if (!stream) {
        ::close(own);
        return names;
    }
    while (const struct dirent *item = ::readdir(stream)) {
        const char *name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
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

// Empties the untracked, not ignored folder `name` in dirfd (relative path `path`) of what is not
// ignored, and removes it when it is empty then.
void cleanFolderAt(git_repository *repo, int dirfd, const char *name, const std::string &path)
{
    const int fd = openFolderAt(dirfd, name);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstatat(fd, ".git", &info, AT_SYMLINK_NOFOLLOW) == 0) {
        ::close(fd); // another repository
        return;
    }
    for (const std::string &child : namesIn(fd)) {
        const std::string childPath = path + '/' + child;
        if (::fstatat(fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || isSpecialEntry(info.st_mode))
            continue;
        const bool folder = S_ISDIR(info.st_mode);
        if (isIgnored(repo, folder ? childPath + '/' : childPath))
            continue;
        if (folder)
            cleanFolderAt(repo, fd, child.c_str(), childPath);
        else
            (void)::unlinkat(fd, child.c_str(), 0);
    }
    // git does not see pipes, sockets and device nodes: a folder that holds nothing else goes
    // with them, whether they are ignored or not, and one that keeps something keeps them.
    (void)::lseek(fd, 0, SEEK_SET); // the listing above read the folder to its end
    const std::vector<std::string> left = namesIn(fd);
    bool onlySpecial = true;
    for (size_t i = 0; onlySpecial && i < left.size(); ++i)
        onlySpecial = ::fstatat(fd, left[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && isSpecialEntry(info.st_mode);
    for (size_t i = 0; onlySpecial && i < left.size(); ++i)
        (void)::unlinkat(fd, left[i].c_str(), 0);
    ::close(fd);
    (void)::unlinkat(dirfd, name, AT_REMOVEDIR); // fails while something is left, as it should
}

// Opens the folder that holds the last name of path, each step without following a link; -1
// when a step is missing or no real folder. *leaf receives the last name.
int openParentFolder(const std::string &workdir, const std::string &path, std::string *leaf)
{
    const std::vector<std::string> names = pathNames(path);
    if (names.empty())
        return -1;
    int fd = ::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i + 1 < names.size(); ++i) {
        const int next = openFolderAt(fd, names[i].c_str());
        ::close(fd);
        fd = next;
    }
    *leaf = names.back();
    return fd;
}

bool holdsTrackedFiles(git_index *index, const std::string &path)
{
    size_t position = 0;
    const bool holds = git_index_find_prefix(&position, index, (path + '/').c_str()) == 0;
    git_error_clear();
    return holds;
}

// Removes one untracked entry `name` of the open folder dirfd (relative path `path`) unless it
// is ignored: a file or a link itself, a folder emptied of what is not ignored.
void removeUntrackedAt(git_repository *repo, int dirfd, const char *name, const std::string &path)
{
    struct stat info;
    if (::fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || isSpecialEntry(info.st_mode))
        return; // git's clean does not see a pipe, a socket or a device node beside tracked files
    const bool folder = S_ISDIR(info.st_mode);
    if (isIgnored(repo, folder ? path + '/' : path))
        return;
    if (folder)
        cleanFolderAt(repo, dirfd, name, path);
    else
        (void)::unlinkat(dirfd, name, 0);
}

// Removes the untracked entries inside the folder `name` of dirfd (relative path `path`), which
// holds tracked files: a status names such a folder in place of paths below it that it cannot
// hand to libgit2 one by one. Tracked files and the folders that hold them stay.
void cleanTrackedFolderAt(git_repository *repo, git_index *index, int dirfd, const char *name,
                          const std::string &path)
{
    const int fd = openFolderAt(dirfd, name);
    if (fd < 0)
        return;
    for (const std::string &child : namesIn(fd)) {
        const std::string childPath = path + '/' + child;
        if (git_index_get_bypath(index, childPath.c_str(), 0))
            continue;
        if (holdsTrackedFiles(index, childPath))
            cleanTrackedFolderAt(repo, index, fd, child.c_str(), childPath);
        else
            removeUntrackedAt(repo, fd, child.c_str(), childPath);
    }
    ::close(fd);
}

} // namespace

void removeUntrackedEntries(git_repository *repo, git_index *index, const std::vector<std::string> &candidates)
{
    const char *workdir = git_repository_workdir(repo);
    if (!workdir)
        return;
    for (const std::string &candidate : candidates) {
        const std::string path = withoutTrailingSlash(candidate);
        if (path.empty() || git_index_get_bypath(index, path.c_str(), 0))
            continue;
        std::string leaf;
        const int parent = openParentFolder(workdir, path, &leaf);
        if (parent < 0)
            continue;
        if (holdsTrackedFiles(index, path))
            cleanTrackedFolderAt(repo, index, parent, leaf.c_str(), path);
        else
            removeUntrackedAt(repo, parent, leaf.c_str(), path);
        ::close(parent);
    }
}

void removeWorkingEntry(const std::string &workdir, const std::string &path)
{
    const std::vector<std::string> names = pathNames(path);
    int fd = ::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i < names.size(); ++i) {
        const char *name = names[i].c_str();
        struct stat info;
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            break; // nothing there
        if (i + 1 == names.size()) {
            // A folder with all it holds, anything else itself; a link is never followed.
            (void)ContainerPaths::removeEntryAt(fd, QByteArray(name), QByteArray::fromStdString(workdir + path),
                                                ContainerPaths::LinkAtEnd::Remove);
            break;
        }
        if (!S_ISDIR(info.st_mode)) {
            (void)::unlinkat(fd, name, 0); // a file or a link where a folder belongs
            break;
        }
        const int next = openFolderAt(fd, name);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0)
        ::close(fd);
}
