/*
 * Lists a folder only until the first entry that is not named like the running program's
 * executable, which settles the answer.
 */
#include "EmptyDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace PatchUtils {

bool isDirectoryEmpty(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one; isSymLink() keeps that from counting
    // as absent, and isDir() then makes it not empty.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isDir() || !info.isReadable())
        return false;
    QDir dir(path);
    if (!dir.isReadable())
        return false;

    const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Hidden and system entries (dot-files, ".git", dangling links) count like any other.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (entry.fileName() == programName && !programName.isEmpty())
            continue;
        return false;
    }
    return true;
}

} // namespace PatchUtils
