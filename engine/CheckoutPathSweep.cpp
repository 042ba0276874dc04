#include "CheckoutPathSweep.h"

#include "GitHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Closes a directory descriptor when the scope ends.
class DirectoryHandle
{
public:
    explicit DirectoryHandle(int fd) : m_fd(fd) {}
    ~DirectoryHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryHandle(const DirectoryHandle &) = delete;
    DirectoryHandle &operator=(const DirectoryHandle &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

int openDirectoryAt(int parentFd, const char *name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    // A directory that may be entered but not listed: its entries are still looked at by name.
    return ::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isWrittenAsFile(const git_tree_entry *entry)
{
    const git_filemode_t mode = git_tree_entry_filemode(entry);
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

unsigned char directoryEntryTypeOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return DT_LNK;
    if (S_ISDIR(mode))
        return DT_DIR;
    if (S_ISREG(mode))
        return DT_REG;
    return DT_UNKNOWN;
}

} // namespace

CheckoutPathSweep::CheckoutPathSweep(git_repository *repo, std::string workdir)
    : m_repo(repo), m_workdir(std::move(workdir))
{
}

int CheckoutPathSweep::run(const git_tree *tree)
{
    DirectoryHandle root(::open(m_workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd() < 0) {
        failedErrno = errno;
        failedPath = m_workdir;
        return -1;
    }
    return sweepDirectory(root.fd(), std::string(), tree);
}

int CheckoutPathSweep::sweepDirectory(int directoryFd, const std::string &relative, const git_tree *tree)
{
    // The stream reads a duplicate of the descriptor, which stays usable for the *at() calls.
    // A descriptor opened only as a path cannot be read.
    DIR *stream = nullptr;
    const int flags = ::fcntl(directoryFd, F_GETFL);
    if (flags >= 0 && !(flags & O_PATH)) {
        const int copy = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) {
            stream = ::fdopendir(copy);
            if (!stream)
                ::close(copy);
        }
    }
    if (!stream) {
        // A directory that may be entered but not listed: look at the tree's names one by one.
        return sweepTreeEntriesOneByOne(directoryFd, relative, tree);
    }
    struct StreamCloser {
        DIR *stream;
        ~StreamCloser() { ::closedir(stream); }
    } closer{stream};

    errno = 0;
    while (const struct dirent *item = ::readdir(stream)) {
        const char *name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (std::strcmp(name, ".gitattributes") == 0)
            sawAttributesFile = true;
        const git_tree_entry *entry = git_tree_entry_byname(tree, name);
        if (!entry)
            continue; // not in the tree: the checkout removes or keeps it without writing there
        const int error = sweepDirectoryEntry(directoryFd, relative, entry, item->d_type);
        if (error != 0)
            return error;
        errno = 0;
    }
    if (errno != 0) {
        failedErrno = errno;
        failedPath = m_workdir + relative;
        return -1;
    }
    return 0;
}

int CheckoutPathSweep::sweepTreeEntriesOneByOne(int directoryFd, const std::string &relative, const git_tree *tree)
{
    struct stat attributes;
    if (::fstatat(directoryFd, ".gitattributes", &attributes, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        sawAttributesFile = true;
    const size_t count = git_tree_entrycount(tree);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry *entry = git_tree_entry_byindex(tree, i);
        struct stat info;
        if (::fstatat(directoryFd, git_tree_entry_name(entry), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // nothing there
        const int error = sweepDirectoryEntry(directoryFd, relative, entry, directoryEntryTypeOf(info.st_mode));
        if (error != 0)
            return error;
    }
    return 0;
}

int CheckoutPathSweep::sweepDirectoryEntry(int directoryFd, const std::string &relative, const git_tree_entry *entry,
                                           unsigned char type)
{
    const git_object_t entryType = git_tree_entry_type(entry);
    if (entryType != GIT_OBJECT_BLOB && entryType != GIT_OBJECT_TREE)
        return 0; // a submodule: nothing of it is written
    const char *name = git_tree_entry_name(entry);
    if (type == DT_UNKNOWN) {
        struct stat info;
        if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return 0;
        type = directoryEntryTypeOf(info.st_mode);
    }

    if (type == DT_LNK)
        return removeEntry(directoryFd, relative, name, true);

    if (type == DT_REG && isWrittenAsFile(entry)) {
        if (::faccessat(directoryFd, name, R_OK, AT_EACCESS) != 0 && errno == EACCES)
            return removeEntry(directoryFd, relative, name, false);
        return 0;
    }

    if (type == DT_DIR && entryType == GIT_OBJECT_TREE) {
        git_tree *subtree = nullptr;
        const int error = git_tree_lookup(&subtree, m_repo, git_tree_entry_id(entry));
        if (error != 0)
            return error;
        GitTreePtr subtreeHolder(subtree);
        DirectoryHandle directory(openDirectoryAt(directoryFd, name));
        if (directory.fd() < 0) {
            if (errno == ELOOP || errno == ENOTDIR) // replaced by a link meanwhile
                return removeEntry(directoryFd, relative, name, true);
            return 0; // cannot be entered: the checkout reports what it cannot write there
        }
        return sweepDirectory(directory.fd(), relative + name + '/', subtree);
    }
    // A file where the tree has a directory or the other way round: the checkout replaces it.
    return 0;
}

int CheckoutPathSweep::removeEntry(int directoryFd, const std::string &relative, const char *name, bool isLink)
{
    if (::unlinkat(directoryFd, name, 0) == 0 || errno == ENOENT)
        return 0;
    failedErrno = errno;
    failedPath = m_workdir + relative + name;
    failedEntryWasLink = isLink;
    return -1;
}
