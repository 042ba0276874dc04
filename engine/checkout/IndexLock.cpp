#include "IndexLock.h"

#include "ExplainGitError.h"
#include "GitHolders.h"
#include "SystemReason.h"

#include <QFileInfo>

#include <cerrno>

IndexLock::~IndexLock()
{
    release();
}

int IndexLock::acquire(git_repository *repo)
{
    if (isHeld())
        return 0;
    // The index file's name, without reading the index: a lock may be needed to rebuild an index
    // that cannot be read.
    GitBufHolder indexPath;
    const int error = git_repository_item_path(&indexPath.buf, repo, GIT_REPOSITORY_ITEM_INDEX);
    if (error != 0)
        return error;
    m_file.setFileName(QFile::decodeName(QByteArray(indexPath.buf.ptr) + ".lock"));
    // Created only when missing, as git creates it: whoever created it first holds it.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return 0;
    const QString reason = m_file.errorString();
    if (QFileInfo(m_file.fileName()).exists() || QFileInfo(m_file.fileName()).isSymLink()) {
        gitSetErrorText(PatchUtils::indexLockedText);
        return GIT_ELOCKED;
    }
    gitSetErrorText(withSystemReason(QStringLiteral("Could not create"), m_file.fileName(), reason).toUtf8().constData());
    return GIT_ERROR;
}

void IndexLock::release()
{
    if (!isHeld())
        return;
    m_file.close();
    m_file.remove();
}

int writeIndexFile(git_index *index)
{
    git_error_clear();
    errno = 0;
    const int error = git_index_write(index);
    const int systemError = errno;
    if (error == 0)
        return error;
    // libgit2's text for a refused write of a locked file ("failed to write out file: <the
    // system's reason>") names no file; any other text of its own (a lock file in the way)
    // stays as it is.
    static const QString unnamedWrite = QStringLiteral("failed to write out file");
    const QString text = gitLastErrorText();
    if (!text.isEmpty() && !text.startsWith(unnamedWrite))
        return error;
    const char *path = git_index_path(index);
    QString reason = text.mid(unnamedWrite.size());
    if (reason.startsWith(QLatin1String(": ")))
        reason = reason.mid(2);
    if (reason.isEmpty())
        reason = systemError != 0 ? qt_error_string(systemError) : QStringLiteral("unknown reason");
    gitSetErrorText(QStringLiteral("Could not write %1 - %2").arg(QFile::decodeName(path ? path : ""), reason)
                        .toUtf8()
                        .constData());
    return error;
}
