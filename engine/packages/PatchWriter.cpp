/*
 * Builds an update package from two git trees and an annotated tag: what changed between the
 * trees, with the new content of added and modified files. All offsets are computed first; then
 * the file is filled out of order: placeholder header, tag texts, contents, entry table, path
 * table, padding and finally the real header. The writing helpers share a file position and a
 * running checksum, so bytes outside the header go through the helper that updates both. The loops
 * over the diff rely on its unchanging delta order. A failure is logged where it is found and ends
 * the run before the target file is replaced.
 */
#include "PatchWriter.h"

#include "GitHolders.h"
#include "LogLevel.h"
#include "LogText.h"
#include "PackageReporter.h"
#include "PatchReader.h"
#include "ProgressScale.h"
#include "RepositoryContext.h"
#include "SystemReason.h"
#include "WorkdirPath.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Upper bound for one read from an object stream and the size of the shared buffer; it also fits
// the int that the buffer's resize takes.
constexpr qint64 StreamChunkSize = 4 * 1024 * 1024;
// Largest value the header's 32-bit offsets and entry count can hold.
constexpr qint64 Max32 = std::numeric_limits<quint32>::max();

// True for the modes whose object id names a blob: regular file, executable and symbolic link. A
// submodule's commit mode gives false.
bool isBlobMode(quint32 mode)
{
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK;
}

} // namespace

PatchWriter::PatchWriter(PackageReporter &reporter, git_repository *repo) : m_reporter(reporter), m_repo(repo) {}

// Only reports the error; the caller still has to return its own failure value.
void PatchWriter::fail(const QString &text)
{
    // Log lines are HTML; paths and libgit2 texts must show as written.
    m_reporter.log(LogLevel::Error, escapeLogText(text));
}

// Appends at the current position. m_position must match the file's real position, because the
// checksum is told where the bytes lie; it moves on only after a complete write. A failure is
// logged here with the caller's text, so callers just return.
bool PatchWriter::writeBytes(QSaveFile &out, const char *data, qint64 size, const QString &failure)
{
    // Empty blobs and an empty tag message come through here and leave position and checksum as
    // they are.
    if (size == 0)
        return true;
    // Cleared so that a value left by an earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    if (out.write(data, size) != size) {
        // Copied at once, before building the message can change errno.
        const int systemError = errno;
        fail(withSystemReason(failure, out.fileName(), fileErrorReason(out, systemError)));
        return false;
    }
    // The position goes along with the bytes because contents are added before the tables that
    // precede them in the file.
    m_checksum.add(m_position, data, size);
    m_position += size;
    return true;
}

// Moves the file and m_position together; a bare out.seek would make the checksum count later
// bytes at the wrong place. The target may lie beyond the current end, as when the contents are
// written before the tables.
bool PatchWriter::seekTo(QSaveFile &out, qint64 position)
{
    errno = 0;
    if (!out.seek(position)) {
        const int systemError = errno;
        fail(withSystemReason(QStringLiteral("Access Error Outputfile  "), out.fileName(),
                              fileErrorReason(out, systemError)));
        return false;
    }
    m_position = position;
    return true;
}

// Writes one blob at the current position by one of two routes: streamed in chunks, or read whole
// when no stream can be opened. *size is set only on success. After a failure part of the content
// may already be in the file, so the caller has to give up the package. The path serves only the
// messages.
bool PatchWriter::writeBlobContent(QSaveFile &out, git_odb *odb, const git_oid &id, const char *path, qint64 *size)
{
    const QString failedWrite = QStringLiteral("Could not write Content ");
    const auto unreadable = [&](const QString &reason) {
        fail(withSystemReason(QStringLiteral("Could not get Datapointer"),
                              QStringLiteral("%1 (object %2)").arg(pathDisplayText(path), PatchUtils::oidToString(&id)),
                              reason));
    };
    const auto tooBig = [&](quint64 length) {
        fail(QStringLiteral("File %1 (%2) to big only %3 allowed ")
                 .arg(pathDisplayText(path))
                 .arg(length)
                 .arg(PatchFormat::MaxContentSize));
    };

    // A loose object streams: its size comes from the object header, before any content is
    // inflated, and the content passes through one chunk buffer.
    git_odb_stream *stream = nullptr;
    size_t length = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    // A failure to open the stream is not an error yet; control falls through to the second route
    // below.
    if (git_odb_open_rstream(&stream, &length, &type, odb, &id) == 0) {
        GitOdbStreamPtr streamHolder(stream);
        if (type != GIT_OBJECT_BLOB) {
            unreadable(QStringLiteral("the object is no file content"));
            return false;
        }
        // Checked before the conversion to qint64 and before any content byte is written.
        if (length > static_cast<size_t>(PatchFormat::MaxContentSize)) {
            tooBig(length);
            return false;
        }
        qint64 remaining = static_cast<qint64>(length);
        while (remaining > 0) {
            // The stream may return less than asked for, so the loop counts what arrived. A blob
            // of 10 MiB asks for 4, 4 and at last 2 MiB if each read is filled.
            const int n = git_odb_stream_read(stream, m_chunk.data(), static_cast<size_t>(qMin(remaining, StreamChunkSize)));
            // Zero means the stream ended before the announced length, and looping on would not
            // finish; a negative value is a read error. More than remaining would make the content
            // longer than the size recorded in its entry.
            if (n <= 0 || n > remaining) {
                fail(QStringLiteral("Could not read the content of %1: %2").arg(pathDisplayText(path), gitLastErrorText()));
                return false;
            }
            if (!writeBytes(out, m_chunk.constData(), n, failedWrite))
                return false;
            remaining -= n;
        }
        *size = static_cast<qint64>(length);
        return true;
    }
    // An object in a pack file cannot be streamed: its header is read first, then the object.
    git_error_clear();
    // The size limit can be applied here before the whole object is requested into memory.
    if (git_odb_read_header(&length, &type, odb, &id) != 0) {
        unreadable(gitLastErrorText());
        return false;
    }
    if (type != GIT_OBJECT_BLOB) {
        unreadable(QStringLiteral("the object is no file content"));
        return false;
    }
    if (length > static_cast<size_t>(PatchFormat::MaxContentSize)) {
        tooBig(length);
        return false;
    }
    git_odb_object *object = nullptr;
    if (git_odb_read(&object, odb, &id) != 0) {
        unreadable(gitLastErrorText());
        return false;
    }
    GitOdbObjectPtr objectHolder(object);
    // The limit was checked against the header's length, so the object must have the same length
    // for that check to count and for *size to be right.
    if (git_odb_object_type(object) != GIT_OBJECT_BLOB || git_odb_object_size(object) != length) {
        fail(QStringLiteral("Could not read the content of %1").arg(pathDisplayText(path)));
        return false;
    }
    // The data belongs to the object, which objectHolder keeps until the function returns.
    if (!writeBytes(out, static_cast<const char *>(git_odb_object_data(object)), static_cast<qint64>(length), failedWrite))
        return false;
    *size = static_cast<qint64>(length);
    return true;
}

// Returns NotOpened only when the output file could not be opened. Ended covers both a later
// failure and success; the log tells them apart.
PatchWriter::Outcome PatchWriter::write(const CreatePayLoad &request)
{
    m_reporter.startStep(QStringLiteral("Prepare"));

    // The package is built as a temporary file next to the chosen one; only a complete package
    // replaces it. Leaving this function without commit() drops the temporary file.
    QSaveFile out(request.outFileName);
    if (request.outFileName.isEmpty()) {
        fail(QStringLiteral("Could not open File "));
        return Outcome::NotOpened;
    }
    if (!out.open(QIODevice::WriteOnly)) {
        fail(withSystemReason(QStringLiteral("Could not open File ") + request.outFileName, request.outFileName,
                              out.errorString()));
        return Outcome::NotOpened;
    }
    // Both are members and outlast a call, so each package has to start from fresh values.
    m_position = 0;
    m_checksum = PatchChecksum();

    if (!m_repo) {
        fail(QStringLiteral("No container is open"));
        return Outcome::Ended;
    }
    git_tree *fromTree = nullptr;
    if (git_tree_lookup(&fromTree, m_repo, &request.originTreeId) != 0) {
        fail(QStringLiteral("Could not peel FromObj ") + gitLastErrorText());
        return Outcome::Ended;
    }
    GitTreePtr fromTreeHolder(fromTree);
    git_tag *tag = nullptr;
    if (git_tag_lookup(&tag, m_repo, &request.targetTagId) != 0) {
        fail(QStringLiteral("Could not peel ToTag ") + gitLastErrorText());
        return Outcome::Ended;
    }
    GitTagPtr tagHolder(tag);
    git_tree *toTree = nullptr;
    if (git_tree_lookup(&toTree, m_repo, &request.targetTreeId) != 0) {
        fail(QStringLiteral("could not peel ToObj ") + gitLastErrorText());
        return Outcome::Ended;
    }
    GitTreePtr toTreeHolder(toTree);
    git_odb *odb = nullptr;
    if (git_repository_odb(&odb, m_repo) != 0) {
        fail(QStringLiteral("Could not open the object database: ") + gitLastErrorText());
        return Outcome::Ended;
    }
    GitOdbPtr odbHolder(odb);

    // Only the file list of the diff is used: its deltas are taken as they are, without
    // generating per-file text patches.
    m_reporter.progressText(QStringLiteral("Calculate deltas"));
    // With the default options and no similarity search, a renamed file comes as a deletion plus
    // an addition, and so does a change of type such as file to link. The direction is from the
    // origin to the target tree, so "added" means present only in the target.
    git_diff_options options;
    git_diff *diff = nullptr;
    if (git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION) != 0
        || git_diff_tree_to_tree(&diff, m_repo, fromTree, toTree, &options) != 0) {
        fail(gitLastErrorText());
        return Outcome::Ended;
    }
    GitDiffPtr diffHolder(diff);
    const size_t deltaCount = git_diff_num_deltas(diff);

    // The layout: every region's offset is known before anything is written.
    PatchHeader header;
    header.fromTreeId = request.originTreeId;
    header.toTreeId = request.targetTreeId;
    // Both texts point into the tag object, which has to live until they are written. The message
    // may be null.
    const char *tagName = git_tag_name(tag);
    const char *tagMessage = git_tag_message(tag);
    const qint64 tagNameLength = static_cast<qint64>(std::strlen(tagName));
    const qint64 tagMessageLength = tagMessage ? static_cast<qint64>(std::strlen(tagMessage)) : 0;
    // The limits also make the conversions to 32 bits below lossless.
    if (tagNameLength > PatchFormat::MaxTagNameLength || tagMessageLength > PatchFormat::MaxTagMessageLength) {
        fail(QStringLiteral("The version's tag name or message is too long for a package"));
        return Outcome::Ended;
    }
    header.tagNameOffset = PatchFormat::HeaderSize;
    header.tagNameLength = static_cast<quint32>(tagNameLength);
    qint64 textEnd = PatchFormat::HeaderSize + tagNameLength;
    // A null message leaves its offset and length at their defaults and the entry table follows
    // the name directly. With a 4-byte name and a 10-byte message, the name starts at 168, the
    // message at 172 and the entry table at 182.
    if (tagMessage) {
        header.tagMessageOffset = static_cast<quint32>(textEnd);
        header.tagMessageLength = static_cast<quint32>(tagMessageLength);
        textEnd += tagMessageLength;
    }
    // Computed in 64 bits so that tables too large for the header show up in the check below
    // instead of wrapping.
    const qint64 pathTableOffset = textEnd + qint64(deltaCount) * PatchFormat::EntrySize;
    qint64 pathBytes = 0;
    // Refuses bad paths before anything is written and sums the lengths that fix where the
    // contents start. Paths of deleted files count too, since they also get an entry.
    for (size_t i = 0; i < deltaCount; ++i) {
        const char *path = git_diff_get_delta(diff, i)->new_file.path;
        // A view without a copy; it is valid only while the diff holds the path.
        const QByteArray pathView = QByteArray::fromRawData(path, static_cast<int>(std::strlen(path)));
        QString reason;
        if (!PatchUtils::isAcceptablePath(pathView, &reason)) {
            fail(QStringLiteral("File %1 cannot be put into a package: its path %2").arg(pathDisplayText(path), reason));
            return Outcome::Ended;
        }
        pathBytes += pathView.size();
    }
    const qint64 contentOffset = pathTableOffset + pathBytes;
    // contentOffset is the largest of the header's offsets, so checking it covers the others. The
    // contents themselves may reach beyond 4 GiB, because their offsets are counted from
    // contentOffset.
    if (deltaCount > Max32 || contentOffset > Max32) {
        fail(QStringLiteral("Too many changes for one package: its tables would reach %1 bytes, more than 4 GiB")
                 .arg(contentOffset));
        return Outcome::Ended;
    }
    header.entryTableOffset = static_cast<quint32>(textEnd);
    header.entryCount = static_cast<quint32>(deltaCount);
    header.pathTableOffset = static_cast<quint32>(pathTableOffset);
    header.contentOffset = static_cast<quint32>(contentOffset);

    // Placeholder header (format version 0); the finished one is written last.
    unsigned char headerBytes[PatchFormat::HeaderSize] = {};
    errno = 0;
    // Written directly, not through writeBytes, so that the placeholder does not enter the
    // checksum.
    if (out.write(reinterpret_cast<const char *>(headerBytes), PatchFormat::HeaderSize) != PatchFormat::HeaderSize) {
        const int systemError = errno;
        fail(withSystemReason(QStringLiteral("Could not write Patch header  "), out.fileName(),
                              fileErrorReason(out, systemError)));
        return Outcome::Ended;
    }
    m_position = PatchFormat::HeaderSize;
    if (!writeBytes(out, tagName, tagNameLength, QStringLiteral("Could not write Tagname  "))
        || (tagMessage && !writeBytes(out, tagMessage, tagMessageLength, QStringLiteral("Could not write TagMessage "))))
        return Outcome::Ended;

    // Contents first, straight to their place behind the two tables (whose lengths are known):
    // each blob is opened once, and its size is known before its content is touched.
    if (deltaCount > 0) {
        m_reporter.progressText(QStringLiteral("Write Deltas"));
        m_reporter.progressRange(0, static_cast<int>(qMin<qint64>(deltaCount, std::numeric_limits<int>::max())));
        m_reporter.progressValue(0);
    }
    // Leaves a gap of exactly the two tables' length, which is filled after the contents.
    if (!seekTo(out, contentOffset))
        return Outcome::Ended;
    m_chunk.resize(static_cast<int>(StreamChunkSize));
    ProgressScale deltaScale(static_cast<qint64>(deltaCount));
    // Kept for the entry table, which is written later; a deletion stays at 0.
    std::vector<qint64> contentSizes(deltaCount, 0);
    qint64 contentBytes = 0;
    for (size_t i = 0; i < deltaCount; ++i) {
        const git_diff_delta *delta = git_diff_get_delta(diff, i);
        const char *path = delta->new_file.path; // also the removed path of a deletion
        // The counting further down relies on this: whatever is neither added nor deleted there is
        // a modification.
        if (delta->status != GIT_DELTA_ADDED && delta->status != GIT_DELTA_DELETED && delta->status != GIT_DELTA_MODIFIED) {
            fail(QStringLiteral("Unsupported change of %1").arg(pathDisplayText(path)));
            return Outcome::Ended;
        }
        if (delta->status != GIT_DELTA_DELETED) {
            // A submodule link names a commit, not file content: it cannot go into a package.
            if (!isBlobMode(delta->new_file.mode)) {
                fail(withSystemReason(QStringLiteral("Could not get Datapointer"), pathDisplayText(path),
                                      QStringLiteral("a submodule link has no file content")));
                return Outcome::Ended;
            }
            if (!writeBlobContent(out, odb, delta->new_file.id, path, &contentSizes[i]))
                return Outcome::Ended;
            contentBytes += contentSizes[i];
        }
        int value = 0;
        if (deltaScale.advance(static_cast<qint64>(i + 1), &value))
            m_reporter.progressValue(value);
    }
    m_chunk.clear();
    const qint64 contentEnd = contentOffset + contentBytes;
    // The position reached must agree with the sum of the recorded sizes, or the entries would
    // point at wrong content.
    if (m_position != contentEnd) {
        fail(QStringLiteral("Could not write Content "));
        return Outcome::Ended;
    }

    // The entry table and the path table, between the tag texts and the contents.
    m_reporter.startStep(QStringLiteral("Write package"));
    if (!seekTo(out, header.entryTableOffset))
        return Outcome::Ended;
    qint64 pathRunning = 0;
    qint64 contentRunning = 0;
    // Goes through the deltas in the same order as the content loop, so the running sums give the
    // places where the contents lie. For an added file of 100 bytes, a deletion and a modified
    // file of 30 bytes, the content offsets are 0, unset and 100, and the largest size is 100.
    for (size_t i = 0; i < deltaCount; ++i) {
        const git_diff_delta *delta = git_diff_get_delta(diff, i);
        PatchEntry entry;
        entry.delta = PatchUtils::patchDeltaFromGit(*delta);
        entry.pathOffset = pathRunning;
        entry.pathLength = static_cast<qint64>(std::strlen(delta->new_file.path));
        pathRunning += entry.pathLength;
        if (delta->status == GIT_DELTA_ADDED)
            ++header.addedCount;
        else if (delta->status == GIT_DELTA_DELETED)
            ++header.deletedCount;
        else
            ++header.modifiedCount;
        // A deletion keeps the default content range and index entry; only its delta and path are
        // filled in.
        if (delta->status != GIT_DELTA_DELETED) {
            entry.contentOffset = contentRunning;
            entry.contentSize = contentSizes[i];
            contentRunning += entry.contentSize;
            header.maxContentSize = qMax(header.maxContentSize, entry.contentSize);
            entry.indexEntry = PatchUtils::patchIndexEntryFor(delta->new_file.mode, delta->new_file.id, entry.pathLength);
        }
        unsigned char entryBytes[PatchFormat::EntrySize];
        PatchUtils::encodePatchEntry(entry, entryBytes);
        if (!writeBytes(out, reinterpret_cast<const char *>(entryBytes), PatchFormat::EntrySize,
                        QStringLiteral("Could not write Header")))
            return Outcome::Ended;
    }
    // Paths stand back to back without separator or zero byte, in entry order; only the offset and
    // length in each entry tell them apart.
    for (size_t i = 0; i < deltaCount; ++i) {
        const char *path = git_diff_get_delta(diff, i)->new_file.path;
        if (!writeBytes(out, path, static_cast<qint64>(std::strlen(path)), QStringLiteral("Could not write Path")))
            return Outcome::Ended;
    }
    // The tables must end exactly where the contents begin; a longer table would have overwritten
    // content and a shorter one would leave a gap. The position then returns to the end of the
    // contents for the padding.
    if (m_position != contentOffset || !seekTo(out, contentEnd)) {
        fail(QStringLiteral("Could not write Path"));
        return Outcome::Ended;
    }

    // 1 to 8 zero bytes make the length a multiple of 8.
    const char padding[8] = {};
    // A position of 1003 gets 5 bytes and ends at 1008; a position of 1000 is already a multiple
    // of 8 and still gets 8, so the padding is not empty.
    if (!writeBytes(out, padding, 8 - m_position % 8, QStringLiteral("Could not write padding")))
        return Outcome::Ended;

    // The finished header: its own words from offset 8 on belong to the checksum.
    header.formatVersion = PatchFormat::Version;
    // Encoded twice: this first pass supplies the header bytes that go into the checksum, the
    // second stores the finished value. The counts and the largest size are known only now, after
    // the entry loop.
    PatchUtils::encodePatchHeader(header, headerBytes);
    quint64 checksum = m_checksum.value();
    PatchUtils::xorChecksum(headerBytes + 8, &checksum, PatchFormat::HeaderSize - 8);
    header.checksum = checksum;
    PatchUtils::encodePatchHeader(header, headerBytes);
    if (!seekTo(out, 0))
        return Outcome::Ended;
    errno = 0;
    if (out.write(reinterpret_cast<const char *>(headerBytes), PatchFormat::HeaderSize) != PatchFormat::HeaderSize) {
        const int systemError = errno;
        fail(withSystemReason(QStringLiteral("Could not write Patch header  "), out.fileName(),
                              fileErrorReason(out, systemError)));
        return Outcome::Ended;
    }
    errno = 0;
    // Write errors that surface only when buffered data is flushed are caught here too, so success
    // may be reported only after this call.
    if (!out.commit()) {
        const int systemError = errno;
        fail(QStringLiteral("Could not write %1: %2").arg(request.outFileName, fileErrorReason(out, systemError)));
        return Outcome::Ended;
    }
    m_reporter.progressValue(100);
    m_reporter.log(LogLevel::Info,
                      QStringLiteral("UpdatePackage sucsessfully written to ") + escapeLogText(request.outFileName));
    return Outcome::Ended;
}
