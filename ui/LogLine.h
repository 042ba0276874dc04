// The one format of a log line: HTML with a coloured prefix by level, the local date and time,
// the message and, under an error, a second error line with a hint to look for a newer version.
//
// The message is inserted as it is, so the program's own texts may carry markup. Text from
// outside the program (libgit2's error texts, paths, tag names, URLs, a process's output) goes
// through escapeLogText where it is put into a message.
#pragma once

#include "LogText.h"

#include <QDateTime>
#include <QString>

// The coloured prefix of a level and, with bWithTime, the current local date and time and ": ".
QString formatLogPrefix(int level, bool bWithTime);

// The whole HTML text of one log entry; the time is read anew for the hint line.
QString formatLogLine(int level, const QString &message, bool bWithTime);

// The same with a given time for both lines; a null time leaves the time out.
QString formatLogPrefixAt(int level, const QDateTime &time);
QString formatLogLineAt(int level, const QString &message, const QDateTime &time);

// "When you have recurrent errors please visit <web site> and check for a newer version of this tool."
QString errorHintText();

