#include "ExplainGitError.h"

#include <QRegularExpression>

namespace PatchUtils {

QString explainGitError(const QString &text)
{
    QString explained = text;
    explained.replace(QStringLiteral("401"), QStringLiteral("Authentication Error (401)"));
    explained.replace(QStringLiteral("404"), QStringLiteral("Uri not found (404)"));
    return explained;
}

const char *const indexLockedText = "the index is locked; this might be due to a concurrent or crashed process";

namespace {

QString withLockFileExplained(const QString &text, const QString &lockFile)
{
    return text
        + QStringLiteral(" - the lock file %1 is in the way: a program that ended abnormally may have left it; it may be "
                         "removed when no other program uses the container")
              .arg(lockFile);
}

} // namespace

QString explainGitFailure(const QString &text, const QString &gitDir)
{
    // libgit2 ends a system error with ": " and the system's reason, which it leaves out where
    // the reason would only confuse (an existing lock file).
    static const QRegularExpression emptyReason(QStringLiteral(":\\s*$"));
    QString explained = text;
    explained.remove(emptyReason);

    // libgit2's two texts for a lock file that exists already: found before it tries, or
    // created by someone else in between.
    static const QRegularExpression lockFile(
        QStringLiteral("failed to (?:lock file|create locked file) '(.+\\.lock)'"));
    const QRegularExpressionMatch match = lockFile.match(explained);
    if (match.hasMatch())
        return withLockFileExplained(explained, match.captured(1));
    // The index's lock is reported without its path; the repository's git directory gives it.
    if (!gitDir.isEmpty() && explained == QLatin1String(indexLockedText))
        return withLockFileExplained(explained, gitDir + QStringLiteral("index.lock"));
    return explained;
}

} // namespace PatchUtils
