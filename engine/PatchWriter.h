// Writes an update package: the difference between two versions of the open container.
//
// The package is written in one pass: the tree-to-tree diff gives the file list, the blobs'
// object headers give their sizes, so every offset is known before the first byte of content is
// written and the checksum is summed up while the bytes go out. Contents stream from the object
// database in chunks; a blob is never held in memory as a whole when the object database can
// stream it (loose objects). The file is built under a temporary name next to the chosen one and
// renamed over it only when complete: a failed run leaves an existing file of that name as it
// was and no partial package behind. The repository's index is not used.
#pragma once

#include "CreatePayLoad.h"
#include "PatchFormat.h"

#include <git2.h>

#include <QByteArray>
#include <QString>

class Worker;
class QSaveFile;
class ProgressScale;

class PatchWriter
{
public:
    PatchWriter(Worker &worker, git_repository *repo);

    // Runs the request, answering through the worker's log and progress signals; returns the
    // final visual state to send (CreateFinished, or CreateAborted when the output file cannot
    // be opened).
    int write(const CreatePayLoad &request);

private:
    bool writeBytes(QSaveFile &out, const char *data, qint64 size, const QString &failure);
    bool writeBlobContent(QSaveFile &out, git_odb *odb, const git_oid &id, qint64 size, const char *path,
                          ProgressScale &scale, qint64 *done);
    void fail(const QString &text);

    Worker &m_worker;
    git_repository *m_repo;
    qint64 m_position = 0; // where the next write lands in the output file
    PatchChecksum m_checksum; // of every byte from offset 168 on
    QByteArray m_chunk;
};
