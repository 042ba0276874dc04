/*
 * Descends from the working directory one name at a time, then removes, creates or inspects the
 * last entry relative to the folder reached. splitRelative first turns a path into plain names;
 * walk and openFolderBelow then hold only the current folder open, while ParentFolders::open keeps
 * the whole chain for the next path. Removal alternates between removeAt, which decides by the
 * entry's type, and removeTreeAt, which hands each entry of a folder back to removeAt. The
 * functions that take QByteArray paths report an Outcome, those that take std::string mostly an
 * errno value.
 */
#include "ContainerPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ContainerPaths {

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    // release() leaves other at -1, so its destructor closes nothing and the descriptor keeps a
    // single owner.
    if (this != &other)
        reset(other.release());
    return *this;
}

void FolderHandle::reset(int fd)
{
    // An argument opened relative to m_fd, as walk and openFolderBelow pass, exists before this
    // runs, so the old folder may close here. Passing the descriptor already held would close it
    // and keep its dead number.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int FolderHandle::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::string withoutTrailingSlash(std::string path)
{
    // A path of slashes alone ends up empty.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

bool isAtOrBelow(const std::string &path, const std::string &entry)
{
    const std::string bare = withoutTrailingSlash(path);
    const std::string top = withoutTrailingSlash(entry);
    // "a/bc" starts with "a/b" too, but the character after the prefix, bare[3], is "c" and not
    // "/", so it is not below; for "a/b/c" it is "/". A bare shorter than top already fails the
    // compare, so the index stays in range.
    return bare.compare(0, top.size(), top) == 0 && (bare.size() == top.size() || bare[top.size()] == '/');
}

bool splitRelative(const std::string &relative, std::vector<std::string> *names)
{
    names->clear();
    const std::string trimmed = withoutTrailingSlash(relative);
    if (trimmed.empty())
        return true;
    // The names are later passed on as C strings, which a NUL would cut short: the name opened
    // would not be the name checked.
    if (trimmed.front() == '/' || trimmed.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (true) {
        const size_t slash = trimmed.find('/', start);
        const size_t end = slash == std::string::npos ? trimmed.size() : slash;
        // In "a//b" the first name is "a" and start becomes 2, where the next slash already
        // stands; the name is then empty and the whole path is refused.
        const std::string name = trimmed.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") {
            names->clear();
            return false;
        }
        names->push_back(name);
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

int openFolderAt(int dirFd, const char *name)
{
    // O_NOFOLLOW guards only the last component of what it is given, so name must be a single name
    // without "/".
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openWorkdir(const std::string &workdir)
{
    if (workdir.empty() || workdir.find('\0') != std::string::npos) {
        // Set by hand, since callers read errno after any -1 from here.
        errno = EINVAL;
        return -1;
    }
    return ::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int openFolderBelow(const std::string &workdir, const std::string &relative, int *error)
{
    std::vector<std::string> names;
    if (!splitRelative(relative, &names)) {
        *error = EINVAL;
        return -1;
    }
    FolderHandle folder(openWorkdir(workdir));
    // A failed open stores -1 in folder, which ends the loop. With no names the working
    // directory's own descriptor is returned.
    for (size_t i = 0; folder.isOpen() && i < names.size(); ++i)
        folder.reset(openFolderAt(folder.fd(), names[i].c_str()));
    *error = folder.isOpen() ? 0 : errno;
    return folder.release();
}

std::vector<std::string> namesIn(int dirFd)
{
    std::vector<std::string> names;
    // The stream takes a descriptor of its own, so the caller's keeps its position and stays open.
    const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return names;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR *stream = ::fdopendir(own);
    if (!stream) {
        ::close(own);
        return names;
    }
    // Names are copied because the next readdir may overwrite the entry. They come in the system's
    // order, so a caller that needs a fixed one sorts them.
    while (const dirent *item = ::readdir(stream)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        names.emplace_back(item->d_name);
    }
    ::closedir(stream);
    return names;
}

int ParentFolders::open(const std::string &relative, std::string *leaf, int *error)
{
    std::vector<std::string> names;
    // An empty path is valid for splitRelative but has no last name to return as leaf, so it is
    // refused here.
    if (!splitRelative(relative, &names) || names.empty()) {
        *error = EINVAL;
        return -1;
    }
    *leaf = names.back();
    names.pop_back();
    size_t common = 0;
    if (m_chain.empty()) {
        FolderHandle root(openWorkdir(m_workdir));
        if (!root.isOpen()) {
            *error = errno;
            return -1;
        }
        m_chain.push_back(std::move(root));
        m_names.clear();
    } else {
        while (common < m_names.size() && common < names.size() && m_names[common] == names[common])
            ++common;
    }
    // m_chain always has one element more than m_names, the working directory. After "a/b/x" it
    // holds the working directory, a and b; for "a/c/y" common is 1, so both shrink to the working
    // directory and a, b is closed, and only c is opened below.
    m_chain.resize(common + 1);
    m_names.resize(common);
    for (size_t i = common; i < names.size(); ++i) {
        FolderHandle next(openFolderAt(m_chain.back().fd(), names[i].c_str()));
        if (!next.isOpen()) {
            *error = errno;
            return -1;
        }
        // Both lists grow together, so when a later name fails to open, what is kept still matches
        // and the next call can build on it.
        m_chain.push_back(std::move(next));
        m_names.push_back(names[i]);
    }
    *error = 0;
    return m_chain.back().fd();
}

void ParentFolders::forget()
{
    // This closes the descriptors, so one returned by an earlier open() must not be used
    // afterwards.
    m_chain.clear();
    m_names.clear();
}

int entryInfo(ParentFolders *folders, const std::string &relative, struct stat *info)
{
    std::string leaf;
    int error = 0;
    const int parent = folders->open(relative, &leaf, &error);
    if (parent < 0)
        return error;
    return ::fstatat(parent, leaf.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int removeSingleEntry(ParentFolders *folders, const std::string &relative, bool directory)
{
    std::string leaf;
    int error = 0;
    const int parent = folders->open(relative, &leaf, &error);
    if (parent < 0)
        return error == ENOENT || error == ENOTDIR ? 0 : error; // nothing there to remove
    // ENOENT means the entry went in the meantime, which is the result asked for.
    if (::unlinkat(parent, leaf.c_str(), directory ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

namespace {

Outcome outcome(Outcome::Status status, const QByteArray &path, int error = 0)
{
    Outcome result;
    result.status = status;
    result.path = path;
    result.error = error;
    return result;
}

QByteArray joined(const QByteArray &directory, const QByteArray &name)
{
    // A working directory given as "/w/" yields "/w/a", not "/w//a".
    return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

bool isLinkAt(int dirFd, const char *name)
{
    struct stat info;
    return ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Walks names [0, count) below the working directory. Returns the last directory's descriptor,
// or -1 with *result set; *missing tells a component that is not there, or is no directory,
// from the other failures.
int walk(const QByteArray &workdir, const std::vector<std::string> &names, size_t count, bool create,
         Outcome *result, bool *missing)
{
    *missing = false;
    FolderHandle folder(openWorkdir(workdir.toStdString()));
    if (!folder.isOpen()) {
        *result = outcome(Outcome::Failed, workdir, errno);
        return -1;
    }
    QByteArray path = workdir;
    for (size_t i = 0; i < count; ++i) {
        const char *name = names[i].c_str();
        path = joined(path, QByteArray(name));
        // EEXIST is accepted whatever stands there; the open below then settles whether it is a
        // real folder, a link or a file.
        if (create && ::mkdirat(folder.fd(), name, 0777) != 0 && errno != EEXIST) {
            *result = outcome(Outcome::Failed, path, errno);
            return -1;
        }
        const int child = openFolderAt(folder.fd(), name);
        // Saved at once, since the fstatat in isLinkAt may overwrite errno.
        const int openError = errno;
        if (child < 0) {
            // O_NOFOLLOW on a link gives ELOOP, O_DIRECTORY on one ENOTDIR; the entry itself tells.
            if (isLinkAt(folder.fd(), name)) {
                *result = outcome(Outcome::Link, path);
            } else {
                *missing = !create && (openError == ENOENT || openError == ENOTDIR);
                *result = outcome(Outcome::Failed, path, openError);
            }
            return -1;
        }
        folder.reset(child);
    }
    return folder.release();
}

bool removeTreeAt(int dirFd, const QByteArray &name, const QByteArray &path, const struct stat &info, Outcome *result);

bool removeAt(int dirFd, const QByteArray &name, const QByteArray &path, LinkAtEnd atEnd, Outcome *result,
              FolderAtEnd folderAtEnd = FolderAtEnd::RemoveTree)
{
    struct stat info;
    // The type is read from the entry itself, not from a link's target. On success *result is left
    // untouched, so callers pass in a fresh Outcome, which already says Done.
    if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *result = outcome(Outcome::Failed, path, errno);
        return false;
    }
    if (S_ISLNK(info.st_mode) && atEnd == LinkAtEnd::Refuse) {
        *result = outcome(Outcome::Link, path);
        return false;
    }
    if (S_ISDIR(info.st_mode))
        return folderAtEnd == FolderAtEnd::Keep || removeTreeAt(dirFd, name, path, info, result);
    // A file or a link, which goes itself; a dangling link as well.
    if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    *result = outcome(Outcome::Failed, path, errno);
    return false;
}

bool removeTreeAt(int dirFd, const QByteArray &name, const QByteArray &path, const struct stat &info, Outcome *result)
{
    // If the folder was replaced by a link since its fstatat, this open fails instead of following
    // it.
    const FolderHandle folder(openFolderAt(dirFd, name.constData()));
    if (!folder.isOpen()) {
        *result = outcome(Outcome::Failed, path, errno);
        return false;
    }
    // Entries of a directory go with the directory's own write bit; give it to the owner.
    if (!(info.st_mode & S_IWUSR))
        ::fchmod(folder.fd(), (info.st_mode & 07777) | S_IWUSR);

    std::vector<std::string> directories;
    std::vector<std::string> others;
    for (std::string &entry : namesIn(folder.fd())) {
        struct stat entryInfo;
        // An entry whose fstatat fails lands among the others; removeAt examines it again and
        // reports the error if it persists.
        const bool isDirectory = ::fstatat(folder.fd(), entry.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(entryInfo.st_mode);
        (isDirectory ? directories : others).push_back(std::move(entry));
    }
    // Directories first, then the other entries, each group by name: a failure stops the walk at
    // a predictable entry, and the entries before it are the ones that are gone.
    std::sort(directories.begin(), directories.end());
    std::sort(others.begin(), others.end());
    directories.insert(directories.end(), others.begin(), others.end());

    for (const std::string &entry : directories) {
        const QByteArray entryName = QByteArray::fromStdString(entry);
        // Inside the tree every link goes itself; none is followed.
        if (!removeAt(folder.fd(), entryName, joined(path, entryName), LinkAtEnd::Remove, result))
            return false;
    }
    // The folder must be empty by now; an entry added during the walk makes this fail and the
    // folder itself is named.
    if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    *result = outcome(Outcome::Failed, path, errno);
    return false;
}

} // namespace

Outcome removeEntryAt(int dirFd, const QByteArray &name, const QByteArray &path, LinkAtEnd atEnd,
                      FolderAtEnd folderAtEnd)
{
    Outcome result;
    removeAt(dirFd, name, path, atEnd, &result, folderAtEnd);
    return result;
}

Outcome removeBelow(const QByteArray &workdir, const QByteArray &relative, LinkAtEnd atEnd)
{
    std::vector<std::string> names;
    // A path without names would mean the working directory itself, which is never removed here.
    if (!splitRelative(relative.toStdString(), &names) || names.empty())
        return outcome(Outcome::Failed, joined(workdir, relative));
    Outcome result;
    bool missing = false;
    // Stops one name short, so the last entry is judged by removeAt and may be a link or a file.
    const FolderHandle parent(walk(workdir, names, names.size() - 1, false, &result, &missing));
    if (!parent.isOpen())
        return missing ? Outcome() : result;
    QByteArray path = workdir;
    for (const std::string &name : names)
        path = joined(path, QByteArray::fromStdString(name));
    removeAt(parent.fd(), QByteArray::fromStdString(names.back()), path, atEnd, &result);
    return result;
}

Outcome makeDirectoriesBelow(const QByteArray &workdir, const QByteArray &relative)
{
    Outcome result;
    // Opening the last folder is what detects a link or file in its place; the handle closes it
    // again and only the outcome is kept.
    const FolderHandle folder(openDirectoryBelow(workdir, relative, true, &result));
    return result;
}

int openDirectoryBelow(const QByteArray &workdir, const QByteArray &relative, bool create, Outcome *result)
{
    *result = Outcome();
    std::vector<std::string> names;
    if (!splitRelative(relative.toStdString(), &names)) {
        *result = outcome(Outcome::Failed, joined(workdir, relative));
        return -1;
    }
    // Not passed on: unlike in removeBelow, a missing folder is a failure here.
    bool missing = false;
    return walk(workdir, names, names.size(), create, result, &missing);
}

} // namespace ContainerPaths
