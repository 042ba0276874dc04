// Adds the target version of an update package to the open container.
//
// The package is untrusted: the whole file is validated before anything is written, every entry
// is checked again when it is used, every blob written from the package must hash to the id the
// package states, and the tree built must be the package's target tree. The tree is built on a
// private in-memory index loaded from the origin version, never on the repository's own index;
// only objects are added, and the one reference that moves is the new version's tag, last.
// HEAD, branches, the index file and the working directory stay as they were.
#pragma once

#include "PatchFormat.h"

#include <git2.h>

#include <QByteArray>
#include <QString>

class PackageReporter;
class QIODevice;
struct RepositoryContext;

class PatchApplier
{
public:
    PatchApplier(PackageReporter &reporter, RepositoryContext *ctx);

    // file: the package, open for reading, its header read and its checksum verified. Answers
    // through the reporter's log lines and progress; true when the version was added (or was
    // there already).
    bool apply(QIODevice *file, const PatchHeader &header);

private:
    bool writeBlobFromPackage(QIODevice *file, const PatchHeader &header, const PatchEntry &entry,
                              const QByteArray &path, git_odb *odb);
    void fail(const QString &text);

    PackageReporter &m_reporter;
    RepositoryContext *m_ctx;
    QByteArray m_chunk;
};
