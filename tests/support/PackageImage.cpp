/*
 * Converts between a package's bytes and its separate regions. parse() checks the header's offsets
 * against the file size and cuts the regions out; serialize() joins them again and recomputes the
 * offsets, so a test can change a region in between. Both go through get() and set() for the
 * numbers, and the checksum is written last because it covers the rest of the bytes.
 */
#include "PackageImage.h"

using namespace PackageOffsets;

// Little-endian: the loop starts at the highest byte, so the bytes 34 12 (hex) with width 2 give
// 0x1234.
quint64 PackageImage::get(const QByteArray &bytes, int offset, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

void PackageImage::set(QByteArray &bytes, int offset, int width, quint64 value)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

quint64 PackageImage::checksumOf(const QByteArray &file)
{
    // Starts at 8 to leave out the checksum field itself. Up to 7 bytes after the last full word
    // are not counted; serialize() pads to a multiple of 8, so it leaves none.
    quint64 sum = 0;
    for (int i = 8; i + 8 <= file.size(); i += 8)
        sum ^= get(file, i, 8);
    return sum;
}

void PackageImage::fixChecksum(QByteArray &file) { set(file, Checksum, 8, checksumOf(file)); }

bool PackageImage::parse(const QByteArray &file, PackageImage *image)
{
    if (file.size() < 168)
        return false;
    // Filled separately, so *image stays unchanged when parsing fails.
    PackageImage result;
    result.header = file.left(168);
    // Held in 64 bits, so that adding two 32-bit fields or multiplying the count by 216 cannot
    // overflow.
    const qint64 nameOffset = get(file, TagNameOffset, 4);
    const qint64 nameLength = get(file, TagNameLength, 4);
    const qint64 messageOffset = get(file, TagMessageOffset, 4);
    const qint64 messageLength = get(file, TagMessageLength, 4);
    const qint64 entryTable = get(file, EntryTableOffset, 4);
    const qint64 count = get(file, EntryCount, 4);
    const qint64 pathTable = get(file, PathTableOffset, 4);
    const qint64 contentArea = get(file, ContentOffset, 4);
    if (nameOffset + nameLength > file.size() || messageOffset + messageLength > file.size()
        || entryTable + 216 * count > file.size())
        return false;
    result.tagName = file.mid(int(nameOffset), int(nameLength));
    // A message that is present but empty has an offset and length 0, and so differs from an
    // absent one, where both are 0.
    result.hasMessage = messageOffset != 0 || messageLength != 0;
    result.tagMessage = file.mid(int(messageOffset), int(messageLength));
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray entry = file.mid(int(entryTable + 216 * i), 216);
        const qint64 pathOffset = get(entry, PathOffset, 8);
        const qint64 pathLength = get(entry, PathLength, 8);
        const qint64 contentOffset = get(entry, EntryContentOffset, 8);
        const qint64 contentSize = get(entry, ContentSize, 8);
        // Entry offsets count from the start of the path table and of the content area, not from
        // the start of the file.
        if (pathTable + pathOffset + pathLength > file.size() || contentArea + contentOffset + contentSize > file.size())
            return false;
        result.entries << entry;
        result.paths << file.mid(int(pathTable + pathOffset), int(pathLength));
        result.contents << file.mid(int(contentArea + contentOffset), int(contentSize));
    }
    *image = result;
    return true;
}

QByteArray PackageImage::serialize() const
{
    QByteArray header_ = header;
    // The header holds the place of the first 168 bytes; the offsets are set in header_ while out
    // grows, and header_ replaces them at the end.
    QByteArray out = header_;
    set(header_, TagNameOffset, 4, 168);
    set(header_, TagNameLength, 4, quint64(tagName.size()));
    out += tagName;
    if (hasMessage) {
        set(header_, TagMessageOffset, 4, quint64(out.size()));
        set(header_, TagMessageLength, 4, quint64(tagMessage.size()));
        out += tagMessage;
    } else {
        set(header_, TagMessageOffset, 4, 0);
        set(header_, TagMessageLength, 4, 0);
    }
    set(header_, EntryTableOffset, 4, quint64(out.size()));
    set(header_, EntryCount, 4, quint64(entries.size()));
    QByteArray pathTable;
    QByteArray contentArea;
    qint64 largest = 0;
    // paths and contents must have an element for each entry, at the same index.
    for (int i = 0; i < entries.size(); ++i) {
        QByteArray entry = entries[i];
        set(entry, PathOffset, 8, quint64(pathTable.size()));
        set(entry, PathLength, 8, quint64(paths[i].size()));
        // A removed file (status 2) gets content offset 0 instead of the current position in the
        // content area.
        const bool removed = get(entry, Status, 4) == 2;
        set(entry, EntryContentOffset, 8, removed ? 0 : quint64(contentArea.size()));
        set(entry, ContentSize, 8, quint64(contents[i].size()));
        largest = qMax<qint64>(largest, contents[i].size());
        pathTable += paths[i];
        contentArea += contents[i];
        out += entry;
    }
    set(header_, PathTableOffset, 4, quint64(out.size()));
    out += pathTable;
    set(header_, ContentOffset, 4, quint64(out.size()));
    set(header_, MaxContentSize, 8, quint64(largest));
    out += contentArea;
    // 397 bytes get 3 zeros; 400 bytes, already a multiple of 8, get 8.
    out += QByteArray(8 - out.size() % 8, '\0');
    out.replace(0, 168, header_);
    // Must follow the header's replacement, since the checksum covers the header from byte 8 on.
    fixChecksum(out);
    return out;
}
