#include "FolderNesting.h"

#include "ContainerPaths.h"
#include "GitHolders.h"
#include "LogText.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace FolderNesting {

namespace {

// Depth-first search below the open folder dirFd (path relative: empty or ending in "/", with
// level names) for a folder of tooDeepLevel names; searchIgnored: also into ignored folders.
bool findTooDeep(git_repository *repo, int dirFd, const std::string &relative, size_t level, bool searchIgnored,
                 std::string *found)
{
    std::vector<std::string> names = ContainerPaths::namesIn(dirFd);
    // git's order: a folder sorts as its name followed by "/".
    std::vector<std::string> folders;
    for (std::string &name : names) {
        struct stat info;
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)
            && !(level == 0 && name == ".git"))
            folders.push_back(name + '/');
    }
    std::sort(folders.begin(), folders.end());
    for (const std::string &folder : folders) {
        const std::string path = relative + folder;
        if (!searchIgnored) {
            int ignored = 0;
            if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) != 0)
                ignored = 0; // judged as not ignored: the search looks into it
            if (ignored)
                continue;
        }
        if (level + 1 == tooDeepLevel) {
            *found = ContainerPaths::withoutTrailingSlash(path);
            return true;
        }
        const ContainerPaths::FolderHandle child(
            ContainerPaths::openFolderAt(dirFd, ContainerPaths::withoutTrailingSlash(folder).c_str()));
        if (child.isOpen() && findTooDeep(repo, child.fd(), path, level + 1, searchIgnored, found))
            return true;
    }
    return false;
}

} // namespace

bool isTooDeepText(const QString &gitText)
{
    return gitText.contains(QLatin1String("directory nesting too deep"));
}

std::string firstTooDeepFolder(git_repository *repo, const std::string &workdir)
{
    // The search asks libgit2 about ignore rules, which may replace its last error: it is put
    // back afterwards.
    const git_error *last = git_error_last();
    const bool hadError = last != nullptr;
    const int errorClass = last ? last->klass : GIT_ERROR_NONE;
    const QByteArray errorText = gitLastErrorBytes();
    std::string found;
    const ContainerPaths::FolderHandle root(ContainerPaths::openWorkdir(workdir));
    if (root.isOpen() && !findTooDeep(repo, root.fd(), std::string(), 0, false, &found))
        findTooDeep(repo, root.fd(), std::string(), 0, true, &found);
    if (hadError)
        git_error_set_str(errorClass, errorText.constData());
    else
        git_error_clear();
    return found;
}

QString tooDeepFolderText(const std::string &folder)
{
    return QStringLiteral("the folder %1 is nested %2 levels deep, and libgit2 reads no folder that deep")
        .arg(escapeLogText(QString::fromStdString(folder)))
        .arg(tooDeepLevel);
}

} // namespace FolderNesting
