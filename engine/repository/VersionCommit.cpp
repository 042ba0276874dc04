#include "VersionCommit.h"

#include "BuildSettings.h"
#include "ExplainGitError.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "VersionName.h"

namespace {

// An identity at 1970-01-01 00:00:00 +0000. Filled directly: git_signature_new refuses the empty
// name and address of a package version.
git_signature fixedIdentity(const char *name, const char *email)
{
    git_signature signature;
    signature.name = const_cast<char *>(name);
    signature.email = const_cast<char *>(email);
    signature.when.time = 0;
    signature.when.offset = 0;
    signature.when.sign = 0;
    return signature;
}

struct LeadIns {
    const char *treeLookup;
    const char *commitCreate;
    const char *commitLookup;
    const char *tagCreate;
};

// Commit on treeId without parents, then the annotated tag tagName on it. The tag is created with
// force, so the same version made again replaces its own tag with an identical one; a version of
// that name with another tree is refused before anything is written.
bool commitVersion(git_repository *repo, const git_oid *treeId, const git_signature &identity, const char *tagName,
                   const char *message, git_oid *commitId, const LeadIns &leadIns, QString *error)
{
    // Refused before anything is written, so a refused name leaves no commit behind.
    QString nameError;
    if (!PatchUtils::isValidVersionName(QByteArray(tagName ? tagName : ""), &nameError)) {
        *error = QString::fromUtf8(leadIns.tagCreate) + nameError;
        return false;
    }
    if (!PatchUtils::versionNameFreeFor(repo, QByteArray(tagName), treeId, &nameError)) {
        *error = QString::fromUtf8(leadIns.tagCreate) + nameError;
        return false;
    }
    git_tree *tree = nullptr;
    if (git_tree_lookup(&tree, repo, treeId) != 0) {
        *error = QString::fromUtf8(leadIns.treeLookup) + PatchUtils::explainGitFailure(gitLastErrorText());
        return false;
    }
    GitTreePtr treeHolder(tree);

    beginGitWrite();
    if (git_commit_create(commitId, repo, nullptr, &identity, &identity, nullptr, message, tree, 0, nullptr) != 0) {
        *error = QString::fromUtf8(leadIns.commitCreate) + PatchUtils::explainGitFailure(gitWriteFailureText(repo));
        return false;
    }
    git_commit *commit = nullptr;
    if (git_commit_lookup(&commit, repo, commitId) != 0) {
        *error = QString::fromUtf8(leadIns.commitLookup) + PatchUtils::explainGitFailure(gitLastErrorText());
        return false;
    }
    GitCommitPtr commitHolder(commit);

    git_oid tagId;
    beginGitWrite();
    if (git_tag_create(&tagId, repo, tagName, reinterpret_cast<const git_object *>(commit), &identity, message, 1)
        != 0) {
        *error = QString::fromUtf8(leadIns.tagCreate) + PatchUtils::explainGitFailure(gitWriteFailureText(repo));
        return false;
    }
    return true;
}

} // namespace

namespace PatchUtils {

bool versionNameFreeFor(git_repository *repo, const QByteArray &tagName, const git_oid *treeId, QString *error)
{
    const QString shownName = QString::fromUtf8(tagName);
    git_reference *reference = nullptr;
    const int found = git_reference_lookup(&reference, repo, QByteArray("refs/tags/" + tagName).constData());
    if (found == GIT_ENOTFOUND) {
        git_error_clear();
        return true;
    }
    if (found != 0) {
        *error = QStringLiteral("Could not read version %1: ").arg(shownName)
            + explainGitFailure(gitLastErrorText());
        return false;
    }
    GitReferencePtr referenceHolder(reference);
    git_object *tree = nullptr;
    if (git_reference_peel(&tree, reference, GIT_OBJECT_TREE) != 0) {
        // A tag of that name that leads to no content at all: replacing it would lose it too.
        git_error_clear();
        *error = QStringLiteral("The container has a tag %1 that is no version of this content; "
                                "delete it first to replace it")
                     .arg(shownName);
        return false;
    }
    GitObjectPtr treeHolder(tree);
    if (git_oid_equal(git_object_id(tree), treeId))
        return true;
    *error = QStringLiteral("Version %1 already exists with other content (Versionhash %2); "
                            "delete version %1 first to replace it")
                 .arg(shownName, oidToString(git_object_id(tree)));
    return false;
}

bool commitInitialVersion(git_repository *repo, const git_oid *treeId, git_oid *commitId, const char *tagName,
                          const char *message, QString *error)
{
    const git_signature identity = fixedIdentity("vorbixmanager", VM_COMMITTER_EMAIL);
    const LeadIns leadIns = {"Could not lookup tree: ", "Could not commit patch: ", "Could not lookup commit: ",
                             "Could not create tag: "};
    return commitVersion(repo, treeId, identity, tagName, message, commitId, leadIns, error);
}

bool commitPatchVersion(RepositoryContext *ctx, const git_oid *treeId, const QByteArray &tagName,
                        const QByteArray &tagMessage, QString &error)
{
    const git_signature identity = fixedIdentity("", "");
    const LeadIns leadIns = {"Could not lookup new version tree ", "Could not commit patch: ",
                             "Could not lookup commit: ", "Could not create tag: "};
    git_oid commitId;
    // QByteArray::constData is zero-terminated: libgit2 sees each text up to its first zero byte.
    return commitVersion(ctx->repo, treeId, identity, tagName.constData(), tagMessage.constData(),
                         &commitId, leadIns, &error);
}

} // namespace PatchUtils
