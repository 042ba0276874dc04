#include "ContainerPaths.h"

#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ContainerPaths {

namespace {

Outcome outcome(Outcome::Status status, const QByteArray &path)
{
    Outcome result;
    result.status = status;
    result.path = path;
    return result;
}

QByteArray joined(const QByteArray &directory, const QByteArray &name)
{
    return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

// The components of a path below the working directory; false for an empty, "." or ".."
// component or a NUL byte. An empty path has no components.
bool splitRelative(const QByteArray &relative, QList<QByteArray> *components)
{
    components->clear();
    QByteArray trimmed = relative;
    while (trimmed.endsWith('/'))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return true;
    if (trimmed.startsWith('/') || trimmed.contains('\0'))
        return false;
    *components = trimmed.split('/');
    for (const QByteArray &component : qAsConst(*components)) {
        if (component.isEmpty() || component == "." || component == "..")
            return false;
    }
    return true;
}

int openWorkdir(const QByteArray &workdir)
{
    if (workdir.isEmpty() || workdir.contains('\0'))
        return -1;
    return ::open(workdir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens the directory name in dirFd without following a link.
int openChild(int dirFd, const QByteArray &name)
{
    return ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isLinkAt(int dirFd, const QByteArray &name)
{
    struct stat info;
    return ::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Walks components [0, count) below the working directory. Returns the last directory's
// descriptor, or -1 with *result set; *missing tells a component that is not there, or is no
// directory, from the other failures.
int walk(const QByteArray &workdir, const QList<QByteArray> &components, int count, bool create, Outcome *result,
         bool *missing)
{
    *missing = false;
    int fd = openWorkdir(workdir);
    if (fd < 0) {
        *result = outcome(Outcome::Failed, workdir);
        return -1;
    }
    QByteArray path = workdir;
    for (int i = 0; i < count; ++i) {
        const QByteArray &name = components.at(i);
        path = joined(path, name);
        if (create && ::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
            ::close(fd);
            *result = outcome(Outcome::Failed, path);
            return -1;
        }
        const int child = openChild(fd, name);
        const int openError = errno;
        if (child < 0) {
            // O_NOFOLLOW on a link gives ELOOP, O_DIRECTORY on one ENOTDIR; the entry itself tells.
            const bool link = isLinkAt(fd, name);
            ::close(fd);
            if (link) {
                *result = outcome(Outcome::Link, path);
            } else {
                *missing = !create && (openError == ENOENT || openError == ENOTDIR);
                *result = outcome(Outcome::Failed, path);
            }
            return -1;
        }
        ::close(fd);
        fd = child;
    }
    return fd;
}

bool removeTreeAt(int dirFd, const QByteArray &name, const QByteArray &path, const struct stat &info, Outcome *result);

bool removeAt(int dirFd, const QByteArray &name, const QByteArray &path, LinkAtEnd atEnd, Outcome *result)
{
    struct stat info;
    if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *result = outcome(Outcome::Failed, path);
        return false;
    }
    if (S_ISLNK(info.st_mode) && atEnd == LinkAtEnd::Refuse) {
        *result = outcome(Outcome::Link, path);
        return false;
    }
    if (S_ISDIR(info.st_mode))
        return removeTreeAt(dirFd, name, path, info, result);
    // A file or a link, which goes itself; a dangling link as well.
    if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    *result = outcome(Outcome::Failed, path);
    return false;
}

bool removeTreeAt(int dirFd, const QByteArray &name, const QByteArray &path, const struct stat &info, Outcome *result)
{
    const int fd = openChild(dirFd, name);
    if (fd < 0) {
        *result = outcome(Outcome::Failed, path);
        return false;
    }
    // Entries of a directory go with the directory's own write bit; give it to the owner.
    if (!(info.st_mode & S_IWUSR))
        ::fchmod(fd, (info.st_mode & 07777) | S_IWUSR);

    QList<QByteArray> names;
    const int listFd = ::dup(fd);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(fd);
        *result = outcome(Outcome::Failed, path);
        return false;
    }
    QList<QByteArray> directories;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat entryInfo;
        const bool isDirectory = ::fstatat(fd, entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(entryInfo.st_mode);
        (isDirectory ? directories : names).append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    // Directories first, then the other entries, each group by name: a failure stops the walk at
    // a predictable entry, and the entries before it are the ones that are gone.
    std::sort(directories.begin(), directories.end());
    std::sort(names.begin(), names.end());
    names = directories + names;

    for (const QByteArray &entryName : qAsConst(names)) {
        // Inside the tree every link goes itself; none is followed.
        if (!removeAt(fd, entryName, joined(path, entryName), LinkAtEnd::Remove, result)) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    *result = outcome(Outcome::Failed, path);
    return false;
}

} // namespace

Outcome removeEntryAt(int dirFd, const QByteArray &name, const QByteArray &path, LinkAtEnd atEnd)
{
    Outcome result;
    removeAt(dirFd, name, path, atEnd, &result);
    return result;
}

Outcome removeBelow(const QByteArray &workdir, const QByteArray &relative, LinkAtEnd atEnd)
{
    QList<QByteArray> components;
    if (!splitRelative(relative, &components) || components.isEmpty())
        return outcome(Outcome::Failed, joined(workdir, relative));
    Outcome result;
    bool missing = false;
    const int parent = walk(workdir, components, components.size() - 1, false, &result, &missing);
    if (parent < 0)
        return missing ? Outcome() : result;
    QByteArray path = workdir;
    for (const QByteArray &component : qAsConst(components))
        path = joined(path, component);
    removeAt(parent, components.last(), path, atEnd, &result);
    ::close(parent);
    return result;
}

Outcome makeDirectoriesBelow(const QByteArray &workdir, const QByteArray &relative)
{
    Outcome result;
    const int fd = openDirectoryBelow(workdir, relative, true, &result);
    if (fd >= 0)
        ::close(fd);
    return result;
}

int openDirectoryBelow(const QByteArray &workdir, const QByteArray &relative, bool create, Outcome *result)
{
    *result = Outcome();
    QList<QByteArray> components;
    if (!splitRelative(relative, &components)) {
        *result = outcome(Outcome::Failed, joined(workdir, relative));
        return -1;
    }
    bool missing = false;
    return walk(workdir, components, components.size(), create, result, &missing);
}

} // namespace ContainerPaths
