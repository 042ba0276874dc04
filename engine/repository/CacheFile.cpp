#include "CacheFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace PatchUtils {

QString cacheFilePath()
{
    // The generic cache location does not depend on the application's names, so every run of
    // the program (and of its tests) finds the same file.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return QString();
    return base + QStringLiteral("/vorbixmanager/vorbixmanager.cache");
}

bool writeCacheFile()
{
    const QString path = cacheFilePath();
    if (path.isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;

    // Written into a temporary file beside it and renamed over it on commit: a failed or
    // partial write leaves the previous content in place.
    const QByteArray content = QDir::currentPath().toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

bool readCacheFile()
{
    const QString path = cacheFilePath();
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    QByteArray line = file.readLine();
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    const QString directory = QString::fromUtf8(line);
    if (directory.isEmpty())
        return false;
    return QDir::setCurrent(directory);
}

bool removeCacheFile()
{
    const QString path = cacheFilePath();
    if (path.isEmpty())
        return false;
    return QFile::remove(path);
}

} // namespace PatchUtils
