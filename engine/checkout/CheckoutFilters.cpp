#include "CheckoutFilters.h"

#include "ContainerPaths.h"
#include "GitHolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

const char *const attributesFileName = ".gitattributes";

bool pathExists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// True when some directory of tree (at any depth) holds ".gitattributes"; also true when a
// subtree cannot be read, so that nothing is skipped on a guess.
bool treeHasAttributesFile(git_repository *repo, const git_tree *tree)
{
    if (git_tree_entry_byname(tree, attributesFileName))
        return true;
    const size_t count = git_tree_entrycount(tree);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry *entry = git_tree_entry_byindex(tree, i);
        if (git_tree_entry_type(entry) != GIT_OBJECT_TREE)
            continue;
        git_tree *subtree = nullptr;
        if (git_tree_lookup(&subtree, repo, git_tree_entry_id(entry)) != 0) {
            git_error_clear();
            return true;
        }
        GitTreePtr holder(subtree);
        if (treeHasAttributesFile(repo, subtree))
            return true;
    }
    return false;
}

bool indexHasAttributesFile(git_index *index)
{
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const char *path = git_index_get_byindex(index, i)->path;
        const char *slash = std::strrchr(path, '/');
        if (std::strcmp(slash ? slash + 1 : path, attributesFileName) == 0)
            return true;
    }
    return false;
}

// True when one of the directories of libgit2's search path for the configuration level holds
// fileName (or the path cannot be read).
bool searchPathHasFile(git_config_level_t level, const char *fileName)
{
    GitBufHolder paths;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &paths.buf) != 0) {
        git_error_clear();
        return true;
    }
    const std::string list(paths.buf.ptr ? paths.buf.ptr : "", paths.buf.size);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(GIT_PATH_LIST_SEPARATOR, start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start && pathExists(list.substr(start, end - start) + '/' + fileName))
            return true;
        start = end + 1;
    }
    return false;
}

bool configurationAllowsPassThrough(git_repository *repo)
{
    git_config *config = nullptr;
    if (git_repository_config_snapshot(&config, repo) != 0) {
        git_error_clear();
        return false;
    }
    GitConfigPtr holder(config);
    int autocrlf = 0;
    const int read = git_config_get_bool(&autocrlf, config, "core.autocrlf");
    if (read == GIT_ENOTFOUND)
        autocrlf = 0;
    else if (read != 0) {
        git_error_clear();
        return false; // "input" or anything else that is no plain false
    }
    if (autocrlf)
        return false;
    git_config_entry *entry = nullptr;
    const int attributesFile = git_config_get_entry(&entry, config, "core.attributesFile");
    git_config_entry_free(entry);
    if (attributesFile != GIT_ENOTFOUND) {
        git_error_clear();
        return false;
    }
    git_error_clear();
    return true;
}

} // namespace

bool checkoutFiltersAreNoOps(git_repository *repo, const git_tree *target, git_index *index, bool sawAttributesFile)
{
    if (sawAttributesFile || !configurationAllowsPassThrough(repo))
        return false;
    GitBufHolder info;
    if (git_repository_item_path(&info.buf, repo, GIT_REPOSITORY_ITEM_INFO) != 0) {
        git_error_clear();
        return false;
    }
    std::string infoDirectory(info.buf.ptr);
    if (infoDirectory.empty() || infoDirectory.back() != '/')
        infoDirectory += '/';
    if (pathExists(infoDirectory + "attributes"))
        return false;
    if (searchPathHasFile(GIT_CONFIG_LEVEL_XDG, "attributes") || searchPathHasFile(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes"))
        return false;
    return !indexHasAttributesFile(index) && !treeHasAttributesFile(repo, target);
}

namespace {

int removeUntrackedAttributesFilesBelow(git_repository *repo, const std::string &workdir, const std::string &relative,
                                        const git_tree *tree, std::string *failedPath, int *failedErrno)
{
    if (!git_tree_entry_byname(tree, attributesFileName)) {
        const std::string path = relative + attributesFileName;
        struct stat info;
        if (::lstat((workdir + path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            int ignored = 0;
            if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) != 0) {
                git_error_clear();
                ignored = 0;
            }
            if (!ignored) {
                errno = 0;
                const ContainerPaths::Outcome outcome = ContainerPaths::removeBelow(
                    QByteArray::fromStdString(workdir), QByteArray::fromStdString(path), ContainerPaths::LinkAtEnd::Remove);
                if (!outcome.ok()) {
                    *failedErrno = errno;
                    *failedPath = outcome.path.toStdString();
                    return -1;
                }
            }
        }
    }
    const size_t count = git_tree_entrycount(tree);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry *entry = git_tree_entry_byindex(tree, i);
        if (git_tree_entry_type(entry) != GIT_OBJECT_TREE)
            continue;
        const std::string directory = relative + git_tree_entry_name(entry) + '/';
        struct stat info;
        if (::lstat((workdir + directory).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue; // the checkout makes it: nothing stands in it yet
        git_tree *subtree = nullptr;
        if (git_tree_lookup(&subtree, repo, git_tree_entry_id(entry)) != 0) {
            git_error_clear(); // the checkout reports a tree it cannot read
            continue;
        }
        GitTreePtr holder(subtree);
        if (removeUntrackedAttributesFilesBelow(repo, workdir, directory, subtree, failedPath, failedErrno) != 0)
            return -1;
    }
    return 0;
}

} // namespace

int removeUntrackedAttributesFiles(git_repository *repo, const std::string &workdir, const git_tree *tree,
                                   std::string *failedPath, int *failedErrno)
{
    return removeUntrackedAttributesFilesBelow(repo, workdir, std::string(), tree, failedPath, failedErrno);
}
