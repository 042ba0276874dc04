/*
 * Builds log entries by joining HTML pieces: the prefix functions open a font tag and leave it
 * open, and the line functions append the message and close it. A caller that uses a prefix alone
 * has to close the tag itself.
 */
#include "LogLine.h"

#include "BuildSettings.h"
#include "LogLevel.h"

namespace {

QString levelPrefix(int level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("<font color=\"#009900\">DEBUG - ");
    case LogLevel::Info:
        return QStringLiteral("<font color=\"#0000FF\">INFO - ");
    case LogLevel::Warning:
        return QStringLiteral("<font color=\"#FF8000\">WARN - ");
    case LogLevel::Error:
        return QStringLiteral("<font color=\"#FF0000\">ERROR - ");
    default:
        // An unknown level still opens a tag, in black and without a label, so the closing tag
        // added later has its partner.
        return QStringLiteral("<font color=\"#000000\">");
    }
}

QString timeText(const QDateTime &time)
{
    return time.isNull() ? QString() : time.toString(Qt::TextDate) + QStringLiteral(": ");
}

} // namespace

QString formatLogPrefixAt(int level, const QDateTime &time) { return levelPrefix(level) + timeText(time); }

QString formatLogPrefix(int level, bool bWithTime)
{
    // A null QDateTime is the signal for "no time", which timeText turns into an empty string.
    return formatLogPrefixAt(level, bWithTime ? QDateTime::currentDateTime() : QDateTime());
}

QString formatLogLineAt(int level, const QString &message, const QDateTime &time)
{
    QString line = formatLogPrefixAt(level, time) + message + QStringLiteral("</font>");
    // The first font tag is already closed here, so the hint needs its own prefix and closing tag.
    if (level == LogLevel::Error)
        line += QStringLiteral("<br>") + formatLogPrefixAt(LogLevel::Error, time) + errorHintText()
            + QStringLiteral("</font>");
    return line;
}

QString formatLogLine(int level, const QString &message, bool bWithTime)
{
    QString line = formatLogPrefix(level, bWithTime) + message + QStringLiteral("</font>");
    if (level == LogLevel::Error)
        line += QStringLiteral("<br>") + formatLogPrefix(LogLevel::Error, bWithTime) + errorHintText()
            + QStringLiteral("</font>");
    return line;
}

QString errorHintText()
{
    // QStringLiteral needs VM_WEBSITE_HOST to be a string literal.
    return QStringLiteral("When you have recurrent errors please visit ")
        + escapeLogText(QStringLiteral(VM_WEBSITE_HOST))
        + QStringLiteral(" and check for a newer version of this tool.");
}

