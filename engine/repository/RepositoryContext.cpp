#include "RepositoryContext.h"

#include "WorkingTreeEncodingFilter.h"

#include "ContainerPaths.h"
#include "GitHolders.h"
#include "IndexTreeComparison.h"
#include "NonFileEntries.h"
#include "StatusInParallel.h"

#include <git2/sys/repository.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

const char *const containerIgnoreRules = "/vorbixmanager.exe\n.vorbixmanager/\n/config/\n/vorbixmanager";

int addContainerIgnoreRules(git_repository *repo)
{
    return git_ignore_add_rule(repo, containerIgnoreRules);
}

bool isContainerWorkdir(const QString &workdir)
{
    return QDir(workdir + QStringLiteral("/defaultconfig")).exists()
        || QFileInfo(workdir + QStringLiteral("/.git/devstamp")).isFile();
}

const char *const instanceLockFileName = "vorbixmanager.lock";

namespace {

// Opening, first half: the repository object found from startPath, nothing written yet.
int openRepositoryObject(RepositoryContext *ctx, const char *startPath)
{
    if (!ctx)
        return GIT_ERROR;
    // Counted by libgit2; closeRepository gives it back once a repository was opened.
    const int initResult = git_libgit2_init();
    if (initResult < 0)
        return initResult;
    // libgit2 forgets registered filters when its last user shuts it down.
    if (const int error = registerWorkingTreeEncodingFilter(); error != 0)
        return error;
    ctx->config = nullptr;
    ctx->statusList = nullptr;
    ctx->newCount = ctx->indexCount = ctx->modifiedCount = ctx->deletedCount = -1;

    GitBufHolder path;
    const int error = git_repository_discover(&path.buf, startPath, 0, nullptr);
    if (error != 0)
        return error;
    return git_repository_open(&ctx->repo, path.buf.ptr);
}

// The repository's own configuration (its local level), without the user's and the system's.
int openLocalConfiguration(git_repository *repo, git_config **local)
{
    *local = nullptr;
    git_config *fullConfig = nullptr;
    int error = git_repository_config(&fullConfig, repo);
    if (error != 0)
        return error;
    GitConfigPtr fullConfigHolder(fullConfig);
    error = git_config_open_level(local, fullConfig, GIT_CONFIG_LEVEL_LOCAL);
    if (error != 0)
        *local = nullptr;
    return error;
}

// Opening, second half: the repository's own configuration, the only one it reads from now on.
int useLocalConfiguration(RepositoryContext *ctx)
{
    int error = openLocalConfiguration(ctx->repo, &ctx->config);
    if (error != 0)
        return error;

    // Only a recognised container gets its line-ending setting written; an unrelated repository
    // found above the start path is left exactly as it is.
    const char *workdir = git_repository_workdir(ctx->repo);
    if (workdir && isContainerWorkdir(QString::fromUtf8(workdir))) {
        error = git_config_set_bool(ctx->config, "core.autocrlf", 0);
        if (error != 0)
            return error;
    }

    // From here on the repository reads its local configuration only: the user's and the
    // system's git settings cannot change what the program does.
    return git_repository_set_config(ctx->repo, ctx->config);
}

} // namespace

int openRepository(RepositoryContext *ctx, const char *startPath)
{
    const int error = openRepositoryObject(ctx, startPath);
    if (error != 0)
        return error;
    return useLocalConfiguration(ctx);
}

int openContainer(RepositoryContext *ctx, const char *startPath, QString *refusal)
{
    const int error = openRepositoryObject(ctx, startPath);
    if (error != 0)
        return error;

    // The container as the user knows it: its working directory (the git directory of a bare
    // repository), without the trailing separator.
    const char *workdir = git_repository_workdir(ctx->repo);
    const QString container
        = QDir::cleanPath(QString::fromUtf8(workdir ? workdir : git_repository_path(ctx->repo)));
    // Only a container is locked: a repository that is no container (a bare one included) gets
    // no lock file, and no hold on a container opened before stays.
    if (!workdir || !isContainerWorkdir(QString::fromUtf8(workdir))) {
        ctx->instanceLock.release();
        return useLocalConfiguration(ctx);
    }
    const QByteArray lockPath = QByteArray(git_repository_path(ctx->repo)) + instanceLockFileName;
    QString reason;
    switch (ctx->instanceLock.acquire(lockPath, &reason)) {
    case ContainerLock::Outcome::Acquired:
        break;
    case ContainerLock::Outcome::InUse:
        if (refusal)
            *refusal = QStringLiteral("Container %1 is in use by another instance of the program").arg(container);
        return GIT_ELOCKED;
    case ContainerLock::Outcome::Failed:
        if (refusal)
            *refusal = QStringLiteral("Could not lock container %1 (%2: %3)")
                           .arg(container, QFile::decodeName(lockPath), reason);
        return GIT_ELOCKED;
    }
    return useLocalConfiguration(ctx);
}

int openRepositoryCopy(git_repository *original, git_repository **copy)
{
    *copy = nullptr;
    const char *workdir = git_repository_workdir(original);
    git_repository *repo = nullptr;
    int error = git_repository_open_ext(&repo, git_repository_path(original), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    if (error != 0)
        return error;
    GitRepositoryPtr holder(repo);
    const char *copyWorkdir = git_repository_workdir(repo);
    if (!workdir || !copyWorkdir || std::strcmp(workdir, copyWorkdir) != 0) {
        gitSetErrorText("the repository copy has another working directory");
        return GIT_ERROR;
    }
    git_config *local = nullptr;
    error = openLocalConfiguration(repo, &local);
    if (error != 0)
        return error;
    GitConfigPtr localHolder(local);
    error = git_repository_set_config(repo, local);
    if (error == 0)
        error = addContainerIgnoreRules(repo);
    if (error == 0)
        *copy = holder.release();
    return error;
}

void closeRepository(RepositoryContext *ctx)
{
    if (!ctx)
        return;
    if (ctx->config) {
        git_config_free(ctx->config);
        ctx->config = nullptr;
    }
    if (ctx->statusList) {
        git_status_list_free(ctx->statusList);
        ctx->statusList = nullptr;
        ctx->newCount = ctx->indexCount = ctx->modifiedCount = ctx->deletedCount = -1;
    }
    if (ctx->repo) {
        git_repository_free(ctx->repo);
        git_libgit2_shutdown();
        ctx->repo = nullptr;
    }
}

void closeContainer(RepositoryContext *ctx)
{
    closeRepository(ctx);
    if (ctx)
        ctx->instanceLock.release();
}

namespace {

// True when the working-directory file at path exists but this user may not read it.
bool isUnreadableFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES;
}

// Lends view to repo as its index while status fills *list, then gives repo its own index back;
// the list is dropped when either fails.
int statusWithLentIndex(git_status_list **list, git_repository *repo, git_index *view, git_index *own,
                        const std::function<int()> &status)
{
    int error = git_repository_set_index(repo, view);
    if (error != 0)
        return error;
    error = status();
    const int restored = git_repository_set_index(repo, own);
    if (error != 0) {
        *list = nullptr;
        return error;
    }
    if (restored != 0) {
        git_status_list_free(*list);
        *list = nullptr;
        return restored;
    }
    return 0;
}

// The index file read into an index object of its own, in which no entry hides its
// working-directory file (entryHidesWorkdirFile): a status compares every tracked file, as git's
// status does once the flags are cleared. The index file itself is not written.
int openIndexView(const char *indexPath, git_index **view)
{
    *view = nullptr;
    git_index *opened = nullptr;
    int error = git_index_open(&opened, indexPath);
    if (error != 0)
        return error;
    GitIndexPtr holder(opened);
    error = clearHidingFlags(opened);
    if (error == 0)
        *view = holder.release();
    return error;
}

// The status list of a working directory in which some tracked files cannot be read: such a file
// differs from what the container holds as far as anyone can tell, so it is listed as modified,
// as git lists it, and every other entry is computed as usual. The files are marked in a copy of
// the index read from disk (a recorded size that the file does not have, which libgit2 takes as a
// change without reading the file); the repository's own index object is never changed and is
// put back before returning.
int statusListWithUnreadableFilesChanged(git_repository *repo, const git_status_options &options,
                                         git_status_list **list)
{
    const char *workdir = git_repository_workdir(repo);
    if (!workdir)
        return GIT_ELOCKED;
    git_index *own = nullptr;
    int error = git_repository_index(&own, repo);
    if (error != 0)
        return error;
    GitIndexPtr ownHolder(own);
    const char *indexPath = git_index_path(own);
    if (!indexPath)
        return GIT_ELOCKED;

    git_index *view = nullptr;
    error = openIndexView(indexPath, &view);
    if (error != 0)
        return error;
    GitIndexPtr viewHolder(view);

    std::vector<git_index_entry> marked;
    const size_t count = git_index_entrycount(view);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry *entry = git_index_get_byindex(view, i);
        if (!entry || git_index_entry_stage(entry) != 0 || !S_ISREG(entry->mode))
            continue;
        const std::string path = std::string(workdir) + entry->path;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !isUnreadableFile(path))
            continue;
        git_index_entry changed = *entry;
        const uint32_t actualSize = static_cast<uint32_t>(info.st_size);
        changed.file_size = actualSize == 1 ? 2 : 1;
        marked.push_back(changed);
    }
    if (marked.empty())
        return GIT_ELOCKED; // something else was locked: report libgit2's own failure
    // The entries' paths point into the view; adding replaces each entry by path, so every
    // update copies its path before the old entry goes.
    std::vector<std::string> paths;
    paths.reserve(marked.size());
    for (const git_index_entry &entry : marked)
        paths.emplace_back(entry.path);
    for (size_t i = 0; i < marked.size(); ++i) {
        marked[i].path = paths[i].c_str();
        error = git_index_add(view, &marked[i]);
        if (error != 0)
            return error;
    }

    git_status_options viewOptions = options;
    viewOptions.flags |= GIT_STATUS_OPT_NO_REFRESH; // the view is what is compared, as it is
    return statusWithLentIndex(list, repo, view, own,
                               [&] { return git_status_list_new(list, repo, &viewOptions); });
}

// The status list as statusListInParallel gives it, but as if no entry of the index hid its
// working-directory file. When the index has such entries, the status runs on a view of the index
// file without the flags (openIndexView), lent to the repository for the time of the status: the
// parallel status's threads copy the repository's index, so they compare the same entries. The
// repository's own index object is not changed and is put back. *examinedInParallel as
// statusListInParallel gives it.
int statusListShowingEveryFile(git_status_list **list, git_repository *repo, const git_status_options &options,
                               bool rereadIndex, const ParallelStatusSettings &settings, bool *examinedInParallel)
{
    *list = nullptr;
    const RepositoryCopyOpener openCopy = [repo](git_repository **copy) { return openRepositoryCopy(repo, copy); };
    git_index *own = nullptr;
    if (git_repository_index(&own, repo) != 0) {
        git_error_clear(); // the status itself reports why the index cannot be had
        return statusListInParallel(list, repo, options, openCopy, settings, examinedInParallel);
    }
    GitIndexPtr ownHolder(own);
    // The index as the file on disk holds it. After a request that changed the index in memory
    // and then failed to write it, the repository object holds entries that no file has: the
    // file is read even when it seems unchanged (rereadIndex), and the verification lists what git
    // lists. A file that cannot be read fails the verification with libgit2's reason.
    int error = git_index_read(own, rereadIndex);
    if (error != 0)
        return error;
    bool hiding = false;
    const size_t count = git_index_entrycount(own);
    for (size_t i = 0; i < count && !hiding; ++i)
        hiding = entryHidesWorkdirFile(git_index_get_byindex(own, i));
    const char *indexPath = git_index_path(own);
    if (!hiding || !indexPath)
        return statusListInParallel(list, repo, options, openCopy, settings, examinedInParallel);

    git_index *view = nullptr;
    error = openIndexView(indexPath, &view);
    if (error != 0)
        return error;
    GitIndexPtr viewHolder(view);
    return statusWithLentIndex(list, repo, view, own,
                               [&] { return statusListInParallel(list, repo, options, openCopy, settings, examinedInParallel); });
}

} // namespace

git_status_list *refreshStatusList(RepositoryContext *ctx, int *error, const ParallelStatusSettings &settings,
                                   bool *examinedInParallel)
{
    *error = 0;
    bool inParallel = false;
    if (examinedInParallel)
        *examinedInParallel = false;
    if (!ctx)
        return nullptr;
    if (ctx->statusList) {
        git_status_list_free(ctx->statusList);
        ctx->statusList = nullptr;
    }
    git_status_options options;
    *error = git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    if (*error != 0)
        return nullptr;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX
        | GIT_STATUS_OPT_SORT_CASE_SENSITIVELY;
    *error = statusListShowingEveryFile(&ctx->statusList, ctx->repo, options, ctx->indexMayDifferFromFile, settings,
                                        &inParallel);
    if (*error == 0)
        ctx->indexMayDifferFromFile = false;
    if (*error == GIT_ELOCKED) {
        // libgit2 gives up on the whole list when it cannot open a tracked file it has to read.
        ctx->statusList = nullptr;
        inParallel = false;
        *error = statusListWithUnreadableFilesChanged(ctx->repo, options, &ctx->statusList);
    }
    if (*error != 0) {
        ctx->statusList = nullptr;
        return nullptr;
    }
    listSpecialEntriesAsModified(ctx->statusList, git_repository_workdir(ctx->repo));
    if (examinedInParallel)
        *examinedInParallel = inParallel;
    return ctx->statusList;
}

StatusCategory statusCategory(unsigned int status)
{
    if (status <= 0x7F)
        return StatusCategory::IndexOnly;
    if (status & GIT_STATUS_WT_NEW)
        return StatusCategory::New;
    if (status & GIT_STATUS_WT_DELETED)
        return StatusCategory::Deleted;
    return StatusCategory::Modified;
}

static void noteFailure(QByteArray *failedPath, const QByteArray &path)
{
    if (failedPath && failedPath->isEmpty())
        *failedPath = path;
}

// File names are bytes here and are used as such: a name that is not UTF-8 is removed as well.
// The given path is taken as it is; below it nothing is followed (ContainerPaths).
bool removeDirRecursive(const QByteArray &givenPath, QByteArray *failedPath)
{
    if (givenPath.isEmpty())
        return true;
    QByteArray path = givenPath;
    if (!path.startsWith('/'))
        path = QFile::encodeName(QDir::currentPath()) + '/' + path;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);

    const int slash = path.lastIndexOf('/');
    const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    const ContainerPaths::FolderHandle parentFolder(ContainerPaths::openWorkdir(parent.toStdString()));
    if (name.isEmpty() || (!parentFolder.isOpen() && errno != ENOENT && errno != ENOTDIR)) {
        noteFailure(failedPath, path);
        return false;
    }
    struct stat top;
    if (!parentFolder.isOpen() || ::fstatat(parentFolder.fd(), name.constData(), &top, AT_SYMLINK_NOFOLLOW) != 0)
        return true; // nothing there
    if (!S_ISLNK(top.st_mode) && !S_ISDIR(top.st_mode))
        return true;
    // A link where a directory was expected goes itself, never what it points to.
    const ContainerPaths::Outcome outcome =
        ContainerPaths::removeEntryAt(parentFolder.fd(), name, path, ContainerPaths::LinkAtEnd::Remove);
    if (!outcome.ok()) {
        noteFailure(failedPath, outcome.path);
        return false;
    }
    return true;
}

bool removeDirRecursive(const QString &path, QString *failedPath)
{
    QByteArray failed;
    const bool removed = removeDirRecursive(QFile::encodeName(path), &failed);
    if (!removed && failedPath && failedPath->isEmpty())
        *failedPath = QFile::decodeName(failed);
    return removed;
}

namespace PatchUtils {

void readHeadInfo(RepositoryContext *ctx, git_oid *treeId, QString *message)
{
    *treeId = git_oid{};
    message->clear();
    if (!ctx)
        return;
    git_object *head = nullptr;
    if (git_revparse_single(&head, ctx->repo, "HEAD") != 0) {
        *message = gitLastErrorText();
        return;
    }
    GitObjectPtr headHolder(head);
    git_commit *commit = nullptr;
    if (git_commit_lookup(&commit, ctx->repo, git_object_id(head)) != 0)
        return;
    GitCommitPtr commitHolder(commit);
    git_oid_cpy(treeId, git_commit_tree_id(commit));
    *message = QString::fromUtf8(git_commit_message(commit));
}

QString oidToString(const git_oid *id)
{
    if (!id)
        return QString();
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof text, id);
    return QString::fromLatin1(text);
}

} // namespace PatchUtils
