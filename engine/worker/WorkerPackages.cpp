// The worker's update-package requests: write a package, check one, apply one.
#include "Worker.h"

#include "LogLevel.h"
#include "LogText.h"
#include "PackageReporter.h"
#include "PatchApply.h"
#include "PatchReader.h"
#include "PatchWriter.h"
#include "ProgressScale.h"
#include "RepositoryContext.h"
#include "SystemReason.h"
#include "VersionCommit.h"
#include "VisuState.h"
#include "WorkerHost.h"

#include <QFile>

#include <memory>
#include <new>

namespace {
} // namespace

// XORs everything from the device's current position to its end into *checksum, so the caller
// chooses the start by seeking first. Failures are logged here and reported as false; *checksum
// then holds no usable result.
bool Worker::checksumDevice(QIODevice *device, quint64 *checksum, quint32 chunkSize)
{
    // The nothrow form returns null instead of throwing, which turns a failed allocation into a
    // log entry.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunkSize]);
    if (!buffer) {
        emit log(LogLevel::Error, QStringLiteral("Out of memory"));
        return false;
    }
    // Counted from the current position: a 1000-byte file positioned at 8 leaves 992 bytes to
    // read.
    const qint64 remaining = device->size() - device->pos();
    ProgressScale scale(remaining);
    emit progressBarConfig(0, scale.maximum());
    emit progressBarSetValue(0);

    *checksum = 0;
    qint64 total = 0;
    for (;;) {
        const qint64 n = device->read(buffer.get(), chunkSize);
        // Zero means the end and a negative value a read error; both leave the loop, and the byte
        // count after it tells them apart.
        if (n <= 0)
            break;
        if (!PatchUtils::xorChecksum(buffer.get(), checksum, n)) {
            emit log(LogLevel::Error, QStringLiteral("Checksum Alignment Error"));
            return false;
        }
        total += n;
        emit progressBarSetValue(scale.valueFor(total));
    }
    // A read error or a file that shrank shows up as a short total: 512 of 992 bytes gives
    // "ReadBackError 512 /992".
    if (total != remaining) {
        const QString text = QStringLiteral("ReadBackError %1 /%2").arg(total).arg(remaining);
        emit log(LogLevel::Error, escapeLogText(withDeviceReason(text, device)));
        return false;
    }
    return true;
}

// Opens the file, reads the header and compares checksums, in that order, because the header
// supplies the expected value. Each failure is logged here, so callers only set their own state.
// On success the file stays open, positioned at its end, and later readers have to seek.
// checksumFailure is logged without escaping, so it must be fixed text and not contain file data.
bool Worker::openVerifiedPackage(QFile *file, PatchHeader *header, const QString &checksumFailure)
{
    // Unbuffered: the checksum reads large chunks, the tables are read entry by entry at seeks.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QString text = QStringLiteral("Could not open file : %1").arg(file->fileName());
        emit log(LogLevel::Error, escapeLogText(withSystemReason(text, file->fileName(), file->errorString())));
        return false;
    }
    QString error;
    if (!PatchUtils::readHeader(file, header, &error)) {
        emit log(LogLevel::Error, escapeLogText(error));
        return false;
    }
    emit progressBarSetText(QStringLiteral("Verify Checksum"));
    quint64 checksum = 0;
    // The first 8 bytes hold the stored checksum, which does not cover itself. The seek also
    // undoes whatever position reading the header left behind.
    if (!file->seek(8)) {
        const QString text = QStringLiteral("Cannot access patchfile %1").arg(file->fileName());
        emit log(LogLevel::Error, escapeLogText(withSystemReason(text, file->fileName(), file->errorString())));
        return false;
    }
    if (!checksumDevice(file, &checksum, PatchFormat::ChecksumChunkSize))
        return false;
    if (checksum != header->checksum) {
        emit log(LogLevel::Error, checksumFailure);
        return false;
    }
    return true;
}

// Goes from checksum to structure to names, and stops at the first failure. Every path emits
// exactly one final state, PatchFileInvalid or PatchFileValid, so a new early return has to emit
// one too.
void Worker::doCheckPatchFile(QString inFileName)
{
    QFile file(inFileName);
    PatchHeader header;
    if (!openVerifiedPackage(&file, &header, QStringLiteral("Checksum missmatch"))) {
        emit setVisuState(VisuState::PatchFileInvalid);
        return;
    }
    emit log(LogLevel::Info, QStringLiteral("Checksum valid"));

    // The checksum only detects damage; the structure is checked as well, so a package that is
    // shown as valid here does not fail the apply on its layout.
    QString error;
    if (!PatchUtils::validatePackage(&file, header, &error)) {
        emit log(LogLevel::Error, escapeLogText(error));
        emit setVisuState(VisuState::PatchFileInvalid);
        return;
    }
    QString name;
    if (!PatchUtils::readVersionName(&file, header, &name, &error)) {
        emit log(LogLevel::Error,
                 escapeLogText(QStringLiteral("Workingdir does not represent an official vorbix version") + error));
        emit setVisuState(VisuState::PatchFileInvalid);
        return;
    }
    // Plain text (line feeds between the lines); the label that shows it must not read it as HTML.
    QString info;
    // Each line is formatted separately before it is appended, so a percent sequence inside the
    // name cannot be taken for a placeholder by a later arg().
    info += QStringLiteral("Name: %1\n").arg(name);
    info += QStringLiteral("Versionhash: %1\n").arg(PatchUtils::oidToString(&header.toTreeId));
    info += QStringLiteral("New: %1\n").arg(header.addedCount);
    info += QStringLiteral("Modified: %1\n").arg(header.modifiedCount);
    info += QStringLiteral("Deleted: %1\n").arg(header.deletedCount);
    // A version of this name with other content would be refused by the apply: said here already.
    QByteArray tagName;
    QByteArray tagMessage;
    if (!PatchUtils::readTagNameAndMessage(&file, header, &tagName, &tagMessage, &error)) {
        emit log(LogLevel::Error, escapeLogText(error));
        emit setVisuState(VisuState::PatchFileInvalid);
        return;
    }
    // Without a window or an open repository there is nothing to compare with, and the conflict
    // test is skipped.
    git_repository *repo = mainWindow ? mainWindow->repoContext.repo : nullptr;
    // A conflict depends on the open repository and not on the package, so it adds a line and a
    // warning but the state remains PatchFileValid.
    if (repo && !PatchUtils::versionNameFreeFor(repo, tagName, &header.toTreeId, &error)) {
        info += QStringLiteral("Conflict: %1\n").arg(error);
        emit log(LogLevel::Warning, escapeLogText(error));
    }
    emit upDateVersionInfo(info);
    emit setVisuState(VisuState::PatchFileValid);
}

namespace {

// The package code's answers as the worker's signals.
class WorkerPackageReporter final : public PackageReporter
{
public:
    // Keeps only a reference, so the reporter must not outlive the worker; the slots below create
    // it on their stack.
    explicit WorkerPackageReporter(Worker &worker) : m_worker(worker) {}
    void log(int level, const QString &text) override { emit m_worker.log(level, text); }
    void startStep(const QString &text) override { m_worker.startStep(text); }
    void progressText(const QString &text) override { emit m_worker.progressBarSetText(text); }
    void progressRange(int minimum, int maximum) override { emit m_worker.progressBarConfig(minimum, maximum); }
    void progressValue(int value) override { emit m_worker.progressBarSetValue(value); }

private:
    Worker &m_worker;
};

} // namespace

// Only NotOpened becomes CreateAborted. Any other outcome of the writer ends as CreateFinished, so
// that state alone does not prove that a package was written.
void Worker::doCreateButtonClicked(CreatePayLoad createLoad)
{
    WorkerPackageReporter reporter(*this);
    PatchWriter writer(reporter, mainWindow ? mainWindow->repoContext.repo : nullptr);
    emit setVisuState(writer.write(createLoad) == PatchWriter::Outcome::NotOpened ? VisuState::CreateAborted
                                                                                  : VisuState::CreateFinished);
}

// Verifies the checksum again instead of relying on an earlier doCheckPatchFile, since the file
// may have changed in between or never have been checked.
void Worker::doApplyPatch(QString patchFileName)
{
    startStep(QStringLiteral("Prepare"));
    QFile file(patchFileName);
    PatchHeader header;
    if (!openVerifiedPackage(&file, &header, QStringLiteral("Checksum not valid"))) {
        emit setVisuState(VisuState::ApplyFailed);
        return;
    }
    WorkerPackageReporter reporter(*this);
    // The applier gets the whole context, not just the repository as the writer does, or null
    // without a window. The file and header verified above are passed on, so the package is not
    // reopened by name between check and apply.
    PatchApplier applier(reporter, mainWindow ? &mainWindow->repoContext : nullptr);
    emit setVisuState(applier.apply(&file, header) ? VisuState::ApplyDone : VisuState::ApplyFailed);
}
