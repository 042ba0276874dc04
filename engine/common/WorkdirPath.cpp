/*
 * Joins checked repository paths to the working directory as bytes, and decodes paths for display.
 */
#include "WorkdirPath.h"

#include <QList>

QByteArray workdirFilePath(const QByteArray &workdir, const QByteArray &repositoryPath)
{
    QByteArray relative = repositoryPath;
    while (relative.endsWith('/'))
        relative.chop(1);
    if (workdir.isEmpty() || relative.isEmpty() || relative.startsWith('/') || relative.contains('\0'))
        return QByteArray();
    // Splitting keeps empty parts, so "a//b" yields an empty component and is refused, while
    // "a/b/" has already become "a/b".
    const QList<QByteArray> components = relative.split('/');
    for (const QByteArray &component : components) {
        if (component.isEmpty() || component == "." || component == "..")
            return QByteArray();
    }
    return workdir.endsWith('/') ? workdir + relative : workdir + '/' + relative;
}

QString pathDisplayText(const QByteArray &path) { return QString::fromUtf8(path); }
