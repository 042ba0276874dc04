/*
 * Builds messages that end in the system's reason for a failure, and recognises the reasons that
 * mean data cannot be stored. Errno values are looked up in two fixed lists, and finished messages
 * are matched by their endings against the same lists. One function tests a directory by really
 * writing to it and reports only errors from the wider list.
 */
#include "SystemReason.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>

QString withSystemReason(const QString &text, const QString &fileName, const QString &reason)
{
    QString line = text;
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
    // A null device, or one that is not a file device, makes the cast give null, and the text
    // stays as it is.
    if (!file || file->error() == QFileDevice::NoError)
        return text;
    return withSystemReason(text, file->fileName(), file->errorString());
}

QString fileErrorReason(const QFileDevice &file, int errnoAfterCall)
{
    const QString reason = file.errorString();
    // Qt's fallback text is looked up in its own translation context, so the comparison also holds
    // in a translated program.
    if (reason != QCoreApplication::translate("QIODevice", "Unknown error") || errnoAfterCall == 0)
        return reason;
    return qt_error_string(errnoAfterCall);
}

namespace {

// The system's ways of refusing to store data.
const int writeFailures[] = {ENOSPC, EDQUOT, EFBIG, EROFS, EIO};

// Those that refuse every write, not only the writes to one mount.
const int everyWriteRefusals[] = {ENOSPC, EDQUOT, EFBIG, EIO};

bool textEndsInOneOf(const QString &text, const int *begin, const int *end)
{
    for (const int *error = begin; error != end; ++error) {
        // strerror answers in the current locale, so a match needs a message whose reason was
        // worded under the same one.
        if (text.endsWith(QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(*error))))
            return true;
    }
    return false;
}

} // namespace

bool refusesEveryWrite(int error)
{
    return std::find(std::begin(everyWriteRefusals), std::end(everyWriteRefusals), error) != std::end(everyWriteRefusals);
}

bool textEndsInEveryWriteRefusal(const QString &text)
{
    return textEndsInOneOf(text, std::begin(everyWriteRefusals), std::end(everyWriteRefusals));
}

bool isWriteFailure(int error)
{
    return std::find(std::begin(writeFailures), std::end(writeFailures), error) != std::end(writeFailures);
}

bool textEndsInWriteFailure(const QString &text)
{
    return textEndsInOneOf(text, std::begin(writeFailures), std::end(writeFailures));
}

QString reasonWritesFail(const QByteArray &directory)
{
    // mkostemp replaces the six X in place, so name must be a writable buffer; afterwards it holds
    // the path that unlink needs.
    QByteArray name = directory + "/.write-trial-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return isWriteFailure(errno) ? qt_error_string(errno) : QString();
    int error = 0;
    const QByteArray block(4096, '\0');
    for (int i = 0; i < 4 && error == 0; ++i) {
        if (::write(fd, block.constData(), size_t(block.size())) != block.size())
            error = errno;
    }
    // Some file systems report a lack of space only when data is flushed, so the blocks are forced
    // out before the trial counts as passed.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    ::unlink(name.constData());
    return isWriteFailure(error) ? qt_error_string(error) : QString();
}
