// Writes an update package: the difference between two versions of the open container.
//
// Every blob is read once: the tree-to-tree diff gives the file list, which fixes the lengths of
// the entry and path tables, so the contents go straight to their place behind the tables and
// the tables are filled in afterwards; the checksum is summed up while the bytes go out. Contents
// stream from the object database in chunks; a blob is never held in memory as a whole when the
// object database can stream it (loose objects), and its size is checked from its object header
// before its content is inflated. The file is built under a temporary name next to the chosen one and
// renamed over it only when complete: a failed run leaves an existing file of that name as it
// was and no partial package behind. The repository's index is not used.
#pragma once

#include "CreatePayLoad.h"
#include "PatchFormat.h"

#include <git2.h>

#include <QByteArray>
#include <QString>

class PackageReporter;
class QSaveFile;

class PatchWriter
{
public:
    PatchWriter(PackageReporter &reporter, git_repository *repo);

    enum class Outcome {
        NotOpened, // the output file could not be opened: nothing was begun
        Ended,     // the request ran: a package was written, or a logged failure stopped it
    };
    // Runs the request, answering through the reporter's log lines and progress.
    Outcome write(const CreatePayLoad &request);

private:
    bool writeBytes(QSaveFile &out, const char *data, qint64 size, const QString &failure);
    bool seekTo(QSaveFile &out, qint64 position);
    // Writes the blob's content at the current position; *size receives its length. The size
    // limit is checked from the object header, before the content is inflated.
    bool writeBlobContent(QSaveFile &out, git_odb *odb, const git_oid &id, const char *path, qint64 *size);
    void fail(const QString &text);

    PackageReporter &m_reporter;
    git_repository *m_repo;
    qint64 m_position = 0; // where the next write lands in the output file
    PatchChecksum m_checksum; // of every byte from offset 168 on
    QByteArray m_chunk;
};
