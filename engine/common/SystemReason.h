// Failures that come from the system (a file that cannot be opened, read or written, an object
// that cannot be read or stored) are logged with the program's fixed text first, then the file
// they concern and the reason the system gave.
#pragma once

#include <QString>

class QFileDevice;
class QIODevice;

// text, then fileName (unless text already ends with it; a blank in between unless text ends
// in one), then ": " and reason.
QString withSystemReason(const QString &text, const QString &fileName, const QString &reason);

// The same for a failed operation on a device: its file name and its error text. The text alone
// when the device holds no error of the system (an early end of a file is no such error).
QString withDeviceReason(const QString &text, const QIODevice *device);

// The system's reason for a failed call on file: its error text; or, when Qt kept none (a write
// that stored part of the data before it failed leaves "Unknown error"), the text of errnoAfterCall,
// errno as read right after the failed call.
QString fileErrorReason(const QFileDevice &file, int errnoAfterCall);

// Whether errno value error says that the system refused to store data: no space left, disk
// quota, file too large, read-only file system, an I/O error.
bool isWriteFailure(int error);

// Whether errno value error says that no further data can be stored now, wherever it goes: no
// space left, disk quota, file too large, an I/O error. A read-only file system refuses only
// the writes below its mount.
bool refusesEveryWrite(int error);
bool textEndsInEveryWriteRefusal(const QString &text);

// Whether a libgit2 error text ends in the system's reason for such a refusal (libgit2 adds
// ": <reason>" to the failures of system calls when it sets them; errno may have changed
// before its call returns).
bool textEndsInWriteFailure(const QString &text);

// The system's reason why data cannot be stored in directory now, found by writing a trial file
// of a few blocks there (removed again); empty when the trial works or fails for another reason.
QString reasonWritesFail(const QByteArray &directory);
