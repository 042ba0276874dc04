/*
 * Builds the text for a failed libgit2 call from libgit2's own error and errno. beginGitWrite has
 * to run before the call, or gitWriteFailureText may report what an earlier one left.
 */
#include "GitHolders.h"

#include "SystemReason.h"

#include <cerrno>

QByteArray gitLastErrorBytes()
{
    const git_error *error = git_error_last();
    if (!error || !error->message)
        return QByteArray();
    return QByteArray(error->message);
}

QString gitLastErrorText()
{
    return QString::fromUtf8(gitLastErrorBytes());
}

void beginGitWrite()
{
    git_error_clear();
    errno = 0;
}

QString gitWriteFailureText(git_repository *repo)
{
    const int systemError = errno; // first, before anything else can change it
    QString text = gitLastErrorText();
    QString reason;
    if (isWriteFailure(systemError))
        reason = qt_error_string(systemError);
    else if (const char *gitDir = repo ? git_repository_path(repo) : nullptr)
        reason = reasonWritesFail(QByteArray(gitDir) + "objects");
    // The reason stands alone when libgit2 left no text.
    if (!reason.isEmpty() && !text.contains(reason))
        text = text.isEmpty() ? reason : text + QStringLiteral(": ") + reason;
    return text;
}
