#include "Worker.h"

#include "CheckoutFilters.h"
#include "CheckoutMoveAside.h"
#include "CheckoutPathSweep.h"
#include "CheckoutResultCheck.h"
#include "CheckoutScope.h"
#include "ContainerPaths.h"
#include "ExplainGitError.h"
#include "FolderNesting.h"
#include "GitHolders.h"
#include "IndexLock.h"
#include "IndexTreeComparison.h"
#include "LogLevel.h"
#include "LogText.h"
#include "RepositoryContext.h"
#include "SystemReason.h"
#include "TreePrefetch.h"
#include "VisuState.h"
#include "WorkdirClean.h"
#include "WorkdirPath.h"
#include "WorkerHost.h"

#include <QFile>
#include <QMutexLocker>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <string>

// Payload of one checkout's progress reports: whether the range has been sent yet, and the
// worker that sends it.
struct CheckoutProgressState {
    bool started = false;
    Worker *worker = nullptr;
    CheckoutMoveAside *moveAside = nullptr;
};

namespace {

const char *const repositoryNotOpenText = "Repository not open";

int checkout_notify_cb(git_checkout_notify_t why, const char *, const git_diff_file *, const git_diff_file *target,
                       const git_diff_file *workdir, void *payload)
{
    auto *state = static_cast<CheckoutProgressState *>(payload);
    if (why == GIT_CHECKOUT_NOTIFY_UPDATED && state && state->moveAside)
        state->moveAside->planned(target, workdir);
    return 0;
}

void checkout_progress_cb(const char *path, size_t completed, size_t total, void *payload)
{
    if (!payload)
        return;
    auto *state = static_cast<CheckoutProgressState *>(payload);
    if (state->moveAside)
        state->moveAside->progressed(path);
    if (state->worker)
        state->worker->checkoutProgress(path, completed, total, state);
}

// The first of a failure's or a report's paths, joined, then how many more there are: a line
// names at most ten.
const size_t pathsNamedInALine = 10;
QString namedPathsAndMore(const QStringList &named, size_t total)
{
    QString text = named.join(QStringLiteral(", "));
    if (total > size_t(named.size()))
        text += QStringLiteral(" and %1 more").arg(total - size_t(named.size()));
    return text;
}

int clampToInt(size_t value)
{
    return value > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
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
    lastVerifyInParallel = false;
    if (requireOpenRepository(ctx)) {
        int error = 0;
        refreshStatusList(ctx, &error, verifySettings, &lastVerifyInParallel);
        if (error != 0)
            emit log(LogLevel::Error, explainedGitFailure(ctx));
    }
    emit doVerifyFinished();
}

void Worker::doReset(void *pvMgr)
{
    auto *ctx = static_cast<RepositoryContext *>(pvMgr);
    startStep(QStringLiteral("Prepare Reset"));
    if (!requireOpenRepository(ctx) || resetRepo(ctx, nullptr) != 0) {
        sweepAhead.reset();
        emit setVisuState(VisuState::ResetFailed);
        return;
    }
    const int error = checkoutHead(ctx);
    sweepAhead.reset();
    emit setVisuState(error == 0 ? VisuState::ResetDone : VisuState::ResetFailed);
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
    // What the switch took before the branch moved goes when the request ends, however it ends.
    struct SwitchEnd {
        Worker *worker;
        ~SwitchEnd()
        {
            worker->indexLock.release();
            worker->sweptTree = git_oid{};
            worker->sweptStuck.clear();
            worker->putBackSwept();
        }
    } switchEnd{this};
    git_oid previousTree;
    if (resetRepo(ctx, static_cast<git_object *>(pTarget), &previousTree) != 0) {
        emit setVisuState(VisuState::SwitchFailed);
        return;
    }
    if (checkoutHead(ctx, &previousTree) != 0) {
        // A folder nested deeper than libgit2 reads stops every reset as it stopped this switch.
        const bool resetCompletes = !FolderNesting::isTooDeepText(gitLastErrorText());
        // The branch names the target already: whatever stopped the checkout, the index goes to
        // the target too, so that branch and index agree and the next verification shows what
        // the working directory is missing.
        // Where that fails too and no line said so yet, the failure says so now.
        if (resetIndexToHead(ctx) != 0 && !indexWriteFailed)
            emit log(LogLevel::Error, QStringLiteral("The index still holds the previous version: %1")
                                          .arg(explainedGitFailure(ctx)));
        git_error_clear();
        emit log(LogLevel::Error, switchStoppedText(static_cast<git_object *>(pTarget), resetCompletes));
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

QString Worker::switchStoppedText(git_object *target, bool resetCompletes)
{
    // The version's name as the version list shows it: the annotated tag's own name.
    const char *name = target && git_object_type(target) == GIT_OBJECT_TAG
        ? git_tag_name(reinterpret_cast<git_tag *>(target))
        : nullptr;
    const QString version = name ? escapeLogText(QString::fromUtf8(name)) : QStringLiteral("the new version");
    if (!resetCompletes)
        return QStringLiteral("The switch stopped part way: the branch names %1 now, the working directory is only "
                              "partly updated; no reset can complete it while a folder is nested %2 levels deep")
            .arg(version)
            .arg(FolderNesting::tooDeepLevel);
    return QStringLiteral("The switch stopped part way: the branch names %1 now, the working directory is only partly "
                          "updated; Reset Workingdir completes it")
        .arg(version);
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

RepositoryCopyOpener Worker::copyOpener(RepositoryContext *ctx)
{
    git_repository *repo = ctx->repo;
    return [repo](git_repository **copy) { return openRepositoryCopy(repo, copy); };
}

QString Worker::explainedGitFailure(RepositoryContext *ctx)
{
    const QString text = gitLastErrorText();
    const char *gitDir = ctx && ctx->repo ? git_repository_path(ctx->repo) : nullptr;
    QString explained = escapeLogText(PatchUtils::explainGitFailure(text, gitDir ? QFile::decodeName(gitDir) : QString()));
    // libgit2 names no path when a folder is nested too deep for it: the first such folder is.
    const char *workdir = ctx && ctx->repo ? git_repository_workdir(ctx->repo) : nullptr;
    if (workdir && FolderNesting::isTooDeepText(text)) {
        const std::string folder = FolderNesting::firstTooDeepFolder(ctx->repo, workdir);
        if (!folder.empty())
            explained += QStringLiteral(": ") + FolderNesting::tooDeepFolderText(folder);
    }
    return explained;
}

int Worker::writeIndex(git_index *index)
{
    // libgit2 takes the index's lock file itself: the one a switch holds goes first.
    indexLock.release();
    return writeIndexFile(index);
}

int Worker::resetRepo(RepositoryContext *ctx, git_object *target, git_oid *previousTree)
{
    if (previousTree)
        *previousTree = git_oid{};
    indexTree = git_oid{};
    sweptTree = git_oid{};
    if (!requireOpenRepository(ctx))
        return GIT_ERROR;
    // The index object changes in memory from here on; until a verification has read the file
    // again, it may hold what a failure kept from being written.
    ctx->indexMayDifferFromFile = true;
    if (const int error = rebuildUnreadableIndex(ctx); error != 0) {
        indexLock.release();
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    if (target) {
        const int error = prepareSwitch(ctx, target);
        if (error != 0) {
            indexLock.release();
            return error;
        }
    }
    const int error = target ? moveBranchTo(ctx, target, previousTree) : resetIndexToHead(ctx, true);
    if (error != 0) {
        indexLock.release();
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    // The branch has moved: the index lock has served its purpose. It is not kept over the
    // checkout, so that a program killed while it rewrites the working directory leaves no lock
    // file that would stop the next switch or reset from repairing it.
    indexLock.release();
    emit log(LogLevel::Info, QStringLiteral("Prepare Reset DONE"));
    return 0;
}

int Worker::rebuildUnreadableIndex(RepositoryContext *ctx)
{
    // The index as it is on disk now: the repository object may hold one read before the file
    // changed.
    git_index *index = nullptr;
    int error = git_repository_index(&index, ctx->repo);
    GitIndexPtr indexHolder(index);
    if (error == 0)
        error = git_index_read(index, false);
    if (error == 0)
        return 0;
    // Only a file whose content libgit2 cannot make sense of (cut short, garbage, a format it does
    // not know) is rebuilt; one the system refuses to read is reported as it is.
    const git_error *last = git_error_last();
    if (!last || last->klass != GIT_ERROR_INDEX)
        return error;
    const QString reason = gitLastErrorText();
    GitBufHolder indexPath;
    error = git_repository_item_path(&indexPath.buf, ctx->repo, GIT_REPOSITORY_ITEM_INDEX);
    if (error != 0)
        return error;
    const QString indexName = QFile::decodeName(indexPath.buf.ptr);
    // A container's index holds nothing the user made: the version HEAD names stands in for it.
    emit log(LogLevel::Warning, QStringLiteral("The index %1 could not be read (%2); it is rebuilt from the version")
                                    .arg(escapeLogText(indexName), escapeLogText(reason)));
    // Under the index's lock, as any writer of the index: a program writing it meanwhile stops
    // the rebuild, and the rebuild never replaces what such a program writes.
    error = indexLock.acquire(ctx->repo);
    if (error != 0)
        return error;
    if (::unlink(indexPath.buf.ptr) != 0 && errno != ENOENT) {
        const int systemError = errno;
        gitSetErrorText(withSystemReason(QStringLiteral("Could not remove"), indexName, qt_error_string(systemError))
                            .toUtf8()
                            .constData());
        return GIT_ERROR;
    }
    // Without its file the index reads as empty; the version's tree goes into it and it is
    // written in place of the damaged one.
    if (index)
        error = git_index_read(index, true);
    else
        error = git_repository_index(&index, ctx->repo);
    if (error != 0)
        return error;
    if (!indexHolder)
        indexHolder.reset(index);
    git_object *tree = nullptr;
    error = git_revparse_single(&tree, ctx->repo, "HEAD^{tree}");
    if (error != 0)
        return error;
    GitObjectPtr treeHolder(tree);
    error = git_index_read_tree(index, reinterpret_cast<git_tree *>(tree));
    if (error == 0)
        error = writeIndex(index);
    return error;
}

int Worker::lockMovingReference(RepositoryContext *ctx, git_transaction *transaction)
{
    git_reference *head = nullptr;
    int error = git_reference_lookup(&head, ctx->repo, "HEAD");
    if (error != 0)
        return error;
    GitReferencePtr headHolder(head);
    const char *name = git_reference_type(head) == GIT_REFERENCE_SYMBOLIC ? git_reference_symbolic_target(head) : "HEAD";
    return git_transaction_lock_ref(transaction, name);
}

int Worker::prepareSwitch(RepositoryContext *ctx, git_object *target)
{
    git_object *treeObject = nullptr;
    int error = git_object_peel(&treeObject, target, GIT_OBJECT_TREE);
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    GitObjectPtr treeHolder(treeObject);
    // A lock on the index (left by a program that ended abnormally, or held by a running git)
    // stops the switch here, before anything changes.
    error = indexLock.acquire(ctx->repo);
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    // So does a lock on the reference the switch moves (HEAD's branch, or a detached HEAD):
    // it is taken here and given up right before the branch moves, only to find one in the way
    // before the sweep below changes the working directory.
    git_transaction *transaction = nullptr;
    error = git_transaction_new(&transaction, ctx->repo);
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    GitTransactionPtr transactionHolder(transaction);
    error = lockMovingReference(ctx, transaction);
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    // The links and unreadable files where the target has entries go now too; one that cannot
    // be removed stops only its own path (see prepareCheckoutPaths). The checkout that follows
    // relies on this sweep.
    bool sawAttributesFile = true;
    std::map<std::string, int> stuck;
    startSweptAside(ctx);
    error = prepareCheckoutPaths(ctx, reinterpret_cast<git_tree *>(treeObject), &sawAttributesFile, &stuck);
    if (error != 0)
        return error;
    sweptStuck = std::move(stuck);
    git_oid_cpy(&sweptTree, git_object_id(treeObject));
    sweptTreeHasAttributesFile = sawAttributesFile;
    return 0;
}

int Worker::moveBranchTo(RepositoryContext *ctx, git_object *target, git_oid *previousTree)
{
    if (previousTree) {
        // The version the working directory holds now: the checkout works from its difference
        // to the target. A HEAD without a tree leaves no baseline, and the checkout compares
        // against the target alone.
        git_object *tree = nullptr;
        if (git_revparse_single(&tree, ctx->repo, "HEAD^{tree}") == 0) {
            GitObjectPtr treeHolder(tree);
            git_oid_cpy(previousTree, git_object_id(tree));
        } else {
            git_error_clear();
        }
    }
    // Only the branch moves: the index keeps the stat data of the files as they are, so the
    // checkout knows without reading them which files it must write. The checkout then makes
    // the index equal to the target. An index that cannot be kept (conflicts or a merge in
    // progress) is rewritten from the target first, as a mixed reset does.
    int error = git_reset(ctx->repo, target, GIT_RESET_SOFT, nullptr);
    if (error == GIT_EUNMERGED) {
        git_error_clear();
        indexLock.release(); // the mixed reset writes the index itself
        error = git_reset(ctx->repo, target, GIT_RESET_MIXED, nullptr);
        return error == 0 ? showEveryFile(ctx) : error;
    }
    // A soft reset leaves the state files of an interrupted git operation (a cherry-pick, a
    // revert, a rebase) in place; the switch ends such an operation as the mixed reset does.
    if (error == 0)
        error = git_repository_state_cleanup(ctx->repo);
    if (error == 0)
        error = showEveryFile(ctx);
    // The index still holds the version the working directory held (as far as the caller
    // recorded it).
    if (error == 0 && previousTree)
        git_oid_cpy(&indexTree, previousTree);
    return error;
}

int Worker::showEveryFile(RepositoryContext *ctx)
{
    // An entry that git was told to take as unchanged would keep the checkout from looking at
    // its file; the index in memory loses such flags here, and the checkout writes it without.
    git_index *index = nullptr;
    int error = git_repository_index(&index, ctx->repo);
    if (error != 0)
        return error;
    GitIndexPtr indexHolder(index);
    return clearHidingFlags(index);
}

int Worker::resetIndexToHead(RepositoryContext *ctx, bool startSweep)
{
    // The branch already points at HEAD's commit and is left alone (a lock file on it cannot
    // stop the repair); only the index goes back to HEAD's tree, keeping the stat data of the
    // entries that do not change.
    git_object *tree = nullptr;
    int error = git_revparse_single(&tree, ctx->repo, "HEAD^{tree}");
    if (error != 0)
        return error;
    GitObjectPtr treeHolder(tree);
    // The tree's subtrees are read in other threads while the index is read here.
    TreePrefetch prefetch(ctx->repo, reinterpret_cast<git_tree *>(tree));
    git_index *index = nullptr;
    error = git_repository_index(&index, ctx->repo);
    if (error != 0)
        return error;
    GitIndexPtr indexHolder(index);
    bool holdsTree = false;
    error = indexHoldsOnlyTree(index, reinterpret_cast<git_tree *>(tree), &holdsTree);
    if (error == 0 && !holdsTree)
        error = git_index_read_tree(index, reinterpret_cast<git_tree *>(tree));
    // Reading the tree keeps the assume-unchanged flag of the entries it leaves as they were.
    if (error == 0 && !holdsTree)
        error = clearHidingFlags(index);
    prefetch.stop(); // the whole tree has been read
    const char *workdir = git_repository_workdir(ctx->repo);
    if (error == 0 && startSweep && workdir) {
        // The tree is read now; the sweep only reads the working directory until the checkout
        // takes it over.
        sweepAhead = std::make_unique<CheckoutPathSweep>(ctx->repo, workdir);
        sweepAhead->start(reinterpret_cast<git_tree *>(tree));
    }
    // Written either way: a reset that cannot write the index stops here, before the checkout.
    if (error == 0)
        error = writeIndex(index);
    if (error == 0)
        error = git_repository_state_cleanup(ctx->repo);
    if (error != 0)
        sweepAhead.reset();
    else
        git_oid_cpy(&indexTree, git_object_id(tree));
    return error;
}

int Worker::prepareCheckoutPaths(RepositoryContext *ctx, const git_tree *tree, bool *sawAttributesFile,
                                 std::map<std::string, int> *stuck)
{
    const char *workdir = git_repository_workdir(ctx->repo);
    if (!workdir) {
        emit log(LogLevel::Error, QStringLiteral("Repository has no working directory"));
        return GIT_EBAREREPO;
    }
    if (git_oid_equal(&sweptTree, git_tree_id(tree))) {
        // A switch swept the target before it moved the branch.
        sweptTree = git_oid{};
        *sawAttributesFile = sweptTreeHasAttributesFile;
        *stuck = std::move(sweptStuck);
        sweptStuck.clear();
        return 0;
    }
    std::unique_ptr<CheckoutPathSweep> started = std::move(sweepAhead);
    if (!started || started->workdir() != workdir)
        started = std::make_unique<CheckoutPathSweep>(ctx->repo, workdir);
    CheckoutPathSweep &sweep = *started;
    sweep.aside = sweptAside.get();
    const int error = sweep.run(tree);
    *sawAttributesFile = sweep.sawAttributesFile;
    if (error == -1 && !sweep.tooDeepFolder.empty()) {
        emit log(LogLevel::Error, QStringLiteral("The version cannot be checked out: ")
                                      + FolderNesting::tooDeepFolderText(sweep.tooDeepFolder));
        return GIT_ERROR;
    }
    // Each entry that stayed is named now and stops only its own path: the checkout cannot write
    // there, and the request fails naming it again (settleCheckout).
    const std::string workdirText = workdir;
    for (const CheckoutPathSweep::Failure &failure : sweep.failures) {
        const std::string relative = failure.path.compare(0, workdirText.size(), workdirText) == 0
            ? failure.path.substr(workdirText.size())
            : failure.path;
        const QString path = escapeLogText(pathDisplayText(QByteArray::fromStdString(relative)));
        const QString reason = qt_error_string(failure.error);
        switch (failure.kind) {
        case CheckoutPathSweep::Failure::Link:
            emit log(LogLevel::Error, QStringLiteral("Could not remove link %1 (%2)").arg(path, reason));
            break;
        case CheckoutPathSweep::Failure::Special:
            emit log(LogLevel::Error,
                     QStringLiteral("Could not remove %1, which is neither a file, a link nor a folder (%2)")
                         .arg(path, reason));
            break;
        case CheckoutPathSweep::Failure::InTheWay:
            emit log(LogLevel::Error,
                     QStringLiteral("Could not remove file %1 where the version has a folder (%2)").arg(path, reason));
            break;
        case CheckoutPathSweep::Failure::UnreadableFile:
            emit log(LogLevel::Error, QStringLiteral("Could not remove unreadable file %1 (%2)").arg(path, reason));
            break;
        case CheckoutPathSweep::Failure::Listing:
            emit log(LogLevel::Error, QStringLiteral("Could not read folder %1 (%2)").arg(path, reason));
            break;
        }
        if (!relative.empty())
            stuck->emplace(ContainerPaths::withoutTrailingSlash(relative), failure.error);
    }
    if (error != 0 && error != -1) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    return 0;
}

int Worker::makeIndexEqualTo(git_index *index, const git_tree *tree)
{
    // After the checkout the index normally holds exactly the tree's files already, with fresh
    // stat data for every file written; it is then written as it is. Anything else (for example
    // a staged file that the working directory no longer has) is replaced by the tree, keeping
    // the stat data of unchanged entries.
    bool equal = false;
    const int error = indexHoldsTree(index, tree, &equal);
    if (error != 0)
        return error;
    if (!equal) {
        int readError = git_index_read_tree(index, tree);
        // Reading the tree keeps the assume-unchanged flag of the entries it leaves as they were.
        if (readError == 0)
            readError = clearHidingFlags(index);
        if (readError != 0)
            return readError;
    }
    const int writeError = writeIndex(index);
    indexWriteFailed = indexWriteFailed || writeError != 0;
    return writeError;
}

int Worker::checkoutHead(RepositoryContext *ctx, const git_oid *baselineTree)
{
    startStep(QStringLiteral("Prepare Checkout"));
    indexWriteFailed = false;
    lastCheckoutScoped = false;
    lastRepairRewrote = 0;
    const git_oid recordedIndexTree = indexTree;
    indexTree = git_oid{};
    if (!requireOpenRepository(ctx))
        return GIT_ERROR;
    ctx->indexMayDifferFromFile = true; // as in resetRepo

    git_object *headTree = nullptr;
    int error = git_revparse_single(&headTree, ctx->repo, "HEAD^{tree}");
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    GitObjectPtr headTreeHolder(headTree);
    const git_tree *tree = reinterpret_cast<git_tree *>(headTree);

    // What the sweep moves aside goes back when the checkout ends, however it ends, where the
    // checkout wrote nothing in its place.
    struct SweptPutBack {
        Worker *worker;
        ~SweptPutBack() { worker->putBackSwept(); }
    } sweptPutBack{this};
    if (!git_oid_equal(&sweptTree, git_tree_id(tree)))
        startSweptAside(ctx);

    // Entries that had to go before the checkout and stayed, with the system's error number.
    std::map<std::string, int> stuck;
    bool sawAttributesFile = true;
    error = prepareCheckoutPaths(ctx, tree, &sawAttributesFile, &stuck);
    if (error != 0)
        return error;
    // The files are written by the attributes of the version, never by those of an attribute file
    // that the clean afterwards removes.
    if (sawAttributesFile)
        removeAttributesFilesInTheWay(ctx, tree, &stuck);

    const bool fromVersion = baselineTree && !git_oid_is_zero(baselineTree);
    std::vector<std::string> scope;
    // What the threads found before a narrowed checkout serves the clean and the last look
    // after it (settleCheckout): the checkout changes nothing outside it.
    StatusFindings scopeFound;
    lastCheckoutScoped = git_oid_equal(&recordedIndexTree, fromVersion ? baselineTree : git_tree_id(tree))
        && narrowedCheckoutScope(ctx, &scope, &scopeFound);
    std::vector<char *> scopeStrings;
    for (std::string &path : scope)
        scopeStrings.push_back(path.data());

    GitTreePtr baselineHolder;
    if (fromVersion) {
        git_tree *baseline = nullptr;
        error = git_tree_lookup(&baseline, ctx->repo, baselineTree);
        if (error != 0) {
            emit log(LogLevel::Error, explainedGitFailure(ctx));
            return error;
        }
        baselineHolder.reset(baseline);
    }

    git_index *index = nullptr;
    error = git_repository_index(&index, ctx->repo);
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    GitIndexPtr indexHolder(index);

    // One progress state per checkout; the callback reaches this worker through it.
    CheckoutProgressState progressState;
    progressState.started = false;
    progressState.worker = this;

    git_checkout_options options;
    error = git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    // The index is written once, after it has been made equal to the tree. Untracked entries
    // are removed afterwards, by the ignore rules of the version checked out (see
    // CheckoutResultCheck); the checkout only replaces those that stand in its way.
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_USE_THEIRS | GIT_CHECKOUT_DONT_WRITE_INDEX;
    if (lastCheckoutScoped) {
        options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
        options.paths.strings = scopeStrings.data();
        options.paths.count = scopeStrings.size();
    }
    options.progress_cb = checkout_progress_cb;
    options.progress_payload = &progressState;
    // Files that are rewritten are written as new files (see CheckoutMoveAside); one that could
    // not be moved aside stops libgit2 rather than being written through.
    options.file_open_flags = checkoutFileOpenFlags();
    options.notify_cb = checkout_notify_cb;
    options.notify_payload = &progressState;
    options.notify_flags = GIT_CHECKOUT_NOTIFY_UPDATED;
    options.baseline = baselineHolder.get();
    options.disable_filters = checkoutFiltersAreNoOps(ctx->repo, tree, index, sawAttributesFile) ? 1 : 0;
    if (!options.baseline && options.disable_filters) {
        // Without a version to start from, the checkout's baseline is the index once it holds
        // the tree's files (as a reset leaves it): the baseline then knows the size each file
        // had when its stat data were taken. Content passes through unchanged, so a file whose
        // size differs cannot hold the version's bytes, and libgit2 rewrites it without reading
        // it first, as git does. After a reset's index step that is known without comparing.
        bool indexIsBaseline = git_oid_equal(&recordedIndexTree, git_tree_id(tree));
        if (!indexIsBaseline && indexHoldsTree(index, tree, &indexIsBaseline) != 0)
            git_error_clear();
        if (indexIsBaseline)
            options.baseline_index = index;
    }

    std::map<std::string, int> notRemoved = stuck;
    bool stopped = false;
    error = runCheckout(ctx, headTree, index, &options, &progressState, &notRemoved, &stopped);
    if (error != 0)
        return error;
    error = makeIndexEqualTo(index, tree);
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    const bool unfinished = stopped || !notRemoved.empty();
    error = settleCheckout(ctx, headTree, index, &options, &progressState, std::move(notRemoved), stuck,
                           baselineHolder.get(), unfinished,
                           lastCheckoutScoped ? &scopeFound : nullptr);
    if (error != 0)
        return error;
    emit log(LogLevel::Info, QStringLiteral("Checkout Files DONE"));
    return 0;
}

int Worker::checkoutMovingAside(RepositoryContext *ctx, git_object *headTree, git_checkout_options *options,
                                CheckoutProgressState *progressState, CheckoutMoveAside *aside, QString *refusal)
{
    progressState->moveAside = aside;
    progressState->started = false;
    errno = 0;
    const int error = git_checkout_tree(ctx->repo, headTree, options);
    const int systemError = errno; // first, before anything else can change it
    progressState->moveAside = nullptr;
    refusal->clear();
    if (error == 0 || !(refusesEveryWrite(systemError) || textEndsInEveryWriteRefusal(gitLastErrorText())))
        return error;
    // The system refuses to store data (a full disk, a file size limit): nothing more can be
    // written now. libgit2's text names the file, relative to the container as every line does.
    const std::string workdir = git_repository_workdir(ctx->repo);
    *refusal = explainedGitFailure(ctx);
    refusal->replace(escapeLogText(pathDisplayText(QByteArray::fromStdString(workdir))), QString());
    // The file it was writing is cut short: it goes (libgit2 made it: it writes new files only),
    // which gives its room back, and the old file can go back in its place.
    const std::string cut = fileOfFailedWrite(gitLastErrorBytes().toStdString(), workdir);
    std::string notRemovedPath;
    if (!cut.empty())
        removeWorkingEntry(workdir, cut, &notRemovedPath);
    return error;
}

void Worker::startSweptAside(RepositoryContext *ctx)
{
    putBackSwept();
    // What a checkout that did not end left aside goes first (see CheckoutMoveAside).
    removeAsideLeftovers(git_repository_path(ctx->repo));
    sweptAside = std::make_unique<CheckoutMoveAside>(git_repository_workdir(ctx->repo), git_repository_path(ctx->repo));
}

void Worker::putBackSwept()
{
    if (!sweptAside)
        return;
    putBackAside(sweptAside.get());
    sweptAside.reset();
}

void Worker::putBackAside(CheckoutMoveAside *aside)
{
    aside->putBack();
    for (const auto &failure : aside->notPutBack())
        emit log(LogLevel::Error, QStringLiteral("Could not put the previous %1 back (%2)")
                                      .arg(escapeLogText(pathDisplayText(QByteArray::fromStdString(failure.first))),
                                           qt_error_string(failure.second)));
}

int Worker::endWritingAfterRefusal(RepositoryContext *ctx, git_index *index, const git_tree *tree,
                                   const QString &refusal, int error)
{
    putBackSwept();
    emit log(LogLevel::Error, refusal);
    // A checkout that stops half way still leaves the index on the version HEAD names, as the
    // mixed reset before the checkout used to; the working directory shows what is missing at
    // the next verification. Where the index cannot follow, the failure says so.
    if (makeIndexEqualTo(index, tree) != 0)
        emit log(LogLevel::Error,
                 QStringLiteral("The index still holds the previous version: %1").arg(explainedGitFailure(ctx)));
    return error;
}

int Worker::runCheckout(RepositoryContext *ctx, git_object *headTree, git_index *index, git_checkout_options *options,
                        CheckoutProgressState *progressState, std::map<std::string, int> *notRemoved, bool *stopped)
{
    const std::string workdir = git_repository_workdir(ctx->repo);
    const std::string gitDir = git_repository_path(ctx->repo);
    QString refusal;
    std::map<std::string, int> notMoved;
    int error = 0;
    {
        CheckoutMoveAside aside(workdir, gitDir);
        error = checkoutMovingAside(ctx, headTree, options, progressState, &aside, &refusal);
        putBackAside(&aside);
        notMoved = aside.failures();
    }
    if (error != 0 && refusal.isEmpty() && notMoved.empty() && options->baseline) {
        // Working from the previous version, libgit2 fails where that version has a file, the
        // target a folder, and the working directory neither (it takes the folder for a file to
        // write). The checkout of everything against the index (which still holds the previous
        // version's entries, or those written meanwhile) knows no such case; it goes on from
        // where the first attempt stopped and reports its progress from the start again.
        git_error_clear();
        options->baseline = nullptr;
        options->paths = git_strarray{};
        options->checkout_strategy &= ~unsigned(GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH);
        lastCheckoutScoped = false;
        CheckoutMoveAside aside(workdir, gitDir);
        error = checkoutMovingAside(ctx, headTree, options, progressState, &aside, &refusal);
        putBackAside(&aside);
        notMoved = aside.failures();
    }
    if (error == 0 && refusal.isEmpty())
        error = writeWhatTheSweepLeftMissing(ctx, headTree, options, progressState, &refusal);
    notRemoved->insert(notMoved.begin(), notMoved.end());
    // Only a write the system refuses everywhere ends the writing; what the checkout had not
    // written is back in its place.
    if (!refusal.isEmpty())
        return endWritingAfterRefusal(ctx, index, reinterpret_cast<const git_tree *>(headTree), refusal, error);
    // Anything else that stopped the checkout part way (an entry that could not be moved, which
    // the checkout never writes through, a folder or a mount that takes no new file) stops it
    // there, with what it had not reached as it was: the caller brings the index to the version
    // and the repair writes everything else that still differs, round by round leaving out
    // each path that cannot be written, then names what it could not replace, each with the
    // system's reason.
    *stopped = error != 0;
    git_error_clear();
    return 0;
}

int Worker::writeWhatTheSweepLeftMissing(RepositoryContext *ctx, git_object *headTree,
                                         const git_checkout_options *options, CheckoutProgressState *progressState,
                                         QString *refusal)
{
    // libgit2, working from a baseline, does not write a path whose entry changed its type there
    // (a link the version turns into a file) or that the baseline has as it is, when nothing
    // stands there: what the sweep moved aside. Those paths are written now, one checkout of just
    // them that takes a missing file for one to write, so that no second look at the whole
    // working directory is needed for them. What still fails is found and written again by the
    // repair, as before.
    if (!sweptAside)
        return 0;
    const git_tree *tree = reinterpret_cast<const git_tree *>(headTree);
    const std::string workdir = git_repository_workdir(ctx->repo);
    ContainerPaths::ParentFolders folders(workdir);
    std::vector<std::string> missing;
    for (const std::string &path : sweptAside->asidePaths()) {
        git_tree_entry *entry = nullptr;
        if (git_tree_entry_bypath(&entry, tree, path.c_str()) != 0) {
            git_error_clear();
            continue;
        }
        GitTreeEntryPtr entryHolder(entry);
        if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
            continue;
        struct stat info;
        if (ContainerPaths::entryInfo(&folders, path, &info) == ENOENT)
            missing.push_back(path);
    }
    std::vector<std::string> list;
    if (missing.empty() || !pathListNaming(missing, &list))
        return 0;
    std::vector<char *> strings;
    for (std::string &path : list)
        strings.push_back(path.data());
    git_checkout_options missingOnly = *options;
    missingOnly.baseline = nullptr;
    missingOnly.baseline_index = nullptr;
    missingOnly.checkout_strategy |= GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    missingOnly.paths.strings = strings.data();
    missingOnly.paths.count = strings.size();
    CheckoutMoveAside aside(workdir, git_repository_path(ctx->repo));
    const int error = checkoutMovingAside(ctx, headTree, &missingOnly, progressState, &aside, refusal);
    putBackAside(&aside);
    if (!refusal->isEmpty())
        return error;
    git_error_clear();
    return 0;
}

int Worker::removeAttributesFilesInTheWay(RepositoryContext *ctx, const git_tree *tree,
                                          std::map<std::string, int> *stuck)
{
    std::map<std::string, int> failures;
    if (removeUntrackedAttributesFiles(ctx->repo, copyOpener(ctx), git_repository_workdir(ctx->repo), tree, &failures)
        == 0)
        return 0;
    // Each one that stays is named; the checkout writes by it (as git does, which then fails to
    // clean it away), and the request fails naming it again.
    for (const auto &failure : failures) {
        emit log(LogLevel::Error, QStringLiteral("Could not remove %1 (%2)")
                                      .arg(escapeLogText(pathDisplayText(QByteArray::fromStdString(failure.first))),
                                           qt_error_string(failure.second)));
        stuck->insert(failure);
    }
    return GIT_ERROR;
}

bool Worker::narrowedCheckoutScope(RepositoryContext *ctx, std::vector<std::string> *scope, StatusFindings *found)
{
    // The checkout looks only at the paths where something differs (see CheckoutScope), found by
    // several threads; it takes the same actions as over everything.
    if (!findCheckoutScope(scope, ctx->repo, copyOpener(ctx), checkoutScopeSettings, found))
        return false;
    // Nothing differs: the git directory, which a checkout never touches, stands for the empty
    // list (an empty one would mean everything).
    if (scope->empty())
        scope->emplace_back(".git");
    return true;
}

int Worker::settleCheckout(RepositoryContext *ctx, git_object *headTree, git_index *index,
                           git_checkout_options *options, CheckoutProgressState *progressState,
                           std::map<std::string, int> notRemoved, const std::map<std::string, int> &stuck,
                           const git_tree *baseline, bool stopped, StatusFindings *found)
{
    const git_tree *tree = reinterpret_cast<const git_tree *>(headTree);
    const std::string workdir = git_repository_workdir(ctx->repo);
    CheckoutDifferences differences;
    // After a checkout that stopped part way the clean runs only once everything is written: a
    // ".gitignore" of the version that is not written yet must not decide what goes. After one
    // that ended (the normal case) it runs at once; what is still to be written then (a file
    // whose recorded stat data made libgit2 skip it) is written afterwards, and a ".gitignore"
    // among it is judged by the version's rules as well (cleanAndFindDifferences).
    bool cleaned = !stopped;
    int error = cleanAndFindDifferences(copyOpener(ctx), checkoutScopeSettings, &differences,
                                        cleaned ? CleanWhen::Always : CleanWhen::Never, tree,
                                        cleaned ? found : nullptr);
    std::vector<std::string> rewritten;
    // Paths the repair could not write (a folder that takes no new file), with the reason.
    std::map<std::string, QString> notWritten;
    if (error == 0 && !differences.tracked.empty()) {
        // What still differs is written again: the working files are moved aside first (and put
        // back where they are not written), any other entry there is removed, so that nothing
        // recorded about them (modification time and size) can make libgit2 skip them, and the
        // checkout of just these paths compares with nothing but the version itself. Its
        // progress starts from the beginning again. A path that a path list cannot name as it
        // is (pathListNaming) is named by the folder above it; where no list can name it, the
        // checkout looks at everything.
        // A path whose working entry stays is left out: the checkout would stop at it.
        CheckoutMoveAside aside(workdir, git_repository_path(ctx->repo));
        aside.moveAsideNow(differences.tracked);
        for (const std::string &path : differences.tracked) {
            const auto notMoved = aside.failures().find(path);
            if (notMoved != aside.failures().end()) {
                notRemoved[path] = notMoved->second;
                continue;
            }
            std::string failedPath;
            const int removeError = aside.isAside(path) ? 0 : removeWorkingEntry(workdir, path, &failedPath);
            if (removeError != 0) {
                notRemoved[failedPath] = removeError;
            } else {
                notRemoved.erase(path);
                rewritten.push_back(path);
            }
        }
        options->baseline = nullptr;
        options->baseline_index = nullptr;
        options->checkout_strategy |= GIT_CHECKOUT_RECREATE_MISSING;
        // A path that cannot be written stops libgit2's checkout there; as git goes on past
        // it, the checkout runs again without it. Each round leaves out one more path (and what
        // lies below it), so the rounds end.
        QString refusal;
        while (!rewritten.empty()) {
            std::vector<std::string> list;
            std::vector<char *> strings;
            if (pathListNaming(rewritten, &list)) {
                for (std::string &path : list)
                    strings.push_back(path.data());
                options->paths.strings = strings.data();
                options->paths.count = strings.size();
                options->checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
            } else {
                options->paths = git_strarray{};
                options->checkout_strategy &= ~unsigned(GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH);
            }
            error = checkoutMovingAside(ctx, headTree, options, progressState, &aside, &refusal);
            options->paths = git_strarray{};
            if (error == 0 || !refusal.isEmpty())
                break;
            const std::string gitText = gitLastErrorBytes().toStdString();
            const std::string failed = fileOfFailedWrite(gitText, workdir);
            const size_t before = rewritten.size();
            if (!failed.empty()) {
                rewritten.erase(std::remove_if(rewritten.begin(), rewritten.end(),
                                               [&failed](const std::string &path) {
                                                   return ContainerPaths::isAtOrBelow(path, failed);
                                               }),
                                rewritten.end());
            }
            if (rewritten.size() == before)
                break;
            const size_t reasonAt = gitText.rfind(": ");
            notWritten[failed] = reasonAt == std::string::npos ? QString()
                                                                : QString::fromUtf8(gitText.c_str() + reasonAt + 2);
            git_error_clear();
            error = 0;
        }
        putBackAside(&aside);
        for (const auto &failure : aside.failures())
            notRemoved.insert(failure);
        if (!refusal.isEmpty())
            return endWritingAfterRefusal(ctx, index, tree, refusal, error);
        lastRepairRewrote = rewritten.size();
        if (error == 0 && lastRepairRewrote > 0) {
            const size_t named = std::min(rewritten.size(), pathsNamedInALine);
            QStringList paths;
            for (size_t i = 0; i < named; ++i)
                paths << escapeLogText(pathDisplayText(QByteArray::fromStdString(rewritten[i])));
            emit log(LogLevel::Info, QStringLiteral("Rewrote %1 files that still differed after the checkout: %2")
                                         .arg(lastRepairRewrote)
                                         .arg(namedPathsAndMore(paths, rewritten.size())));
        }
        if (error == 0)
            error = makeIndexEqualTo(index, tree);
        cleaned = false;
    }
    // Everything is written: what the sweep moved aside goes back where nothing was written in
    // its place, before the clean and the last look.
    putBackSwept();
    if (error == 0 && !cleaned)
        error = cleanAndFindDifferences(copyOpener(ctx), checkoutScopeSettings, &differences, CleanWhen::Always, tree);
    if (error != 0) {
        emit log(LogLevel::Error, explainedGitFailure(ctx));
        return error;
    }
    std::set<std::string> all(differences.all.begin(), differences.all.end());
    // Every entry that had to go and stayed is a difference, also where the status does not
    // show it: one that the sweep could not remove, an attributes file, and a path the version
    // deletes that its rules now ignore (the clean keeps what is ignored; git's checkout
    // removes such a path all the same).
    for (const auto &entry : stuck)
        all.insert(entry.first);
    if (baseline)
        removeDeletedPaths(ctx, baseline, tree, index, &notRemoved, &all);
    if (all.empty())
        return 0;
    notRemoved.insert(differences.failures.begin(), differences.failures.end());
    const size_t named = std::min(all.size(), pathsNamedInALine);
    QStringList paths;
    auto it = all.begin();
    for (size_t i = 0; i < named; ++i, ++it) {
        const auto unwritten = notWritten.find(ContainerPaths::withoutTrailingSlash(*it));
        if (unwritten != notWritten.end())
            paths << QStringLiteral("%1 (could not write: %2)")
                         .arg(escapeLogText(pathDisplayText(QByteArray::fromStdString(*it))),
                              escapeLogText(unwritten->second));
        else
            paths << describedDifference(*it, notRemoved);
    }
    emit log(LogLevel::Error, QStringLiteral("Files still differ from the version after the checkout: %1")
                                  .arg(namedPathsAndMore(paths, all.size())));
    return GIT_ERROR;
}

void Worker::removeDeletedPaths(RepositoryContext *ctx, const git_tree *baseline, const git_tree *tree,
                                git_index *index, std::map<std::string, int> *notRemoved, std::set<std::string> *all)
{
    git_diff *diff = nullptr;
    if (git_diff_tree_to_tree(&diff, ctx->repo, const_cast<git_tree *>(baseline), const_cast<git_tree *>(tree),
                              nullptr)
        != 0) {
        git_error_clear();
        return;
    }
    GitDiffPtr diffHolder(diff);
    const std::string workdir = git_repository_workdir(ctx->repo);
    ContainerPaths::ParentFolders folders(workdir);
    for (size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta *delta = git_diff_get_delta(diff, i);
        if (delta->status != GIT_DELTA_DELETED || !delta->old_file.path)
            continue;
        const std::string path = delta->old_file.path;
        if (git_index_get_bypath(index, path.c_str(), 0))
            continue;
        struct stat info;
        if (ContainerPaths::entryInfo(&folders, path, &info) != 0 || S_ISDIR(info.st_mode))
            continue; // gone, or a folder of untracked entries that the clean judged
        const int removeError = ContainerPaths::removeSingleEntry(&folders, path, false);
        if (removeError != 0) {
            (*notRemoved)[path] = removeError;
            all->insert(path);
        }
    }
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
