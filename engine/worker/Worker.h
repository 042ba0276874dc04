// The engine's one active object: lives in the window's worker thread, runs every long
// repository operation as a queued request, one at a time, and answers with signals.
#pragma once

#include "ChannelStream.h"
#include "CreatePayLoad.h"
#include "IndexLock.h"
#include "StatusInParallel.h"

#include <git2.h>

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CheckoutMoveAside;
class CheckoutPathSweep;
class WorkerHost;
struct RepositoryContext;
struct CheckoutProgressState;
struct PatchHeader;
class QFile;
class QIODevice;

class Worker : public QObject
{
    Q_OBJECT
public:
    explicit Worker(WorkerHost *host);
    ~Worker() override;

    // Moves HEAD's branch to target, or (target null) resets the index to HEAD; 0 or the
    // libgit2 code. previousTree (when given) receives the tree HEAD had before, or zeros.
    // With a target it first takes the index's lock and sweeps the target's paths
    // (prepareSwitch), so that a switch that cannot start changes nothing; the lock is held
    // until the index is written (or the request ends). An index file that cannot be read is
    // rebuilt from HEAD's tree first (rebuildUnreadableIndex).
    int resetRepo(RepositoryContext *ctx, git_object *target, git_oid *previousTree = nullptr);
    // Forced checkout of HEAD with progress, working from the difference to baselineTree when
    // given (the version the working directory held); leaves the index equal to HEAD's tree and
    // removes untracked entries as `git clean -fd` does, by the ignore rules of HEAD's version.
    // 0 or the libgit2 code; GIT_ERROR (logged, naming the paths) when the working directory
    // still differs from the version afterwards.
    int checkoutHead(RepositoryContext *ctx, const git_oid *baselineTree = nullptr);
    void checkoutProgress(const char *path, size_t completed, size_t total, CheckoutProgressState *state);

    int transferProgress(const git_indexer_progress *stats);
    int sidebandProgress(const char *text, int length);

    QByteArray verifyUser;
    QByteArray verifyPassword;
    // How long a channel request waits for a server that sends nothing before it fails.
    int channelSilenceLimitMs = defaultChannelSilenceLimitMs;

    // How a checkout finds the paths it has to look at (CheckoutScope).
    ParallelStatusSettings checkoutScopeSettings;
    // Whether the last checkout looked only at those paths rather than at everything.
    bool lastCheckoutScoped = false;
    // How many files the last checkout had to write again because they still differed from the
    // version afterwards (0 when the checkout alone made them equal).
    size_t lastRepairRewrote = 0;
    // How a verification examines the working directory (statusListInParallel), and whether
    // the last one took the threads' way.
    ParallelStatusSettings verifySettings;
    bool lastVerifyInParallel = false;

signals:
    void log(int Typ, QString Message);
    void setVisuState(int eState);
    void progressBarConfig(int min, int max);
    void progressBarSetValue(int value);
    void doVerifyFinished();
    void overviewCurrentChanged(int iIndex);
    void upDateVersionInfo(QString versionInfo);
    void progressBarSetText(QString text);
    void doVerifyChannelAndCredentialsDone(bool bStatus, QString statusText);

public slots:
    int credentials(git_credential **cred, const char *url, const char *username_from_url, uint allowed_types);
    void doGetRemoteVersionList(QByteArray remoteName);
    void doVerify(void *pPayLoad);
    void doReset(void *pvMgr);
    void doSwitch(void *pvMgr, void *pTarget);
    void doCheckPatchFile(QString inFileName);
    void doCreateButtonClicked(CreatePayLoad createLoad);
    void doApplyPatch(QString patchFileName);
    void doFetch(QByteArray tagName);
    void doVerifyChannelAndCredentials(QByteArray uri, QByteArray user, QByteArray password, QByteArray proxyUser,
                                       QByteArray proxyPassword);

private:
    // The package checksum of device from its current position to its end (chunks of chunkSize
    // bytes, progress range and values sent); false after a logged error.
    bool checksumDevice(QIODevice *device, quint64 *checksum, quint32 chunkSize);
    // Opens a package for reading, reads its header and verifies its checksum; false after a
    // logged error (checksumFailure when the checksum differs).
    bool openVerifiedPackage(QFile *file, PatchHeader *header, const QString &checksumFailure);

public:
    QMutex mutex;
    bool progressConfigured = false;
    WorkerHost *mainWindow;

    // Starts a progress step: its text, the range 0..100 and the value 0.
    void startStep(const QString &text);

private:
    // Logs "Repository not open" and returns false for a null context or a closed repository.
    bool requireOpenRepository(RepositoryContext *ctx);
    // Opens the context again from the current directory with the container's ignore rules;
    // on failure the context is left fully closed.
    bool reopenRepository(RepositoryContext *ctx);
    // Removes the links and the unreadable tracked files that stand where tree has a file or a
    // directory (CheckoutPathSweep). An entry that stays is logged and added to *stuck (relative,
    // with the system's error number); only a tree that cannot be read fails (logged).
    // *sawAttributesFile: whether a directory the checkout writes into holds ".gitattributes".
    int prepareCheckoutPaths(RepositoryContext *ctx, const git_tree *tree, bool *sawAttributesFile,
                             std::map<std::string, int> *stuck);
    // Opens further repository objects on the context's repository, configured as it is
    // (openRepositoryCopy).
    static RepositoryCopyOpener copyOpener(RepositoryContext *ctx);
    // libgit2's last error text for a log line (explainGitFailure), naming the index's lock file
    // when that was in the way.
    QString explainedGitFailure(RepositoryContext *ctx);
    // Writes the index (writeIndexFile), giving up the switch's index lock first.
    int writeIndex(git_index *index);
    // Rebuilds the index from HEAD's tree, under the index's lock, when libgit2 cannot make sense
    // of its file (cut short, garbage), and logs that it does; 0 when the index can be read or
    // was rebuilt, otherwise libgit2's code (not logged).
    int rebuildUnreadableIndex(RepositoryContext *ctx);
    // The line that a switch which failed after moving the branch ends with, naming the target
    // version (an annotated tag) when it can; it offers the reset only where one can complete the
    // switch (resetCompletes).
    static QString switchStoppedText(git_object *target, bool resetCompletes = true);
    // A switch's first step: takes the index's lock, makes sure the branch's lock is free, and
    // sweeps the target's paths (see prepareCheckoutPaths); logs and returns the error when it
    // cannot.
    int prepareSwitch(RepositoryContext *ctx, git_object *target);
    // Locks, in transaction, the reference a switch moves: HEAD's branch (HEAD itself when
    // detached); libgit2's code.
    int lockMovingReference(RepositoryContext *ctx, git_transaction *transaction);
    // resetRepo's two ways; both return libgit2's code without logging.
    int moveBranchTo(RepositoryContext *ctx, git_object *target, git_oid *previousTree);
    // Clears the flags with which git takes a file as unchanged from the index in memory
    // (clearHidingFlags); libgit2's code.
    int showEveryFile(RepositoryContext *ctx);
    // startSweep: once HEAD's tree is read, the link sweep of the checkout that follows starts
    // reading the working directory (sweepAhead below) while the index is written.
    int resetIndexToHead(RepositoryContext *ctx, bool startSweep = false);
    // Makes the index hold exactly tree's files and writes it; libgit2's code.
    int makeIndexEqualTo(git_index *index, const git_tree *tree);
    // checkoutHead's steps. Removes the untracked ".gitattributes" files that would change how
    // the version is written (removeUntrackedAttributesFiles); logs each one that stays, adds it
    // to *stuck and returns GIT_ERROR then.
    int removeAttributesFilesInTheWay(RepositoryContext *ctx, const git_tree *tree, std::map<std::string, int> *stuck);
    // Writes the paths of the version that the sweep moved aside and the checkout left
    // missing; 0, or the checkout's error where the system refused to write (*refusal says so).
    int writeWhatTheSweepLeftMissing(RepositoryContext *ctx, git_object *headTree, const git_checkout_options *options,
                                     CheckoutProgressState *progressState, QString *refusal);
    // The paths a checkout that starts from the version the index holds has to look at
    // (findCheckoutScope); false when it must look at everything. *found, when given, gets
    // everything the threads found.
    bool narrowedCheckoutScope(RepositoryContext *ctx, std::vector<std::string> *scope,
                               StatusFindings *found = nullptr);
    // Runs libgit2's checkout of headTree with options, once more over everything against the
    // index where working from the previous version failed; the files it replaces are moved
    // aside and put back where they were not written (CheckoutMoveAside). A write the system
    // refuses everywhere (a full disk, a file size limit) ends it: the cut file goes, the index
    // follows the version where it can be written (or a line says it does not), and the failure
    // is logged and returned. Any other failure stops the checkout there, leaving what it had
    // not reached as it was: 0, with *notRemoved holding the files that could not be moved and
    // *stopped telling whether the checkout stopped part way.
    int runCheckout(RepositoryContext *ctx, git_object *headTree, git_index *index, git_checkout_options *options,
                    CheckoutProgressState *progressState, std::map<std::string, int> *notRemoved, bool *stopped);
    // One libgit2 checkout with aside taking the old files; libgit2's code. Where the system
    // refused to store data everywhere, *refusal receives the failure line and the cut file goes;
    // otherwise *refusal is empty. The caller puts back what is aside.
    int checkoutMovingAside(RepositoryContext *ctx, git_object *headTree, git_checkout_options *options,
                            CheckoutProgressState *progressState, CheckoutMoveAside *aside, QString *refusal);
    // Puts back what aside holds and logs each file that could not go back.
    void putBackAside(CheckoutMoveAside *aside);
    // Empties the aside folder of what an earlier run left and starts sweptAside afresh.
    void startSweptAside(RepositoryContext *ctx);
    // Puts back what sweptAside holds (putBackAside) and drops it.
    void putBackSwept();
    // Ends the writing after a refusal: logs it, brings the index to tree (or logs why not) and
    // returns error.
    int endWritingAfterRefusal(RepositoryContext *ctx, git_index *index, const git_tree *tree, const QString &refusal,
                               int error);
    // After checkoutHead's checkout: writes again what still differs from the version, removes
    // the untracked entries as `git clean -fd` does (after that writing when the checkout
    // stopped), and fails (logged, naming the paths)
    // when something differs all the same or an entry that had to go stayed.
    // notRemoved: files the checkout could not remove (relative, with the system's error
    // number), which are never written and which the failure line names with their reason;
    // stuck: the entries of those that had to go before the checkout; baseline: the version the
    // working directory held (null when unknown); stopped: whether the checkout stopped part way
    // or left entries it had to replace, so that writing is to be finished before the clean;
    // found: what the threads found before a checkout narrowed to it, which the clean takes
    // over (see cleanAndFindDifferences), or null.
    int settleCheckout(RepositoryContext *ctx, git_object *headTree, git_index *index,
                       git_checkout_options *options, CheckoutProgressState *progressState,
                       std::map<std::string, int> notRemoved, const std::map<std::string, int> &stuck,
                       const git_tree *baseline, bool stopped, StatusFindings *found);
    // Removes each path that baseline has, tree lacks and the index does not name, where a file,
    // link or other non-folder still stands (the clean keeps one that the rules ignore, but a
    // checkout removes it); one that stays goes into *notRemoved and *all.
    void removeDeletedPaths(RepositoryContext *ctx, const git_tree *baseline, const git_tree *tree, git_index *index,
                            std::map<std::string, int> *notRemoved, std::set<std::string> *all);

    // The libgit2 callbacks of the channel requests (WorkerChannels.cpp) reach the members below.
    friend struct ChannelCallbacks;

    // The channel check's answer to libgit2's credential request.
    int checkCredentials(git_credential **cred, const char *url, unsigned int allowed_types);
    // Counts a credential request of the running connection; false when credentials were given
    // already, which means the server refused them: libgit2's error is then set and the caller
    // fails the request instead of sending the same credentials again.
    bool firstCredentialRequest();
    // Empties verifyUser and verifyPassword once a check has its answer.
    void clearVerifyCredentials();
    // Before a listing or a fetch sends anything: reads the credentials of the channel with this
    // URL (the first of the window's channel list) from the store and keeps them for the request.
    // False, after logging that no credentials are stored for the channel, when there are none
    // to read; the request then ends without reaching the server.
    bool readChannelCredentials(const QString &url);
    // Overwrites and drops what readChannelCredentials kept; called when the request ends.
    void forgetChannelCredentials();

    // The link sweep that a reset started for its checkout; the checkout of the same request
    // takes it over, and the request drops it when it ends.
    std::unique_ptr<CheckoutPathSweep> sweepAhead;
    // The tree whose files the index holds after resetRepo (zeros when unknown); the checkout
    // that follows narrows its work only when that is the version it starts from.
    git_oid indexTree{};
    // The tree whose paths a switch swept before it moved the branch (zeros when none), and
    // whether the sweep saw an attributes file; the checkout of that tree does not sweep again.
    git_oid sweptTree{};
    bool sweptTreeHasAttributesFile = true;
    // Where the sweep of the running reset or switch moved the links and files in the way
    // (CheckoutPathSweep::aside), until the checkout ends.
    std::unique_ptr<CheckoutMoveAside> sweptAside;
    // Whether the last checkout failed to write the index (and logged why).
    bool indexWriteFailed = false;
    // The entries that sweep could not remove (relative, with the system's error number).
    std::map<std::string, int> sweptStuck;
    // The index's lock, held by a switch from before the branch moves until the index is written.
    IndexLock indexLock;

    int credentialRequests = 0;  // credential requests of the running connection
    QString checkedUrl;          // URL of the running channel check
    QString channelUrl;          // URL of the running listing or fetch, whose credentials are kept
    QByteArray channelUser;      // UTF-8
    QByteArray channelPassword;  // UTF-8
};
