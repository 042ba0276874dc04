// An update package taken apart into its regions and put together again, for tests that look at
// what the writer produced or craft packages the writer would never produce. It works on literal
// byte offsets of its own, independent of the engine's serializer.
#pragma once

#include <QByteArray>
#include <QList>

struct PackageImage {
    QByteArray header;         // 168 bytes as stored
    QByteArray tagName;
    QByteArray tagMessage;
    bool hasMessage = false;
    QList<QByteArray> entries; // 216 bytes each, as stored
    QList<QByteArray> paths;   // per entry
    QList<QByteArray> contents; // per entry (empty for a removed file)

    // Takes a package apart through its header's offsets; false when they do not fit the file.
    static bool parse(const QByteArray &file, PackageImage *image);

    // Lays the regions back to back from offset 168, writes every offset, length, content size,
    // the largest content size, 1 to 8 zero bytes of padding and the checksum. Counts, ids,
    // statuses and modes are kept as they are in header and entries.
    QByteArray serialize() const;

    static quint64 get(const QByteArray &bytes, int offset, int width);
    static void set(QByteArray &bytes, int offset, int width, quint64 value);
    static quint64 checksumOf(const QByteArray &file); // XOR of the words from offset 8 on
    static void fixChecksum(QByteArray &file);
};

// Header and entry offsets used by the tests.
namespace PackageOffsets {
enum : int {
    Checksum = 0, FormatVersion = 8, ModifiedCount = 12, AddedCount = 16, DeletedCount = 20, MaxContentSize = 24,
    TagNameOffset = 32, TagNameLength = 36, TagMessageOffset = 40, TagMessageLength = 44, EntryTableOffset = 48,
    EntryCount = 52, PathTableOffset = 56, ContentOffset = 60, FromTreeId = 64, ToTreeId = 84,
    // entry
    PathOffset = 0, PathLength = 8, EntryContentOffset = 16, ContentSize = 24, Status = 32, OldId = 48, OldMode = 92,
    NewId = 96, NewMode = 140, IndexMode = 168, IndexId = 184, IndexFlags = 204,
};
}
