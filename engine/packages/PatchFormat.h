// The update package file (*.mgr): its two records, their byte layout and the XOR checksum.
//
// Layout (all integers little-endian; regions back to back, located through the header):
//   header (168 bytes) | tag name | tag message | entry table (216 bytes per entry) |
//   path table | content area | 1 to 8 zero bytes (file length a multiple of 8)
// The word at offset 0 is the XOR of all 64-bit words from offset 8 to the end of the file.
//
// The records are plain host structures that are never copied into or out of a file as memory:
// encodePatchHeader/decodePatchHeader and encodePatchEntry/decodePatchEntry put every field at
// its fixed offset. The entry keeps the image of the diff delta and index entry that the format
// was first defined with; their pointer fields, the padding between fields and the header's two
// reserved identity areas are always written as zeros and never read.
#pragma once

#include <git2.h>

#include <QtGlobal>

namespace PatchFormat {
constexpr int HeaderSize = 168;
constexpr int EntrySize = 216;
constexpr quint32 Version = 1;
constexpr qint64 MaxContentSize = 500000000; // per file, in bytes
constexpr qint64 MaxPathLength = 4096;       // per path, in bytes
constexpr quint32 ChecksumChunkSize = 1024 * 1024; // a multiple of 8: every chunk but the last is whole words
constexpr quint32 StatusAdded = GIT_DELTA_ADDED;       // 1
constexpr quint32 StatusDeleted = GIT_DELTA_DELETED;   // 2
constexpr quint32 StatusModified = GIT_DELTA_MODIFIED; // 3
} // namespace PatchFormat

struct PatchHeader {
    quint64 checksum = 0;
    quint32 formatVersion = 0;
    quint32 modifiedCount = 0;
    quint32 addedCount = 0;
    quint32 deletedCount = 0;
    qint64 maxContentSize = 0;
    quint32 tagNameOffset = 0;
    quint32 tagNameLength = 0;
    quint32 tagMessageOffset = 0;
    quint32 tagMessageLength = 0;
    quint32 entryTableOffset = 0;
    quint32 entryCount = 0;
    quint32 pathTableOffset = 0;
    quint32 contentOffset = 0;
    git_oid fromTreeId = {};
    git_oid toTreeId = {};
    // Offsets 104..167 (author, committer) are reserved and always zero.
};

// One side of a stored diff delta (its path pointer is not kept: the path lives in the path table).
struct PatchDiffFile {
    git_oid id = {};
    quint64 size = 0;
    quint32 flags = 0;
    quint16 mode = 0;
    quint16 idAbbrev = 0;
};

struct PatchDelta {
    quint32 status = 0;
    quint32 flags = 0;
    quint16 similarity = 0;
    quint16 nfiles = 0;
    PatchDiffFile oldFile;
    PatchDiffFile newFile;
};

// The stored index entry of the target side (its path pointer is not kept either).
struct PatchIndexEntry {
    qint32 ctimeSeconds = 0;
    quint32 ctimeNanoseconds = 0;
    qint32 mtimeSeconds = 0;
    quint32 mtimeNanoseconds = 0;
    quint32 dev = 0;
    quint32 ino = 0;
    quint32 mode = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    quint32 fileSize = 0;
    git_oid id = {};
    quint16 flags = 0;
    quint16 flagsExtended = 0;
};

struct PatchEntry {
    qint64 pathOffset = 0;
    qint64 pathLength = 0;
    qint64 contentOffset = 0;
    qint64 contentSize = 0;
    PatchDelta delta;
    PatchIndexEntry indexEntry;
};

namespace PatchUtils {
void encodePatchHeader(const PatchHeader &header, unsigned char out[PatchFormat::HeaderSize]);
PatchHeader decodePatchHeader(const unsigned char in[PatchFormat::HeaderSize]);
void encodePatchEntry(const PatchEntry &entry, unsigned char out[PatchFormat::EntrySize]);
PatchEntry decodePatchEntry(const unsigned char in[PatchFormat::EntrySize]);

// The delta record of a libgit2 diff delta (paths are not part of the record).
PatchDelta patchDeltaFromGit(const git_diff_delta &delta);

// The index entry that an index filled from a tree holds for a blob of the given mode and id
// at a path of pathLength bytes: no stat data, stage 0, the path length in the name bits.
PatchIndexEntry patchIndexEntryFor(quint32 mode, const git_oid &id, qint64 pathLength);

// XORs the size / 8 little-endian 64-bit words at words into *checksum (which is not reset).
// False, and nothing changed, when size is not a multiple of 8.
bool xorChecksum(const void *words, quint64 *checksum, qint64 size);
} // namespace PatchUtils

// The package checksum built up while a file is written in any order of pieces: every byte is
// XORed into the lane of its file position modulo 8. Bytes at positions 0..7 (the checksum word
// itself) must not be added.
class PatchChecksum
{
public:
    void add(qint64 filePosition, const char *data, qint64 size);
    quint64 value() const { return m_value; }

private:
    quint64 m_value = 0;
};
