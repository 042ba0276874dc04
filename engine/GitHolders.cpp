/*
 * Reads libgit2's last error as bytes or UTF-8 text, empty when none is set.
 */
#include "GitHolders.h"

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
