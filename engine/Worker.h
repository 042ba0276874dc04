// The engine's one active object: lives in the window's worker thread, runs every long
// repository operation as a queued request, one at a time, and answers with signals.
#pragma once

#include "CreatePayLoad.h"

#include <git2.h>

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

class WorkerHost;
struct RepositoryContext;
struct CheckoutProgressState;
struct PatchHeader;
class QFile;
class QIODevice;

class Worker : public QObject
{
    Q_OBJECT
public:
    explicit Worker(WorkerHost *host);
    ~Worker() override;

    // Index and branch reset to target (or HEAD when null); 0 or the libgit2 code.
    int resetRepo(RepositoryContext *ctx, git_object *target);
    // Forced checkout of HEAD with progress; 0 or the libgit2 code.
    int checkoutHead(RepositoryContext *ctx);
    void checkoutProgress(const char *path, size_t completed, size_t total, CheckoutProgressState *state);

    int transferProgress(const git_indexer_progress *stats);
    int sidebandProgress(const char *text, int length);

    QByteArray verifyUser;
    QByteArray verifyPassword;

signals:
    void log(int Typ, QString Message);
    void setVisuState(int eState);
    void progressBarConfig(int min, int max);
    void progressBarSetValue(int value);
    void doVerifyFinished();
    void overviewCurrentChanged(int iIndex);
    void upDateVersionInfo(QString versionInfo);
    void progressBarSetText(QString text);
    void doVerifyChannelAndCredentialsDone(bool bStatus, QString statusText);

public slots:
    int credentials(git_credential **cred, const char *url, const char *username_from_url, uint allowed_types);
    void doGetRemoteVersionList(QByteArray remoteName);
    void doVerify(void *pPayLoad);
    void doReset(void *pvMgr);
    void doSwitch(void *pvMgr, void *pTarget);
    void doCheckPatchFile(QString inFileName);
    void doCreateButtonClicked(CreatePayLoad createLoad);
    void doApplyPatch(QString patchFileName);
    void doFetch(QByteArray tagName);
    void doVerifyChannelAndCredentials(QByteArray uri, QByteArray user, QByteArray password, QByteArray proxyUser,
                                       QByteArray proxyPassword);

private:
    // The package checksum of device from its current position to its end (chunks of chunkSize
    // bytes, progress range and values sent); false after a logged error.
    bool checksumDevice(QIODevice *device, quint64 *checksum, quint32 chunkSize);
    // Opens a package for reading, reads its header and verifies its checksum; false after a
    // logged error (checksumFailure when the checksum differs).
    bool openVerifiedPackage(QFile *file, PatchHeader *header, const QString &checksumFailure);

public:
    QMutex mutex;
    bool progressConfigured = false;
    WorkerHost *mainWindow;
};
