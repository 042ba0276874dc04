// Reading and validating update packages. A package comes from outside and is untrusted: before
// anything is built from it, validatePackage checks the whole file (every region inside the file
// and in order, the padding, every entry, every path), and every later read of an entry checks
// that entry again, so a file that changes while it is used cannot lead a read astray.
//
// The functions hold no state, never log and never throw: they return false and an error text.
// They read from any random-access QIODevice (a QFile, or a QBuffer for data in memory).
#pragma once

#include "PatchFormat.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace PatchFormat {
constexpr qint64 MaxTagNameLength = 4096;
constexpr qint64 MaxTagMessageLength = 16 * 1024 * 1024; // tag texts are held in memory
} // namespace PatchFormat

namespace PatchUtils {

// The 168-byte header from offset 0; fails on a short file or a format version other than 1.
bool readHeader(QIODevice *file, PatchHeader *header, QString *error);

// Entry number index (counted from 0) of the entry table.
bool readEntry(QIODevice *file, const PatchHeader &header, quint32 index, PatchEntry *entry, QString *error);

// The entry's path bytes from the path table; refuses a length outside 1..4096 before reading.
bool readEntryPath(QIODevice *file, const PatchHeader &header, const PatchEntry &entry, QByteArray *path,
                   QString *error);

// Positions the file at the first byte of the entry's content.
bool seekEntryContent(QIODevice *file, const PatchHeader &header, const PatchEntry &entry, QString *error);

// The tag name decoded as UTF-8 up to its first zero byte.
bool readVersionName(QIODevice *file, const PatchHeader &header, QString *name, QString *error);

// The tag name and message as the tag object held them; a package without message gives an
// empty message.
bool readTagNameAndMessage(QIODevice *file, const PatchHeader &header, QByteArray *tagName, QByteArray *tagMessage,
                           QString *error);

// True when path may name a file of a container: 1 to 4096 bytes, relative, "/" separated, no
// empty, "." or ".." component, no component that names the repository folder (".git" or
// "GIT~1" in any case, also followed by dots and blanks), no NUL, backslash or ':' (names a kit
// on Windows cannot hold). Otherwise *reason says why. The check and the apply both read every
// path through this rule, so the check refuses each path the apply's index would refuse.
bool isAcceptablePath(const QByteArray &path, QString *reason);

// The header's regions checked against the file length in 64-bit arithmetic: the tag texts, the
// entry table and the path table follow each other from offset 168 without gaps, the content
// area starts behind the path table, the file ends behind it with 1 to 8 bytes of padding, the
// counts add up and the largest content size is within the format's limit.
bool checkLayout(const PatchHeader &header, qint64 fileSize, QString *error);

// One entry checked against the header and the file length: a known status, a path range inside
// the path table, a content size from 0 to the header's maximum and a content range inside the
// file; an added or changed file has a regular, executable or link mode and an index entry of
// stage 0 whose mode and id agree with the delta's new side.
bool checkEntry(const PatchHeader &header, qint64 fileSize, quint32 index, const PatchEntry &entry, QString *error);

// The whole structure: the layout, the tag name (a valid tag reference name without zero byte),
// every entry and path, the counts per status, the path table and content area lengths and the
// zero padding. The checksum is not part of it (the callers compare it first).
bool validatePackage(QIODevice *file, const PatchHeader &header, QString *error);

} // namespace PatchUtils

// Reads the entries of a package in turn, each one checked with checkEntry and its path with
// isAcceptablePath. The entry table and the path table are read in blocks, not entry by entry.
// Meant for a package whose layout has passed checkLayout.
class PatchEntryReader
{
public:
    PatchEntryReader(QIODevice *file, const PatchHeader &header);

    bool read(quint32 index, PatchEntry *entry, QByteArray *path, QString *error);

private:
    struct Window {
        qint64 start = 0;
        QByteArray bytes;
    };
    bool readAt(Window *window, qint64 position, qint64 length, qint64 regionEnd, char *out);

    QIODevice *m_file;
    PatchHeader m_header;
    qint64 m_fileSize;
    Window m_entries;
    Window m_paths;
};
