// The versions this program makes itself: a commit without parents that no reference points to,
// and an annotated tag on it. A tag of the same name is replaced only when it names a version of
// the same tree (the same version made again); a version of that name with other content is
// never replaced, since nothing would then refer to its commit any more. Both carry a fixed identity at
// time 0, so their ids follow from the content alone: two containers that make the same version
// get the same commit and tag ids. Neither function touches HEAD, a branch, the index or the
// working directory; they never log and report failures through the result and the error text.
#pragma once

#include <git2.h>

#include <QByteArray>
#include <QString>

struct RepositoryContext;

namespace PatchUtils {

// Whether tagName may be given to a version of the tree treeId without losing another version:
// true when no tag of that name exists, or when the existing one leads to that very tree.
// Otherwise false, and *error names the version and says that deleting it first allows the
// replacement (or gives libgit2's reason when the tag cannot be read).
bool versionNameFreeFor(git_repository *repo, const QByteArray &tagName, const git_oid *treeId, QString *error);

// The first version of a new container, with the program's identity ("vorbixmanager" and the
// build's committer address). The new commit's id goes to *commitId.
bool commitInitialVersion(git_repository *repo, const git_oid *treeId, git_oid *commitId, const char *tagName,
                          const char *message, QString *error);

// The version an update package adds: the package's tree treeId, an empty identity, the
// package's tag name and message (each handed to libgit2 as a zero-terminated string, so it ends
// at its first zero byte; the tag message is also the commit message).
bool commitPatchVersion(RepositoryContext *ctx, const git_oid *treeId, const QByteArray &tagName,
                        const QByteArray &tagMessage, QString &error);

} // namespace PatchUtils
