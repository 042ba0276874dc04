/*
 * Reads an update package and checks its structure before its values are used. The checks build on
 * one another: checkLayout fixes the regions from the header and file size, checkEntry tests one
 * record against those regions, and isAcceptablePath judges the path that record points to.
 * PatchEntryReader runs the last two for an entry each time it is read, and validatePackage drives
 * the whole sequence and then compares totals. The functions share the device's position, so those
 * that read from a given place seek there first. Failures are answered with false and a text in
 * the error argument.
 */
#include "PatchReader.h"

#include "SystemReason.h"
#include "VersionName.h"
#include "WorkdirPath.h"

#include <QFileDevice>

#include <cstring>
#include <limits>

namespace {

// Used for error texts; a device that is not a file, such as a memory buffer, gives an empty name.
QString deviceName(QIODevice *file)
{
    if (const auto *fileDevice = qobject_cast<QFileDevice *>(file))
        return fileDevice->fileName();
    return QString();
}

// a + b, false when the sum leaves the range of qint64.
bool addChecked(qint64 a, qint64 b, qint64 *sum) { return !__builtin_add_overflow(a, b, sum); }

// Reads exactly size bytes at the current position; false on a short read.
bool readFully(QIODevice *file, char *data, qint64 size)
{
    // One read may deliver fewer bytes than asked, so it is repeated until size is reached. Both 0
    // (no more data) and -1 (error) end it as a failure; a size of 0 succeeds without reading.
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file->read(data + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// On failure out is left empty, so a caller never sees a partly filled buffer.
bool readBytes(QIODevice *file, qint64 size, QByteArray *out)
{
    out->clear();
    // The size goes through an int for the byte array; a larger value would be cut by the cast
    // below.
    if (size < 0 || size > std::numeric_limits<int>::max())
        return false;
    out->resize(static_cast<int>(size));
    if (!readFully(file, out->data(), size)) {
        out->clear();
        return false;
    }
    return true;
}

// Regular file, executable file and symbolic link are accepted; folders and submodule links are
// not, as they have no blob content.
bool isTreeFileMode(quint32 mode)
{
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK;
}

QString invalid(const QString &what) { return QStringLiteral("Invalid package: ") + what; }

QString invalidEntry(quint32 index, const QString &what)
{
    return QStringLiteral("Invalid package: entry %1 %2").arg(index).arg(what);
}

// Both offsets are widened before the subtraction, so a content offset below the path table gives
// a negative length instead of a huge one. checkLayout refuses that case.
qint64 pathTableLength(const PatchHeader &header)
{
    return qint64(header.contentOffset) - qint64(header.pathTableOffset);
}

// ".git" in any case, its Windows short name "GIT~1", and either followed by nothing but dots
// and blanks, which Windows drops from a name: every name that reaches the repository folder on
// some file system. libgit2 refuses these in an index entry, so a package naming one could
// never be applied.
bool namesGitFolder(const QByteArray &component)
{
    for (const char *name : {".git", "git~1"}) {
        const int length = int(std::strlen(name));
        // A prefix match alone is not enough: ".gitignore" passes this test, but its "ignore" then
        // fails the loop below. ".GIT. ." is caught, as dots and blanks alone follow.
        if (component.size() < length || qstrnicmp(component.constData(), name, uint(length)) != 0)
            continue;
        bool onlyDotsAndBlanks = true;
        for (int i = length; i < component.size(); ++i)
            onlyDotsAndBlanks = onlyDotsAndBlanks && (component.at(i) == '.' || component.at(i) == ' ');
        if (onlyDotsAndBlanks)
            return true;
    }
    return false;
}

} // namespace

namespace PatchUtils {

// Fills *header before the version is tested, so the caller must go by the return value. Apart
// from the version no field is checked here; that is left to checkLayout.
bool readHeader(QIODevice *file, PatchHeader *header, QString *error)
{
    if (!file->seek(0)) {
        *error = withDeviceReason(QStringLiteral("Cannot access patchfile %1").arg(deviceName(file)), file);
        return false;
    }
    unsigned char bytes[PatchFormat::HeaderSize];
    if (!readFully(file, reinterpret_cast<char *>(bytes), PatchFormat::HeaderSize)) {
        *error = withDeviceReason(QStringLiteral("Could not read header"), file);
        return false;
    }
    *header = decodePatchHeader(bytes);
    if (header->formatVersion != PatchFormat::Version) {
        *error = QStringLiteral("Package format Version %1").arg(header->formatVersion);
        return false;
    }
    return true;
}

// Reads one record directly, without the window of PatchEntryReader and without checkEntry, so the
// values it returns are still unchecked.
bool readEntry(QIODevice *file, const PatchHeader &header, quint32 index, PatchEntry *entry, QString *error)
{
    if (index >= header.entryCount) {
        *error = QStringLiteral("AccessError Entry %1/%2 outofbound").arg(index).arg(header.entryCount);
        return false;
    }
    // Computed in 64 bits: entry 20,000,000 lies 4,320,000,000 bytes into the table, more than 32
    // bits can hold.
    const qint64 position = qint64(header.entryTableOffset) + qint64(index) * PatchFormat::EntrySize;
    if (!file->seek(position)) {
        *error = withDeviceReason(QStringLiteral("Cannot access patchfile %1").arg(deviceName(file)), file);
        return false;
    }
    unsigned char bytes[PatchFormat::EntrySize];
    if (!readFully(file, reinterpret_cast<char *>(bytes), PatchFormat::EntrySize)) {
        *error = withDeviceReason(QStringLiteral("Could not read Patchentry %1").arg(index), file);
        return false;
    }
    *entry = decodePatchEntry(bytes);
    return true;
}

bool readEntryPath(QIODevice *file, const PatchHeader &header, const PatchEntry &entry, QByteArray *path,
                   QString *error)
{
    path->clear();
    // The order of the tests matters. The length is limited before readBytes allocates for it, the
    // sum is known not to overflow before it is compared, and the length is subtracted from the
    // file size so that no second sum is needed.
    qint64 position = 0;
    if (entry.pathLength < 1 || entry.pathLength > PatchFormat::MaxPathLength || entry.pathOffset < 0
        || !addChecked(header.pathTableOffset, entry.pathOffset, &position)
        || position > file->size() - entry.pathLength || !file->seek(position)
        || !readBytes(file, entry.pathLength, path)) {
        *error = withDeviceReason(QStringLiteral("Could not parse filename from file entry"), file);
        return false;
    }
    return true;
}

// Leaves the device at the first content byte. PatchApplier::writeBlobFromPackage reads on from
// there, so nothing may move the position in between.
bool seekEntryContent(QIODevice *file, const PatchHeader &header, const PatchEntry &entry, QString *error)
{
    qint64 position = 0;
    qint64 end = 0;
    // Tests the range against the end of the file alone; checkEntry is stricter and also keeps
    // room for the padding.
    if (entry.contentOffset < 0 || entry.contentSize < 0 || entry.contentSize > PatchFormat::MaxContentSize
        || !addChecked(header.contentOffset, entry.contentOffset, &position)
        || !addChecked(position, entry.contentSize, &end) || end > file->size() || !file->seek(position)) {
        *error = withDeviceReason(QStringLiteral("Could not seek to offset %1").arg(position), file);
        return false;
    }
    return true;
}

bool readVersionName(QIODevice *file, const PatchHeader &header, QString *name, QString *error)
{
    name->clear();
    // A separate seek to the start tells a device that cannot be accessed from a bad name offset,
    // and each gets its own message.
    if (!file->seek(0)) {
        *error = withDeviceReason(QStringLiteral("Cannot access patchfile %1").arg(deviceName(file)), file);
        return false;
    }
    if (!file->seek(header.tagNameOffset)) {
        *error = withDeviceReason(QStringLiteral("Could not find NameTag"), file);
        return false;
    }
    QByteArray bytes;
    // The length is tested first, because readBytes allocates the full size before it reads.
    if (header.tagNameLength > PatchFormat::MaxTagNameLength || !readBytes(file, header.tagNameLength, &bytes)) {
        *error = withDeviceReason(QStringLiteral("Could not read Name"), file);
        return false;
    }
    // The name ends at the first zero byte: "1.2", a zero and "abc" give "1.2". Without a zero
    // byte the whole text counts.
    const int zero = bytes.indexOf('\0');
    *name = QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
    return true;
}

// Returns the raw bytes, with no UTF-8 decoding and no cut at a zero byte, unlike readVersionName.
bool readTagNameAndMessage(QIODevice *file, const PatchHeader &header, QByteArray *tagName, QByteArray *tagMessage,
                           QString *error)
{
    tagName->clear();
    tagMessage->clear();
    if (header.tagNameLength > PatchFormat::MaxTagNameLength || !file->seek(header.tagNameOffset)
        || !readBytes(file, header.tagNameLength, tagName)) {
        *error = withDeviceReason(QStringLiteral("Could not parse Tagname from Patch"), file);
        return false;
    }
    // Offset 0 is where the header lies, so it can stand for "no message". A real offset with
    // length 0 is read as an empty message.
    if (header.tagMessageOffset == 0 && header.tagMessageLength == 0)
        return true; // the tag had no message
    if (header.tagMessageLength > PatchFormat::MaxTagMessageLength || !file->seek(header.tagMessageOffset)
        || !readBytes(file, header.tagMessageLength, tagMessage)) {
        *error = withDeviceReason(QStringLiteral("Could not parse TagMessage from Patch"), file);
        return false;
    }
    return true;
}

// The reason is a phrase that completes "path ... " in the caller's message, and it is set only on
// refusal.
bool isAcceptablePath(const QByteArray &path, QString *reason)
{
    if (path.isEmpty() || path.size() > PatchFormat::MaxPathLength) {
        *reason = QStringLiteral("is empty or longer than %1 bytes").arg(PatchFormat::MaxPathLength);
        return false;
    }
    // The path is later passed to libgit2 as a C string, which would end at the zero byte and name
    // another file.
    if (path.contains('\0')) {
        *reason = QStringLiteral("holds a zero byte");
        return false;
    }
    // Windows takes a backslash as a separator, so "a\..\b" would otherwise pass as one
    // harmless-looking component.
    if (path.contains('\\')) {
        *reason = QStringLiteral("holds a backslash");
        return false;
    }
    // This also covers NTFS stream names, which use a colon after the file name.
    if (path.contains(':')) {
        *reason = QStringLiteral("holds a drive letter or ':'");
        return false;
    }
    // The split below would refuse this too, through its empty first component, but with a less
    // exact reason.
    if (path.startsWith('/')) {
        *reason = QStringLiteral("is absolute");
        return false;
    }
    const QList<QByteArray> components = path.split('/');
    for (const QByteArray &component : components) {
        // Catches "a//b" as well as a trailing slash, as in "a/".
        if (component.isEmpty()) {
            *reason = QStringLiteral("has an empty component");
            return false;
        }
        if (component == "." || component == "..") {
            *reason = QStringLiteral("has a '.' or '..' component");
            return false;
        }
        if (namesGitFolder(component)) {
            *reason = QStringLiteral("has a '.git' component");
            return false;
        }
    }
    return true;
}

// Walks the regions from front to back, comparing each stored offset with the end of the region
// before it. It works from the header and the size alone and reads nothing from the file.
bool checkLayout(const PatchHeader &header, qint64 fileSize, QString *error)
{
    if (header.formatVersion != PatchFormat::Version) {
        *error = QStringLiteral("Package format Version %1").arg(header.formatVersion);
        return false;
    }
    // The smallest length is 176: the header and one word of padding. A multiple of 8 is needed
    // because the checksum runs over whole words.
    if (fileSize < PatchFormat::HeaderSize + 8 || fileSize % 8 != 0) {
        *error = invalid(QStringLiteral("file length %1 is not a whole package").arg(fileSize));
        return false;
    }
    if (header.tagNameOffset != PatchFormat::HeaderSize || header.tagNameLength == 0
        || header.tagNameLength > PatchFormat::MaxTagNameLength) {
        *error = invalid(QStringLiteral("tag name at %1 with %2 bytes").arg(header.tagNameOffset).arg(header.tagNameLength));
        return false;
    }
    // All offsets below are sums of 32-bit values and 216 x a 32-bit count: exact in qint64.
    qint64 textEnd = qint64(header.tagNameOffset) + header.tagNameLength;
    // A missing message leaves textEnd at the end of the name. Otherwise it must follow at once: a
    // 5-byte name ends at 173, and a 10-byte message there ends at 183.
    if (header.tagMessageOffset != 0 || header.tagMessageLength != 0) {
        if (header.tagMessageOffset != textEnd || header.tagMessageLength > PatchFormat::MaxTagMessageLength) {
            *error = invalid(QStringLiteral("tag message at %1 with %2 bytes")
                                 .arg(header.tagMessageOffset)
                                 .arg(header.tagMessageLength));
            return false;
        }
        textEnd += header.tagMessageLength;
    }
    if (header.entryTableOffset != textEnd) {
        *error = invalid(QStringLiteral("entry table at %1 does not follow the tag texts").arg(header.entryTableOffset));
        return false;
    }
    // With the texts ending at 183 and two entries, the path table must start at 183 + 432 = 615.
    // The comparison is made in 64 bits, so a huge count cannot wrap round to a matching offset.
    const qint64 entryTableEnd = textEnd + qint64(header.entryCount) * PatchFormat::EntrySize;
    if (qint64(header.pathTableOffset) != entryTableEnd) {
        *error = invalid(QStringLiteral("%1 entries do not end where the path table starts").arg(header.entryCount));
        return false;
    }
    const qint64 pathBytes = pathTableLength(header);
    // Each path has 1 to 4096 bytes, so two entries need a table of 2 to 8192 bytes. With no
    // entries it must be empty, and a negative length is refused here as well.
    if (pathBytes < qint64(header.entryCount) || pathBytes > qint64(header.entryCount) * PatchFormat::MaxPathLength) {
        *error = invalid(QStringLiteral("path table of %1 bytes for %2 entries").arg(pathBytes).arg(header.entryCount));
        return false;
    }
    // Equality is refused too, since padding follows the content area even when that area is
    // empty.
    if (qint64(header.contentOffset) >= fileSize) {
        *error = invalid(QStringLiteral("content area at %1 beyond the file end %2").arg(header.contentOffset).arg(fileSize));
        return false;
    }
    if (header.maxContentSize < 0 || header.maxContentSize > PatchFormat::MaxContentSize) {
        *error = invalid(QStringLiteral("largest content size %1 outside 0 to %2")
                             .arg(header.maxContentSize)
                             .arg(PatchFormat::MaxContentSize));
        return false;
    }
    // Widening the first operand makes the whole sum 64-bit. This compares the header with itself;
    // validatePackage later counts the real entries.
    if (qint64(header.addedCount) + header.deletedCount + header.modifiedCount != qint64(header.entryCount)) {
        *error = invalid(QStringLiteral("entry counts do not add up to %1").arg(header.entryCount));
        return false;
    }
    return true;
}

// Expects a header that has passed checkLayout, since its offsets and largest content size serve
// as limits. The index is used for the messages alone.
bool checkEntry(const PatchHeader &header, qint64 fileSize, quint32 index, const PatchEntry &entry, QString *error)
{
    const quint32 status = entry.delta.status;
    // Limiting the status to 1, 2 or 3 also lets validatePackage use it as an array index.
    if (status != PatchFormat::StatusAdded && status != PatchFormat::StatusDeleted
        && status != PatchFormat::StatusModified) {
        *error = invalidEntry(index, QStringLiteral("has the unknown status %1").arg(status));
        return false;
    }
    if (entry.pathLength < 1 || entry.pathLength > PatchFormat::MaxPathLength) {
        *error = invalidEntry(index, QStringLiteral("has a path length of %1 bytes (allowed: 1 to %2)")
                                         .arg(entry.pathLength)
                                         .arg(PatchFormat::MaxPathLength));
        return false;
    }
    // Path offsets count from the start of the path table, not from the start of the file.
    qint64 pathEnd = 0;
    if (entry.pathOffset < 0 || !addChecked(entry.pathOffset, entry.pathLength, &pathEnd)
        || pathEnd > pathTableLength(header)) {
        *error = invalidEntry(index, QStringLiteral("has a path of %1 bytes at %2 outside the path table")
                                         .arg(entry.pathLength)
                                         .arg(entry.pathOffset));
        return false;
    }
    // The header's own maximum applies along with the fixed limit, so an entry larger than the
    // header announces is refused.
    if (entry.contentSize < 0 || entry.contentSize > header.maxContentSize
        || entry.contentSize > PatchFormat::MaxContentSize) {
        *error = invalidEntry(index, QStringLiteral("has the content size %1 outside 0 to %2")
                                         .arg(entry.contentSize)
                                         .arg(header.maxContentSize));
        return false;
    }
    // A removal is finished here: its mode, blob ids and stage bits are not checked, so callers
    // must not rely on them.
    if (status == PatchFormat::StatusDeleted) {
        if (entry.contentSize != 0 || entry.contentOffset != 0) {
            *error = invalidEntry(index, QStringLiteral("removes a file but carries content"));
            return false;
        }
        return true;
    }
    // The content area ends at least one padding byte before the end of the file.
    const qint64 contentRoom = fileSize - 1 - qint64(header.contentOffset);
    // For a file of 1000 bytes with content starting at 900 the room is 99: offset 90 with 9 bytes
    // just fits, with 10 bytes it does not.
    qint64 contentEnd = 0;
    if (entry.contentOffset < 0 || !addChecked(entry.contentOffset, entry.contentSize, &contentEnd)
        || contentEnd > contentRoom) {
        *error = invalidEntry(index, QStringLiteral("has content at %1 with %2 bytes outside the file")
                                         .arg(entry.contentOffset)
                                         .arg(entry.contentSize));
        return false;
    }
    const PatchIndexEntry &indexEntry = entry.indexEntry;
    // The mode is stored twice and both copies must agree, as PatchApplier takes it from the index
    // entry. The message shows modes in octal, the way Git writes them.
    if (!isTreeFileMode(indexEntry.mode) || entry.delta.newFile.mode != indexEntry.mode) {
        *error = invalidEntry(index, QStringLiteral("has the file mode %1 (delta %2)")
                                         .arg(indexEntry.mode, 0, 8)
                                         .arg(entry.delta.newFile.mode, 0, 8));
        return false;
    }
    // PatchApplier looks up and writes the blob by the delta's id, so that id must be set and
    // match the index entry's copy.
    if (git_oid_is_zero(&entry.delta.newFile.id) || !git_oid_equal(&indexEntry.id, &entry.delta.newFile.id)) {
        *error = invalidEntry(index, QStringLiteral("has a blob id that differs from its index entry"));
        return false;
    }
    // Nonzero stage bits mark one side of a merge conflict; a file taken from a tree has stage 0.
    if ((indexEntry.flags & GIT_INDEX_ENTRY_STAGEMASK) != 0) {
        *error = invalidEntry(index, QStringLiteral("has an index entry of a merge stage"));
        return false;
    }
    return true;
}

// Checks structure only: it neither computes the package checksum nor hashes any content. It moves
// the device's position.
bool validatePackage(QIODevice *file, const PatchHeader &header, QString *error)
{
    const qint64 fileSize = file->size();
    if (!checkLayout(header, fileSize, error))
        return false;

    // The layout check comes first because it places the name and message offsets within the
    // expected regions.
    QByteArray tagName;
    QByteArray tagMessage;
    if (!readTagNameAndMessage(file, header, &tagName, &tagMessage, error))
        return false;
    QString nameError;
    if (!isValidVersionName(tagName, &nameError)) {
        *error = invalid(nameError);
        return false;
    }

    // Every read also checks the record and its path, so the loop needs to gather totals only.
    PatchEntryReader reader(file, header);
    // Indexed by status; slot 0 stays unused.
    quint32 counts[4] = {0, 0, 0, 0};
    qint64 pathBytes = 0;
    qint64 contentBytes = 0;
    qint64 contentEnd = 0;
    for (quint32 index = 0; index < header.entryCount; ++index) {
        PatchEntry entry;
        QByteArray path;
        if (!reader.read(index, &entry, &path, error))
            return false;
        ++counts[entry.delta.status]; // 1, 2 or 3 after checkEntry
        // Bounded: at most 2^32 entries of at most 4096 path and 5 x 10^8 content bytes each.
        pathBytes += entry.pathLength;
        contentBytes += entry.contentSize;
        // Tracks the furthest end of any content, counted from the start of the content area.
        if (entry.delta.status != PatchFormat::StatusDeleted)
            contentEnd = qMax(contentEnd, entry.contentOffset + entry.contentSize);
    }
    // The header's counts were so far compared only with their own sum; here each one must match
    // what the table holds.
    if (counts[PatchFormat::StatusAdded] != header.addedCount || counts[PatchFormat::StatusDeleted] != header.deletedCount
        || counts[PatchFormat::StatusModified] != header.modifiedCount) {
        *error = invalid(QStringLiteral("entry counts do not match the entries"));
        return false;
    }
    // Compares totals, so a table longer or shorter than the path lengths add up to is refused.
    if (pathBytes != pathTableLength(header)) {
        *error = invalid(QStringLiteral("path table of %1 bytes holds %2 bytes of paths")
                             .arg(pathTableLength(header))
                             .arg(pathBytes));
        return false;
    }
    // Content sizes added up give the end of the area. If it ends at 1615, one padding byte leads
    // to 1616; if it ends at 1616, a full 8 bytes lead to 1624.
    const qint64 contentAreaEnd = qint64(header.contentOffset) + contentBytes;
    const qint64 padding = fileSize - contentAreaEnd;
    // The last test compares two values relative to the content area: no entry may reach beyond
    // the sum of the sizes, which is where the padding starts.
    if (padding < 1 || padding > 8 || contentEnd > contentBytes) {
        *error = invalid(QStringLiteral("file length %1 does not match a content area of %2 bytes")
                             .arg(fileSize)
                             .arg(contentBytes));
        return false;
    }
    QByteArray paddingBytes;
    // The padding is at most 8 bytes here, so it is read whole, and each byte must be zero.
    if (!file->seek(contentAreaEnd) || !readBytes(file, padding, &paddingBytes)
        || paddingBytes.count('\0') != paddingBytes.size()) {
        *error = invalid(QStringLiteral("padding is not zero"));
        return false;
    }
    return true;
}

} // namespace PatchUtils

namespace {
// One window holds 4854 whole entries, so a walk through the table needs few reads of the device.
constexpr qint64 TableWindowSize = 1024 * 1024;
}

// The file size is taken once, so the file must not change length while the reader is in use, and
// the device must outlive it.
PatchEntryReader::PatchEntryReader(QIODevice *file, const PatchHeader &header)
    : m_file(file), m_header(header), m_fileSize(file->size())
{
}

// Copies length bytes at position out of the window, reloading the window from position when the
// range is not wholly inside. Rising positions are therefore cheap, while jumping back causes a
// reload.
bool PatchEntryReader::readAt(Window *window, qint64 position, qint64 length, qint64 regionEnd, char *out)
{
    const qint64 windowEnd = window->start + window->bytes.size();
    if (window->bytes.isEmpty() || position < window->start || position + length > windowEnd) {
        // Reads ahead up to one window but not past the region, so entry reads do not pull in
        // paths. With 500 bytes left in the region it takes 500; length is the minimum in any
        // case.
        const qint64 wanted = qMax(length, qMin(TableWindowSize, regionEnd - position));
        const qint64 available = qMin(wanted, m_fileSize - position);
        window->start = position;
        // Seeking on each reload lets callers move the device between calls, as PatchApplier does
        // when it reads content.
        if (available < length || !m_file->seek(position) || !readBytes(m_file, available, &window->bytes)) {
            // An empty window forces a reload next time; otherwise the new start would be paired
            // with old bytes.
            window->bytes.clear();
            return false;
        }
    }
    memcpy(out, window->bytes.constData() + (position - window->start), size_t(length));
    return true;
}

// Delivers an entry whose record and path have passed their checks. On failure the outputs may
// already hold refused values, so they must not be used.
bool PatchEntryReader::read(quint32 index, PatchEntry *entry, QByteArray *path, QString *error)
{
    if (index >= m_header.entryCount) {
        *error = QStringLiteral("AccessError Entry %1/%2 outofbound").arg(index).arg(m_header.entryCount);
        return false;
    }
    unsigned char bytes[PatchFormat::EntrySize];
    const qint64 position = qint64(m_header.entryTableOffset) + qint64(index) * PatchFormat::EntrySize;
    // Entries and paths have a window each, so switching between the two tables does not discard
    // what was read ahead.
    if (!readAt(&m_entries, position, PatchFormat::EntrySize, m_header.pathTableOffset, reinterpret_cast<char *>(bytes))) {
        *error = withDeviceReason(QStringLiteral("Could not read Patchentry %1").arg(index), m_file);
        return false;
    }
    *entry = PatchUtils::decodePatchEntry(bytes);
    if (!PatchUtils::checkEntry(m_header, m_fileSize, index, *entry, error))
        return false;
    // checkEntry put the path inside the path table, with 1 to 4096 bytes.
    path->resize(int(entry->pathLength));
    // The path table ends where the content area starts, which makes contentOffset the limit for
    // reading ahead.
    if (!readAt(&m_paths, qint64(m_header.pathTableOffset) + entry->pathOffset, entry->pathLength,
                m_header.contentOffset, path->data())) {
        path->clear();
        *error = withDeviceReason(QStringLiteral("Could not parse filename from file entry"), m_file);
        return false;
    }
    QString reason;
    // The path can be judged only now, as checkEntry saw its position and length but not its
    // bytes.
    if (!PatchUtils::isAcceptablePath(*path, &reason)) {
        *error = invalidEntry(index, QStringLiteral("path \"%1\" %2").arg(pathDisplayText(*path), reason));
        return false;
    }
    return true;
}
