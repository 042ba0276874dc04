#include "CommandLine.h"

#include "GitHolders.h"
#include "RepositoryContext.h"
#include "VersionCommit.h"
#include "VersionName.h"

#include <cstdio>
#include <cstring>

namespace {

const char usageText[] = "\nvorbixmanager cp SRC DST COMMIT\n";

// Keeps libgit2 initialised for the whole mode, so that even the first parse has its per-thread
// error state; openContainer and closeContainer add their own, balanced initialisation.
struct LibGit2Session {
    LibGit2Session() { git_libgit2_init(); }
    ~LibGit2Session() { git_libgit2_shutdown(); }
    LibGit2Session(const LibGit2Session &) = delete;
    LibGit2Session &operator=(const LibGit2Session &) = delete;
};

int fail(QByteArray *reason, const QByteArray &text)
{
    if (reason)
        *reason = text;
    return -1;
}

} // namespace

int runCommandLine(int argc, char **argv)
{
    if (argc != 5 || std::strcmp(argv[1], "cp") != 0) {
        std::fputs(usageText, stderr);
        return 1;
    }
    const char *source = argv[2];
    const char *destination = argv[3];
    const char *commitText = argv[4];

    LibGit2Session session;
    // The first 40 characters must be hexadecimal digits; anything after them is not looked at.
    git_oid commit;
    if (git_oid_fromstr(&commit, commitText) != 0) {
        std::fprintf(stderr, "\n%s is not a valid version hash (%s)\n", commitText, gitLastErrorBytes().constData());
        return 1;
    }

    // The same instance lock as the window's: a copy never runs while the container is open
    // elsewhere.
    RepositoryContext ctx;
    QString refusal;
    const int openError = openContainer(&ctx, "./", &refusal);
    if (openError != 0) {
        if (refusal.isEmpty())
            std::fputs("\nCould not open repository \n", stderr);
        else
            std::fprintf(stderr, "\nCould not open repository (%s)\n", refusal.toUtf8().constData());
        closeContainer(&ctx);
        return openError;
    }

    QByteArray reason;
    const int result = copyTag(&ctx, source, destination, &commit, &reason);
    if (result == -1)
        std::fprintf(stderr, "\nCould not cp Tag (%s)\n", reason.constData());
    else if (result == -2)
        std::fputs("\n Invalid Tag\n", stderr);
    closeContainer(&ctx);
    return result;
}

int copyTag(RepositoryContext *ctx, const char *src, const char *dst, const git_oid *commit, QByteArray *reason)
{
    if (!ctx || !ctx->repo)
        return fail(reason, QByteArrayLiteral("no repository is open"));
    if (!src || !dst || !commit)
        return fail(reason, QByteArrayLiteral("missing tag name or commit"));
    QString nameError;
    if (!PatchUtils::isValidVersionName(QByteArray(dst), &nameError))
        return fail(reason, nameError.toUtf8());

    const QByteArray referenceName = QByteArray("refs/tags/").append(src);
    git_object *sourceObject = nullptr;
    if (git_revparse_single(&sourceObject, ctx->repo, referenceName.constData()) != 0)
        return fail(reason, gitLastErrorBytes());
    GitObjectPtr sourceHolder(sourceObject);
    if (git_object_type(sourceObject) != GIT_OBJECT_TAG)
        return -2;
    const git_tag *sourceTag = reinterpret_cast<const git_tag *>(sourceObject);

    // Tags written by very old tools may lack a tagger line; libgit2 cannot create a tag
    // without one, so the copy fails cleanly instead of handing it a null signature.
    const git_signature *tagger = git_tag_tagger(sourceTag);
    if (!tagger)
        return fail(reason, QByteArrayLiteral("the source tag has no tagger"));
    const char *message = git_tag_message(sourceTag);

    git_commit *target = nullptr;
    if (git_commit_lookup(&target, ctx->repo, commit) != 0)
        return fail(reason, gitLastErrorBytes());
    GitCommitPtr targetHolder(target);

    git_oid created;
    beginGitWrite();
    if (git_tag_create(&created, ctx->repo, dst, reinterpret_cast<const git_object *>(target), tagger,
                       message ? message : "", 1)
        != 0)
        return fail(reason, gitWriteFailureText(ctx->repo).toUtf8());
    return 0;
}
