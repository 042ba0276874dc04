/*
 * Builds error lines of the form "text file: reason", the reason coming from the Qt device or
 * errno.
 */
#include "SystemReason.h"

#include <QCoreApplication>
#include <QFileDevice>

QString withSystemReason(const QString &text, const QString &fileName, const QString &reason)
{
    QString line = text;
    // A text that already ends in the name does not get it twice.
    if (!fileName.isEmpty() && !line.endsWith(fileName)) {
        if (!line.isEmpty() && !line.endsWith(QLatin1Char(' ')))
            line += QLatin1Char(' ');
        line += fileName;
    }
    return line + QStringLiteral(": ") + reason;
}

QString withDeviceReason(const QString &text, const QIODevice *device)
{
    const auto *file = qobject_cast<const QFileDevice *>(device);
    if (!file || file->error() == QFileDevice::NoError)
        return text;
    return withSystemReason(text, file->fileName(), file->errorString());
}

QString fileErrorReason(const QFileDevice &file, int errnoAfterCall)
{
    const QString reason = file.errorString();
    // Qt's fallback text is matched in its translated form, as errorString() returns it; only then
    // does a nonzero errno replace it.
    if (reason != QCoreApplication::translate("QIODevice", "Unknown error") || errnoAfterCall == 0)
        return reason;
    return qt_error_string(errnoAfterCall);
}
