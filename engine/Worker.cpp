#include "Worker.h"

#include "ExplainGitError.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "LogText.h"
#include "RepositoryContext.h"
#include "VisuState.h"
#include "WorkerHost.h"

#include <QMutexLocker>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

// Payload of one checkout's progress reports: whether the range has been sent yet, and the
// worker that sends it.
struct CheckoutProgressState {
    bool started = false;
    Worker *worker = nullptr;
};

namespace {

const char *const repositoryNotOpenText = "Repository not open";

void checkout_progress_cb(const char *path, size_t completed, size_t total, void *payload)
{
    if (!payload)
        return;
    auto *state = static_cast<CheckoutProgressState *>(payload);
    if (state->worker)
        state->worker->checkoutProgress(path, completed, total, state);
}

int clampToInt(size_t value)
{
    return value > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Walks the tree that a checkout is about to write and removes every symbolic link in the
// working directory that stands where the tree has a file or a directory. libgit2's forced
// checkout would otherwise write a file's content into whatever such a link points to, and a
// directory's files into the directory a link points to, possibly outside the working
// directory. With the links gone the checkout writes regular files and directories in their
// place, as git itself does.
struct LinkSweep {
    std::string workdir;  // ends in "/"
    std::string failedPath;
    int savedErrno = 0;
};

int sweepLinksInTreeEntry(const char *root, const git_tree_entry *entry, void *payload)
{
    auto *sweep = static_cast<LinkSweep *>(payload);
    const git_object_t type = git_tree_entry_type(entry);
    if (type != GIT_OBJECT_BLOB && type != GIT_OBJECT_TREE)
        return 1; // a submodule: nothing of it is written
    const std::string path = sweep->workdir + root + git_tree_entry_name(entry);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return type == GIT_OBJECT_TREE ? 1 : 0; // nothing there, nothing below it either
    if (S_ISLNK(info.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            sweep->savedErrno = errno;
            sweep->failedPath = path;
            return -1;
        }
        return type == GIT_OBJECT_TREE ? 1 : 0; // the directory is gone with the link
    }
    if (type == GIT_OBJECT_TREE && !S_ISDIR(info.st_mode))
        return 1; // a file where the tree has a directory: the checkout replaces it
    return 0;
}

} // namespace

Worker::Worker(WorkerHost *host) : QObject(nullptr), mainWindow(host)
{
    qRegisterMetaType<CreatePayLoad>("CreatePayLoad");
}

Worker::~Worker() = default;

bool Worker::requireOpenRepository(RepositoryContext *ctx)
{
    if (ctx && ctx->repo)
        return true;
    emit log(LogLevel::Error, QString::fromLatin1(repositoryNotOpenText));
    return false;
}

void Worker::startStep(const QString &text)
{
    emit progressBarSetText(text);
    emit progressBarConfig(0, 100);
    emit progressBarSetValue(0);
}

void Worker::doVerify(void *pPayLoad)
{
    auto *ctx = static_cast<RepositoryContext *>(pPayLoad);
    emit setVisuState(VisuState::VerifyRunning);
    startStep(QStringLiteral("Verify"));
    emit log(LogLevel::Info,
             QStringLiteral("Start verification depending on the internal state this can last serveral minutes. "
                            "to optimize database run garbage collector"));
    if (requireOpenRepository(ctx)) {
        int error = 0;
        refreshStatusList(ctx, &error);
        if (error != 0)
            emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
    }
    emit doVerifyFinished();
}

void Worker::doReset(void *pvMgr)
{
    auto *ctx = static_cast<RepositoryContext *>(pvMgr);
    startStep(QStringLiteral("Prepare Reset"));
    if (!requireOpenRepository(ctx) || resetRepo(ctx, nullptr) != 0) {
        emit setVisuState(VisuState::ResetFailed);
        return;
    }
    emit setVisuState(checkoutHead(ctx) == 0 ? VisuState::ResetDone : VisuState::ResetFailed);
}

void Worker::doSwitch(void *pvMgr, void *pTarget)
{
    auto *ctx = static_cast<RepositoryContext *>(pvMgr);
    if (!requireOpenRepository(ctx)) {
        emit setVisuState(VisuState::SwitchFailed);
        return;
    }
    if (!pTarget) {
        emit log(LogLevel::Error, QStringLiteral("No version selected"));
        emit setVisuState(VisuState::SwitchFailed);
        return;
    }
    if (resetRepo(ctx, static_cast<git_object *>(pTarget)) != 0 || checkoutHead(ctx) != 0) {
        emit setVisuState(VisuState::SwitchFailed);
        return;
    }

    // The version list's objects (pTarget among them) and the channel remote point into the
    // repository that is about to be closed: they go first, and nothing here touches pTarget
    // after this line.
    if (mainWindow)
        mainWindow->releaseRepositoryObjects();

    // Open the repository afresh so that its object, configuration and status start from the
    // new HEAD. The process's current directory is the container's working directory.
    closeRepository(ctx);
    if (!reopenRepository(ctx)) {
        emit log(LogLevel::Error, QStringLiteral("Could not reopen repository"));
        emit setVisuState(VisuState::SwitchDone);
        return;
    }
    emit overviewCurrentChanged(1);
    emit log(LogLevel::Info, QStringLiteral("Version switch DONE"));
    emit setVisuState(VisuState::SwitchDone);
}

bool Worker::reopenRepository(RepositoryContext *ctx)
{
    if (openRepository(ctx, "./") == 0 && addContainerIgnoreRules(ctx->repo) == 0)
        return true;
    // Half-open is never left behind: the window must see a closed context, not a repository
    // without its configuration or without the ignore rules that protect "config".
    closeRepository(ctx);
    return false;
}

int Worker::resetRepo(RepositoryContext *ctx, git_object *target)
{
    if (!requireOpenRepository(ctx))
        return GIT_ERROR;
    int error = 0;
    if (target) {
        error = git_reset(ctx->repo, target, GIT_RESET_MIXED, nullptr);
        if (error != 0) {
            emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
            return error;
        }
    }

    git_reference *head = nullptr;
    error = git_repository_head(&head, ctx->repo);
    if (error != 0) {
        emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
        return error;
    }
    GitReferencePtr headHolder(head);

    git_object *commit = nullptr;
    error = git_reference_peel(&commit, head, GIT_OBJECT_COMMIT);
    if (error != 0) {
        emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
        return error;
    }
    GitObjectPtr commitHolder(commit);
    headHolder.reset();

    error = git_reset(ctx->repo, commit, GIT_RESET_MIXED, nullptr);
    if (error != 0) {
        emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
        return error;
    }
    emit log(LogLevel::Info, QStringLiteral("Prepare Reset DONE"));
    return 0;
}

int Worker::removeLinksInCheckoutPaths(RepositoryContext *ctx)
{
    const char *workdir = git_repository_workdir(ctx->repo);
    if (!workdir) {
        emit log(LogLevel::Error, QStringLiteral("Repository has no working directory"));
        return GIT_EBAREREPO;
    }

    git_object *headTree = nullptr;
    int error = git_revparse_single(&headTree, ctx->repo, "HEAD^{tree}");
    if (error != 0) {
        emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
        return error;
    }
    GitObjectPtr treeHolder(headTree);

    LinkSweep sweep;
    sweep.workdir = workdir;
    error = git_tree_walk(reinterpret_cast<git_tree *>(headTree), GIT_TREEWALK_PRE, sweepLinksInTreeEntry, &sweep);
    if (!sweep.failedPath.empty()) {
        emit log(LogLevel::Error, QStringLiteral("Could not remove link %1 (%2)")
                                      .arg(escapeLogText(QString::fromUtf8(sweep.failedPath.c_str())),
                                           qt_error_string(sweep.savedErrno)));
        return GIT_ERROR;
    }
    if (error != 0) {
        emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
        return error;
    }
    return 0;
}

int Worker::checkoutHead(RepositoryContext *ctx)
{
    startStep(QStringLiteral("Prepare Checkout"));
    if (!requireOpenRepository(ctx))
        return GIT_ERROR;

    int error = removeLinksInCheckoutPaths(ctx);
    if (error != 0)
        return error;

    // One progress state per checkout; the callback reaches this worker through it.
    CheckoutProgressState progressState;
    progressState.started = false;
    progressState.worker = this;

    git_checkout_options options;
    error = git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    if (error != 0) {
        emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
        return error;
    }
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED | GIT_CHECKOUT_USE_THEIRS;
    options.progress_cb = checkout_progress_cb;
    options.progress_payload = &progressState;

    error = git_checkout_head(ctx->repo, &options);
    if (error != 0)
        emit log(LogLevel::Error, escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
    else
        emit log(LogLevel::Info, QStringLiteral("Checkout Files DONE"));
    return error;
}

void Worker::checkoutProgress(const char *, size_t completed, size_t total, CheckoutProgressState *state)
{
    if (!state)
        return;
    QMutexLocker lock(&mutex);
    if (!state->started) {
        emit progressBarConfig(0, clampToInt(total));
        emit progressBarSetText(QStringLiteral("Checkout Files"));
        state->started = true;
    }
    emit progressBarSetValue(clampToInt(completed));
}
