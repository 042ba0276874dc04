#include "PatchApply.h"

#include "GitHolders.h"
#include "LogLevel.h"
#include "LogText.h"
#include "PackageReporter.h"
#include "PatchReader.h"
#include "ProgressScale.h"
#include "RepositoryContext.h"
#include "SystemReason.h"
#include "VersionCommit.h"
#include "WorkdirPath.h"

#include <QIODevice>

namespace {
constexpr qint64 StreamChunkSize = 4 * 1024 * 1024;
} // namespace

PatchApplier::PatchApplier(PackageReporter &reporter, RepositoryContext *ctx) : m_reporter(reporter), m_ctx(ctx) {}

void PatchApplier::fail(const QString &text)
{
    // Log lines are HTML; package paths, names and libgit2 texts must show as written.
    m_reporter.log(LogLevel::Error, escapeLogText(text));
}

// Streams the entry's content from the package into a new blob and checks that it hashes to the
// id the package states. A blob that does not match stays as an unreferenced object.
bool PatchApplier::writeBlobFromPackage(QIODevice *file, const PatchHeader &header, const PatchEntry &entry,
                                        const QByteArray &path, git_odb *odb)
{
    const QString objectName =
        QStringLiteral("%1 (object %2)").arg(pathDisplayText(path), PatchUtils::oidToString(&entry.delta.newFile.id));
    QString error;
    if (!PatchUtils::seekEntryContent(file, header, entry, &error)) {
        fail(error);
        return false;
    }
    git_odb_stream *stream = nullptr;
    beginGitWrite();
    if (git_odb_open_wstream(&stream, odb, static_cast<git_object_size_t>(entry.contentSize), GIT_OBJECT_BLOB) != 0) {
        fail(withSystemReason(QStringLiteral("Could not insert object "), objectName, gitWriteFailureText(m_ctx ? m_ctx->repo : nullptr)));
        return false;
    }
    GitOdbStreamPtr streamHolder(stream);
    if (m_chunk.isEmpty())
        m_chunk.resize(static_cast<int>(StreamChunkSize));
    qint64 remaining = entry.contentSize;
    while (remaining > 0) {
        const qint64 n = file->read(m_chunk.data(), qMin(remaining, StreamChunkSize));
        if (n <= 0) {
            fail(withDeviceReason(QStringLiteral("Could not parse content from file entry"), file));
            return false;
        }
        beginGitWrite();
        if (git_odb_stream_write(stream, m_chunk.constData(), static_cast<size_t>(n)) != 0) {
            fail(withSystemReason(QStringLiteral("Could not insert object "), objectName, gitWriteFailureText(m_ctx ? m_ctx->repo : nullptr)));
            return false;
        }
        remaining -= n;
    }
    git_oid written;
    beginGitWrite();
    if (git_odb_stream_finalize_write(&written, stream) != 0) {
        fail(withSystemReason(QStringLiteral("Could not insert object "), objectName, gitWriteFailureText(m_ctx ? m_ctx->repo : nullptr)));
        return false;
    }
    if (!git_oid_equal(&written, &entry.delta.newFile.id)) {
        fail(QStringLiteral("Blob Oid content missmatch %1  have:   %2 should %3")
                 .arg(pathDisplayText(path), PatchUtils::oidToString(&written), PatchUtils::oidToString(&entry.delta.newFile.id)));
        return false;
    }
    return true;
}

bool PatchApplier::apply(QIODevice *file, const PatchHeader &header)
{
    QString error;
    if (!PatchUtils::validatePackage(file, header, &error)) {
        fail(error);
        return false;
    }
    QString versionName;
    if (!PatchUtils::readVersionName(file, header, &versionName, &error)) {
        fail(QStringLiteral("Could not read version name"));
        return false;
    }
    QByteArray tagName;
    QByteArray tagMessage;
    if (!PatchUtils::readTagNameAndMessage(file, header, &tagName, &tagMessage, &error)) {
        fail(error);
        return false;
    }
    git_repository *repo = m_ctx ? m_ctx->repo : nullptr;
    if (!repo) {
        fail(QStringLiteral("No container is open"));
        return false;
    }
    // A version of this name with other content stays: refused before anything is written.
    if (!PatchUtils::versionNameFreeFor(repo, tagName, &header.toTreeId, &error)) {
        fail(error);
        return false;
    }

    // The target content is already there (under another version, from an earlier apply, or
    // left by a version deleted since, whose objects stay until they are collected): only the
    // version commit and tag are made. The line says only what holds in each of these cases.
    {
        git_tree *target = nullptr;
        if (git_tree_lookup(&target, repo, &header.toTreeId) == 0) {
            GitTreePtr targetHolder(target);
            m_reporter.log(LogLevel::Info, QStringLiteral("The container already holds this version's content"));
            if (!PatchUtils::commitPatchVersion(m_ctx, &header.toTreeId, tagName, tagMessage, error)) {
                fail(error);
                return false;
            }
            m_reporter.log(LogLevel::Info, QStringLiteral("New Version Info added"));
            return true;
        }
        git_error_clear();
    }

    git_tree *origin = nullptr;
    if (git_tree_lookup(&origin, repo, &header.fromTreeId) != 0) {
        fail(QStringLiteral("Could not lookup starting version %1").arg(PatchUtils::oidToString(&header.fromTreeId)));
        return false;
    }
    GitTreePtr originHolder(origin);
    git_odb *odb = nullptr;
    if (git_repository_odb(&odb, repo) != 0) {
        fail(QStringLiteral("Could not open the object database: ") + gitLastErrorText());
        return false;
    }
    GitOdbPtr odbHolder(odb);

    // A private in-memory index: the repository's own index object (shared with the window's
    // thread) and the index file are never touched.
    git_index *index = nullptr;
    if (git_index_new(&index) != 0) {
        fail(withSystemReason(QStringLiteral("Could not open Index "), QString(), gitLastErrorText()));
        return false;
    }
    GitIndexPtr indexHolder(index);
    if (git_index_read_tree(index, origin) != 0) {
        fail(QStringLiteral("Could not load tree to index ") + gitLastErrorText());
        return false;
    }

    m_reporter.progressRange(0, static_cast<int>(qMin<qint64>(header.entryCount, 2147483647)));
    m_reporter.progressText(QStringLiteral("Apply patch"));

    // First pass: removals.
    PatchEntryReader removals(file, header);
    quint32 removed = 0;
    for (quint32 i = 0; i < header.entryCount; ++i) {
        PatchEntry entry;
        QByteArray path;
        if (!removals.read(i, &entry, &path, &error)) {
            fail(error);
            return false;
        }
        if (entry.delta.status != PatchFormat::StatusDeleted)
            continue;
        const int result = git_index_remove(index, path.constData(), 0);
        if (result != 0 && result != GIT_ENOTFOUND) {
            fail(QStringLiteral("Could not remove entry %1 from index %2").arg(pathDisplayText(path), gitLastErrorText()));
            return false;
        }
        git_error_clear();
        ++removed;
    }

    // Second pass: additions and changes. The object database was read afresh above; objects
    // are looked up without rescanning its pack folder for every object that is missing.
    if (git_odb_refresh(odb) != 0) {
        fail(QStringLiteral("Could not read the object database: ") + gitLastErrorText());
        return false;
    }
    PatchEntryReader additions(file, header);
    ProgressScale scale(qint64(header.entryCount) - removed);
    m_reporter.progressRange(static_cast<int>(qMin<qint64>(removed, 2147483647)),
                                    static_cast<int>(qMin<qint64>(header.entryCount, 2147483647)));
    qint64 done = 0;
    for (quint32 i = 0; i < header.entryCount; ++i) {
        int value = 0;
        if (scale.advance(done, &value))
            m_reporter.progressValue(static_cast<int>(qMin<qint64>(qint64(removed) + value, 2147483647)));
        PatchEntry entry;
        QByteArray path;
        if (!additions.read(i, &entry, &path, &error)) {
            fail(error);
            return false;
        }
        if (entry.delta.status == PatchFormat::StatusDeleted)
            continue;
        ++done;
        const git_oid &id = entry.delta.newFile.id;
        if (git_odb_exists_ext(odb, &id, GIT_ODB_LOOKUP_NO_REFRESH)) {
            // Present already: used unchanged, but it must be file content.
            size_t existingSize = 0;
            git_object_t existingType = GIT_OBJECT_INVALID;
            if (git_odb_read_header(&existingSize, &existingType, odb, &id) != 0) {
                fail(QStringLiteral("Could not read object %1: %2").arg(PatchUtils::oidToString(&id), gitLastErrorText()));
                return false;
            }
            if (existingType != GIT_OBJECT_BLOB) {
                fail(QStringLiteral("Object %1 for %2 is no file content")
                         .arg(PatchUtils::oidToString(&id), pathDisplayText(path)));
                return false;
            }
        } else if (!writeBlobFromPackage(file, header, entry, path, odb)) {
            return false;
        }
        // The index entry is built from the checked id, mode and path alone, at stage 0.
        git_index_entry indexEntry = {};
        indexEntry.mode = entry.indexEntry.mode;
        indexEntry.id = id;
        indexEntry.path = path.constData();
        if (git_index_add(index, &indexEntry) != 0) {
            fail(QStringLiteral("Could not add indexentry %1: %2").arg(pathDisplayText(path), gitLastErrorText()));
            return false;
        }
    }
    int value = 0;
    if (scale.advance(done, &value))
        m_reporter.progressValue(static_cast<int>(qMin<qint64>(qint64(removed) + value, 2147483647)));

    git_oid treeId;
    beginGitWrite();
    if (git_index_write_tree_to(&treeId, index, repo) != 0) {
        fail(withSystemReason(
            QStringLiteral("Could not create treebuilder for tree %1").arg(PatchUtils::oidToString(&header.fromTreeId)),
            QString(), gitWriteFailureText(repo)));
        return false;
    }
    if (!git_oid_equal(&treeId, &header.toTreeId)) {
        fail(QStringLiteral("Target oid not reached have: %1 should: %2 ")
                 .arg(PatchUtils::oidToString(&treeId), PatchUtils::oidToString(&header.toTreeId)));
        return false;
    }
    // The only reference that moves: the version's tag, after the tree has been checked.
    if (!PatchUtils::commitPatchVersion(m_ctx, &header.toTreeId, tagName, tagMessage, error)) {
        fail(error);
        return false;
    }
    m_reporter.log(LogLevel::Info, QStringLiteral("New Version added"));
    return true;
}
