// The open container: its repository, local configuration and the status list of the last
// verification, with the functions that open, close and inspect it.
#pragma once

#include "ContainerLock.h"
#include "StatusInParallel.h"

#include <git2.h>

#include <QByteArray>
#include <QString>

struct RepositoryContext {
    git_repository *repo = nullptr;
    git_config *config = nullptr;
    git_status_list *statusList = nullptr;
    int newCount = -1;
    int indexCount = -1;
    int modifiedCount = -1;
    int deletedCount = -1;
    // Set by a request that changes the repository object's index in memory before it writes
    // the file: when such a request fails, the object may hold entries the file does not have.
    // The next verification then reads the file again even where it seems unchanged.
    bool indexMayDifferFromFile = false;
    // This program instance's exclusive hold on the open container (a lock on a file in its git
    // directory). It lasts for the container session, not for one repository object:
    // closeRepository keeps it, so a switch or a garbage collection that closes and reopens the
    // repository never lets another instance in between. closeContainer gives it up.
    ContainerLock instanceLock;
};

// The file in the git directory that the instance lock is taken on.
extern const char *const instanceLockFileName;

// The in-memory ignore rules every opening of a container adds to its repository object: the
// program's executable (on every platform it ships for), the temporary folder and the user
// configuration, which is never versioned and must survive resets and switches until the user
// is asked about it.
extern const char *const containerIgnoreRules;

// Adds containerIgnoreRules to the repository object; returns libgit2's result.
int addContainerIgnoreRules(git_repository *repo);

// True when the working directory (ending in "/") is laid out as a container: it holds the
// directory "defaultconfig" or the marker file ".git/devstamp".
bool isContainerWorkdir(const QString &workdir);

// Opens the repository found from startPath upwards (not crossing file-system boundaries).
// Returns 0 or the first libgit2 error code. The context must be closed before.
int openRepository(RepositoryContext *ctx, const char *startPath);

// Opens a second repository object on the repository of an opened container, configured as
// the container's own (its local configuration only, the container's ignore rules), for work
// in another thread. Returns 0 or libgit2's error code.
int openRepositoryCopy(git_repository *original, git_repository **copy);

// Frees everything the context holds except its instance lock; safe on a closed or partly
// opened context, and on null.
void closeRepository(RepositoryContext *ctx);

// Opens the container found from startPath as openRepository does, after making this program
// instance its only user: the instance lock is taken before anything in the repository is
// written, and kept when the context already holds it for this container. A repository whose
// working directory is not laid out as a container is opened without the lock (nothing is
// written to it, and no lock file is left in it); a lock held before is given up. When another
// instance has the container open, or the lock cannot be taken, the result is GIT_ELOCKED and
// *refusal (otherwise untouched) receives the message, which names the container; other
// failures return libgit2's code with its text as openRepository does. On failure what was
// opened stays in the context for closeContainer to release.
int openContainer(RepositoryContext *ctx, const char *startPath, QString *refusal);

// closeRepository, then the instance lock goes: other instances may open the container again.
void closeContainer(RepositoryContext *ctx);

// Replaces the context's status list with a fresh one; returns it, or null with *error set.
// Every tracked file is compared, also one that git was told to take as unchanged
// ("assume-unchanged", "skip-worktree"); nothing is written. The index is the one on disk (read
// again when it changed there, or whenever indexMayDifferFromFile is set). settings: how large working
// directories are examined (statusListInParallel); *examinedInParallel (when given) tells
// whether the list came from the threads.
git_status_list *refreshStatusList(RepositoryContext *ctx, int *error, const ParallelStatusSettings &settings = {},
                                   bool *examinedInParallel = nullptr);

// The one rule that sorts a status entry into the verification's four categories.
enum class StatusCategory { IndexOnly, New, Deleted, Modified };
StatusCategory statusCategory(unsigned int status);

// Removes a directory with everything in it. A symbolic link is removed itself and never
// followed, so nothing outside the given tree is touched. A missing directory counts as removed.
// On failure *failedPath (when given and still empty) receives the entry that could not go.
bool removeDirRecursive(const QString &path, QString *failedPath = nullptr);
// The same on a file-system name given as bytes, which need not be UTF-8.
bool removeDirRecursive(const QByteArray &path, QByteArray *failedPath);

namespace PatchUtils {
// HEAD's tree id and commit message. An unresolvable HEAD gives a zero id and libgit2's text.
void readHeadInfo(RepositoryContext *ctx, git_oid *treeId, QString *message);

// 40 lowercase hexadecimal digits; empty for a null id.
QString oidToString(const git_oid *id);
} // namespace PatchUtils
