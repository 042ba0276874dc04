/*
 * Turns package headers and entries into byte records and back, converts libgit2 deltas to the
 * stored form, and computes the package checksum. The encoders clear the whole buffer first and
 * then store fields through the small put helpers; the decoders mirror them offset by offset, so a
 * change on one side needs the same change on the other. Decoding checks nothing: range checks are
 * left to whoever uses the values. The checksum comes in two forms, xorChecksum for runs of whole
 * words and PatchChecksum for pieces that start and end anywhere, and both give the same result
 * for the same bytes.
 */
#include "PatchFormat.h"

#include <QtEndian>

#include <cstring>

namespace {

// Little-endian stores and loads at fixed offsets of a record buffer.
void put16(unsigned char *p, quint16 v)
{
    // Shifting makes the byte order independent of the host: 0x1234 is stored as 34 12.
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, quint32 v)
{
    // Byte i receives bits 8i to 8i + 7, so 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char *p, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void putOid(unsigned char *p, const git_oid &id) { std::memcpy(p, id.id, GIT_OID_RAWSZ); }

// Both bytes are promoted to int before the shift, so the high byte is not lost; the cast narrows
// the sum back to 16 bits.
quint16 get16(const unsigned char *p) { return static_cast<quint16>(p[0] | (p[1] << 8)); }

quint32 get32(const unsigned char *p)
{
    // Starts at the highest byte and pushes it up as lower ones arrive: 78 56 34 12 gives 0x12,
    // 0x1234, 0x123456, then 0x12345678.
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

quint64 get64(const unsigned char *p)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

git_oid getOid(const unsigned char *p)
{
    git_oid id;
    // An object id is a plain byte string of 20 bytes, so no byte order applies.
    std::memcpy(id.id, p, GIT_OID_RAWSZ);
    return id;
}

// A stored git_diff_file: id at 0, path pointer at 24 (zero), size 32, flags 40, mode 44,
// abbreviation 46; 48 bytes.
void putDiffFile(unsigned char *p, const PatchDiffFile &file)
{
    // Bytes 20 to 31, padding and pointer, are not written here; the caller must have zeroed the
    // buffer.
    putOid(p, file.id);
    put64(p + 32, file.size);
    put32(p + 40, file.flags);
    put16(p + 44, file.mode);
    put16(p + 46, file.idAbbrev);
}

PatchDiffFile getDiffFile(const unsigned char *p)
{
    PatchDiffFile file;
    file.id = getOid(p);
    file.size = get64(p + 32);
    file.flags = get32(p + 40);
    file.mode = get16(p + 44);
    file.idAbbrev = get16(p + 46);
    return file;
}

} // namespace

namespace PatchUtils {

void encodePatchHeader(const PatchHeader &h, unsigned char out[PatchFormat::HeaderSize])
{
    // No store below reaches past toTreeId, which ends at 84 + 20 = 104, so this is what zeroes
    // the reserved bytes 104 to 167.
    std::memset(out, 0, PatchFormat::HeaderSize);
    put64(out + 0, h.checksum);
    put32(out + 8, h.formatVersion);
    put32(out + 12, h.modifiedCount);
    put32(out + 16, h.addedCount);
    put32(out + 20, h.deletedCount);
    put64(out + 24, static_cast<quint64>(h.maxContentSize));
    put32(out + 32, h.tagNameOffset);
    put32(out + 36, h.tagNameLength);
    put32(out + 40, h.tagMessageOffset);
    put32(out + 44, h.tagMessageLength);
    put32(out + 48, h.entryTableOffset);
    put32(out + 52, h.entryCount);
    put32(out + 56, h.pathTableOffset);
    put32(out + 60, h.contentOffset);
    putOid(out + 64, h.fromTreeId);
    putOid(out + 84, h.toTreeId);
}

PatchHeader decodePatchHeader(const unsigned char in[PatchFormat::HeaderSize])
{
    PatchHeader h;
    h.checksum = get64(in + 0);
    h.formatVersion = get32(in + 8);
    h.modifiedCount = get32(in + 12);
    h.addedCount = get32(in + 16);
    h.deletedCount = get32(in + 20);
    // A stored value with its top bit set comes out negative; checkLayout refuses it.
    h.maxContentSize = static_cast<qint64>(get64(in + 24));
    h.tagNameOffset = get32(in + 32);
    h.tagNameLength = get32(in + 36);
    h.tagMessageOffset = get32(in + 40);
    h.tagMessageLength = get32(in + 44);
    h.entryTableOffset = get32(in + 48);
    h.entryCount = get32(in + 52);
    h.pathTableOffset = get32(in + 56);
    h.contentOffset = get32(in + 60);
    h.fromTreeId = getOid(in + 64);
    h.toTreeId = getOid(in + 84);
    return h;
}

void encodePatchEntry(const PatchEntry &e, unsigned char out[PatchFormat::EntrySize])
{
    // Clears the gaps the stores below leave, such as delta bytes 12 to 15 and the index entry's
    // last 8 bytes.
    std::memset(out, 0, PatchFormat::EntrySize);
    put64(out + 0, static_cast<quint64>(e.pathOffset));
    put64(out + 8, static_cast<quint64>(e.pathLength));
    put64(out + 16, static_cast<quint64>(e.contentOffset));
    put64(out + 24, static_cast<quint64>(e.contentSize));

    // Starts after four 8-byte fields; 16 bytes of its own plus two file sides of 48 make the 112.
    unsigned char *d = out + 32; // the delta, 112 bytes
    put32(d + 0, e.delta.status);
    put32(d + 4, e.delta.flags);
    put16(d + 8, e.delta.similarity);
    put16(d + 10, e.delta.nfiles);
    putDiffFile(d + 16, e.delta.oldFile);
    putDiffFile(d + 64, e.delta.newFile);

    // 32 + 112 = 144, and 144 + 72 = 216, the full EntrySize.
    unsigned char *x = out + 144; // the index entry, 72 bytes
    const PatchIndexEntry &ie = e.indexEntry;
    // The cast keeps the bit pattern of a negative time, and decodePatchEntry casts it back.
    put32(x + 0, static_cast<quint32>(ie.ctimeSeconds));
    put32(x + 4, ie.ctimeNanoseconds);
    put32(x + 8, static_cast<quint32>(ie.mtimeSeconds));
    put32(x + 12, ie.mtimeNanoseconds);
    put32(x + 16, ie.dev);
    put32(x + 20, ie.ino);
    put32(x + 24, ie.mode);
    put32(x + 28, ie.uid);
    put32(x + 32, ie.gid);
    put32(x + 36, ie.fileSize);
    putOid(x + 40, ie.id);
    put16(x + 60, ie.flags);
    put16(x + 62, ie.flagsExtended);
}

PatchEntry decodePatchEntry(const unsigned char in[PatchFormat::EntrySize])
{
    PatchEntry e;
    // These four can come out negative from a damaged record, which is why checkEntry tests the
    // lower bounds too.
    e.pathOffset = static_cast<qint64>(get64(in + 0));
    e.pathLength = static_cast<qint64>(get64(in + 8));
    e.contentOffset = static_cast<qint64>(get64(in + 16));
    e.contentSize = static_cast<qint64>(get64(in + 24));

    const unsigned char *d = in + 32;
    e.delta.status = get32(d + 0);
    e.delta.flags = get32(d + 4);
    e.delta.similarity = get16(d + 8);
    e.delta.nfiles = get16(d + 10);
    e.delta.oldFile = getDiffFile(d + 16);
    e.delta.newFile = getDiffFile(d + 64);

    const unsigned char *x = in + 144;
    PatchIndexEntry &ie = e.indexEntry;
    ie.ctimeSeconds = static_cast<qint32>(get32(x + 0));
    ie.ctimeNanoseconds = get32(x + 4);
    ie.mtimeSeconds = static_cast<qint32>(get32(x + 8));
    ie.mtimeNanoseconds = get32(x + 12);
    ie.dev = get32(x + 16);
    ie.ino = get32(x + 20);
    ie.mode = get32(x + 24);
    ie.uid = get32(x + 28);
    ie.gid = get32(x + 32);
    ie.fileSize = get32(x + 36);
    ie.id = getOid(x + 40);
    ie.flags = get16(x + 60);
    ie.flagsExtended = get16(x + 62);
    return e;
}

PatchDelta patchDeltaFromGit(const git_diff_delta &delta)
{
    PatchDelta d;
    d.status = static_cast<quint32>(delta.status);
    d.flags = delta.flags;
    d.similarity = delta.similarity;
    d.nfiles = delta.nfiles;
    // Pairing the two sides lets one loop copy the same fields for both.
    const git_diff_file *sides[2] = {&delta.old_file, &delta.new_file};
    PatchDiffFile *targets[2] = {&d.oldFile, &d.newFile};
    for (int i = 0; i < 2; ++i) {
        targets[i]->id = sides[i]->id;
        targets[i]->size = static_cast<quint64>(sides[i]->size);
        targets[i]->flags = sides[i]->flags;
        targets[i]->mode = sides[i]->mode;
        targets[i]->idAbbrev = sides[i]->id_abbrev;
    }
    return d;
}

PatchIndexEntry patchIndexEntryFor(quint32 mode, const git_oid &id, qint64 pathLength)
{
    PatchIndexEntry entry;
    entry.mode = mode;
    entry.id = id;
    // The name bits hold at most 4095. Without the limit a path of 4096 bytes (0x1000) would set a
    // stage bit, and checkEntry would refuse the entry.
    entry.flags = static_cast<quint16>(qMin<qint64>(pathLength, GIT_INDEX_ENTRY_NAMEMASK));
    return entry;
}

bool xorChecksum(const void *words, quint64 *checksum, qint64 size)
{
    // A size of 0 passes and leaves the checksum as it was.
    if (size < 0 || size % 8 != 0)
        return false;
    const unsigned char *bytes = static_cast<const unsigned char *>(words);
    // Four independent running values, so the XORs of neighbouring words do not wait for each
    // other; XOR is associative, the result is the same.
    quint64 lanes[4] = {*checksum, 0, 0, 0};
    // Takes 32 bytes per round, one word per lane: 72 bytes make two rounds and leave one word for
    // the loop after it.
    qint64 i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            quint64 word;
            // The copy avoids an unaligned read, as the buffer need not start on an 8-byte
            // boundary.
            std::memcpy(&word, bytes + i + 8 * lane, 8);
            lanes[lane] ^= qFromLittleEndian(word);
        }
    }
    // At most three words remain here; which lane takes them does not matter, since the lanes are
    // merged at the end.
    for (; i < size; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, 8);
        lanes[0] ^= qFromLittleEndian(word);
    }
    *checksum = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
    return true;
}

} // namespace PatchUtils

// Pieces may come in any order because XOR commutes, but a byte added twice cancels itself out, so
// each must be added once.
void PatchChecksum::add(qint64 filePosition, const char *data, qint64 size)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data);
    // Example: 20 bytes at position 173. Three bytes go in at shifts 40, 48 and 56 up to position
    // 176, two whole words follow, and the last byte at 192 goes in at shift 0.
    qint64 i = 0;
    // Leading bytes up to the next word boundary of the file, one lane each.
    for (; i < size && (filePosition + i) % 8 != 0; ++i)
        m_value ^= static_cast<quint64>(bytes[i]) << (8 * ((filePosition + i) % 8));
    quint64 words = 0;
    // Now i stands on a word boundary of the file, or the piece is used up and neither loop below
    // runs.
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, 8);
        // Reading little-endian puts byte k of the word at shift 8k, the same lane the single-byte
        // loops use.
        words ^= qFromLittleEndian(word);
    }
    m_value ^= words;
    // The tail of an unfinished word; a later piece can supply its other bytes.
    for (; i < size; ++i)
        m_value ^= static_cast<quint64>(bytes[i]) << (8 * ((filePosition + i) % 8));
}
