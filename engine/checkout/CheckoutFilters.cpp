#include "CheckoutFilters.h"

#include "ContainerPaths.h"
#include "FileIo.h"
#include "GitHolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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

const char *const ignoreFileName = ".gitignore";

// The ".gitattributes" files (relative paths) that stand in the working directory in a
// directory of tree where tree has none.
void findUntrackedAttributesFiles(git_repository *repo, const std::string &workdir, const std::string &relative,
                                  const git_tree *tree, std::vector<std::string> *found)
{
    if (!git_tree_entry_byname(tree, attributesFileName)) {
        const std::string path = relative + attributesFileName;
        struct stat info;
        if (::lstat((workdir + path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            found->push_back(path);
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
        findUntrackedAttributesFiles(repo, workdir, directory, subtree, found);
    }
}

// The content of the ".gitignore" that folder (relative: empty or ending in "/") of the working
// directory holds once a checkout of tree has ended, in *content; *exists false when there is
// none. That is tree's own; without one, an untracked file that the checkout leaves where it is
// (the index does not name it: a tracked one goes). A link counts as none, as git reads no
// ignore file of the working directory through a link. False when tree's cannot be read.
bool ignoreFileAfterCheckout(git_repository *repo, const std::string &workdir, const git_tree *tree, git_index *index,
                             const std::string &folder, std::string *content, bool *exists)
{
    *exists = false;
    const std::string path = folder + ignoreFileName;
    git_tree_entry *entry = nullptr;
    const int found = git_tree_entry_bypath(&entry, tree, path.c_str());
    GitTreeEntryPtr entryHolder(entry);
    if (found == 0) {
        const git_filemode_t mode = git_tree_entry_filemode(entry);
        if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE)
            return true;
        git_blob *blob = nullptr;
        if (git_blob_lookup(&blob, repo, git_tree_entry_id(entry)) != 0) {
            git_error_clear();
            return false;
        }
        GitBlobPtr blobHolder(blob);
        content->assign(static_cast<const char *>(git_blob_rawcontent(blob)), size_t(git_blob_rawsize(blob)));
        *exists = true;
        return true;
    }
    git_error_clear();
    if (found != GIT_ENOTFOUND)
        return false;
    size_t position = 0;
    const bool tracked = git_index_find(&position, index, path.c_str()) == 0;
    git_error_clear();
    if (tracked)
        return true;
    int error = 0;
    const ContainerPaths::FolderHandle directory(ContainerPaths::openFolderBelow(workdir, folder, &error));
    if (!directory.isOpen())
        return true;
    // Only a regular file is opened: a pipe would block, a device node may act on being opened.
    // The check after the open catches an entry replaced in between.
    struct stat info;
    if (::fstatat(directory.fd(), ignoreFileName, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return true; // none, a link, or no file
    const int fd = ::openat(directory.fd(), ignoreFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return true; // one that nobody can read
    const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && FileIo::readAll(fd, content);
    ::close(fd);
    *exists = read;
    return true;
}

// A folder of the program's own in the git directory, removed with everything in it when the
// holder goes.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string &gitDirectory) : m_gitDirectory(gitDirectory)
    {
        std::string path = gitDirectory + "vorbixmanager-ignore-XXXXXX";
        if (::mkdtemp(path.data()))
            m_path = path;
    }
    ~ScratchFolder()
    {
        if (!m_path.empty())
            ContainerPaths::removeBelow(QByteArray::fromStdString(m_gitDirectory),
                                        QByteArray::fromStdString(m_path.substr(m_gitDirectory.size())),
                                        ContainerPaths::LinkAtEnd::Remove);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    bool made() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }

private:
    std::string m_gitDirectory;
    std::string m_path;
};

bool writeIgnoreFile(const std::string &scratch, const std::string &folder, const std::string &content)
{
    ContainerPaths::Outcome outcome;
    const ContainerPaths::FolderHandle directory(ContainerPaths::openDirectoryBelow(
        QByteArray::fromStdString(scratch), QByteArray::fromStdString(folder), true, &outcome));
    if (!directory.isOpen())
        return false;
    const int fd = ::openat(directory.fd(), ignoreFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = FileIo::writeAll(fd, content.data(), content.size());
    return ::close(fd) == 0 && written;
}

} // namespace

// The ".gitignore" files the checkout leaves may not be written yet (or not at all): they go
// into a scratch folder, which a second repository object takes as its working directory, and
// libgit2 judges each path as the clean does. What cannot be judged counts as ignored: it
// stays.
std::vector<bool> ignoredAfterCheckout(git_repository *repo, const RepositoryCopyOpener &openCopy,
                                       const std::string &workdir, const git_tree *tree,
                                       const std::vector<std::string> &paths)
{
    std::vector<bool> ignored(paths.size(), true);
    git_index *index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        git_error_clear();
        return ignored;
    }
    GitIndexPtr indexHolder(index);
    const ScratchFolder scratch(git_repository_path(repo));
    if (!scratch.made())
        return ignored;
    // Every folder from the top down to each path's own.
    std::set<std::string> folders;
    for (const std::string &path : paths) {
        folders.insert(std::string());
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash + 1));
    }
    for (const std::string &folder : folders) {
        std::string content;
        bool exists = false;
        if (!ignoreFileAfterCheckout(repo, workdir, tree, index, folder, &content, &exists)
            || (exists && !writeIgnoreFile(scratch.path(), folder, content)))
            return ignored;
    }
    git_repository *rules = nullptr;
    if (openCopy(&rules) != 0) {
        git_error_clear();
        return ignored;
    }
    GitRepositoryPtr rulesHolder(rules);
    if (git_repository_set_workdir(rules, scratch.path().c_str(), 0) != 0) {
        git_error_clear();
        return ignored;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        int isIgnored = 0;
        if (git_ignore_path_is_ignored(&isIgnored, rules, paths[i].c_str()) != 0) {
            git_error_clear();
            continue;
        }
        ignored[i] = isIgnored != 0;
    }
    return ignored;
}

int removeUntrackedAttributesFiles(git_repository *repo, const RepositoryCopyOpener &openCopy,
                                   const std::string &workdir, const git_tree *tree,
                                   std::map<std::string, int> *failures)
{
    std::vector<std::string> found;
    findUntrackedAttributesFiles(repo, workdir, std::string(), tree, &found);
    if (found.empty())
        return 0;
    const std::vector<bool> ignored = ignoredAfterCheckout(repo, openCopy, workdir, tree, found);
    for (size_t i = 0; i < found.size(); ++i) {
        if (ignored[i])
            continue;
        errno = 0;
        const ContainerPaths::Outcome outcome = ContainerPaths::removeBelow(
            QByteArray::fromStdString(workdir), QByteArray::fromStdString(found[i]), ContainerPaths::LinkAtEnd::Remove);
        if (!outcome.ok())
            failures->emplace(found[i], errno);
    }
    return failures->empty() ? 0 : -1;
}

bool isIgnoreFilePath(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, ignoreFileName) == 0;
}

bool ignoreFilesMatchIndex(git_repository *repo, git_index *index)
{
    const char *workdir = git_repository_workdir(repo);
    if (!workdir)
        return true;
    ContainerPaths::ParentFolders folders(workdir);
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry *entry = git_index_get_byindex(index, i);
        if (!isIgnoreFilePath(entry->path))
            continue;
        std::string leaf;
        int error = 0;
        const int folder = folders.open(entry->path, &leaf, &error);
        if (folder < 0)
            return false;
        // Only a regular file is opened (see ignoreFileAfterCheckout).
        struct stat info;
        if (::fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            return false;
        const int fd = ::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        std::string content;
        const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && FileIo::readAll(fd, &content);
        ::close(fd);
        git_oid id;
        if (!read || git_odb_hash(&id, content.data(), content.size(), GIT_OBJECT_BLOB) != 0) {
            git_error_clear();
            return false;
        }
        if (!git_oid_equal(&id, &entry->id))
            return false;
    }
    return true;
}
