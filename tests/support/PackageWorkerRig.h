// A worker in a thread of its own, on a container opened like the window opens it, for the
// update-package requests. Requests go queued from the test thread, as the window sends them;
// every answer is recorded on the test thread in arrival order.
#pragma once

#include "ContainerFixture.h"
#include "CreatePayLoad.h"
#include "Worker.h"
#include "WorkerHost.h"

#include <QObject>
#include <QStringList>
#include <QThread>

class PackageAnswerRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList answers;   // "log L text", "state N", "range a..b", "value v", "text t", "info ..."
    QList<int> states;
    QStringList versionInfos;
    int finalCount = 0;

    void clear();
    QStringList logLines(int level) const; // messages of the log lines of one level, in order

public slots:
    void onLog(int level, QString message);
    void onState(int state);
    void onConfig(int min, int max);
    void onValue(int value);
    void onText(QString text);
    void onVersionInfo(QString text);
};

class PackageRequester : public QObject
{
    Q_OBJECT
signals:
    void doCheckPatchFile(QString inFileName);
    void doCreateButtonClicked(CreatePayLoad createLoad);
    void doApplyPatch(QString patchFileName);
};

class PackageWorkerRig
{
public:
    // Opens the container at containerPath with the in-memory ignore rules; fails the test
    // (through QVERIFY in the caller: check isOpen()) when that is not possible.
    explicit PackageWorkerRig(const QString &containerPath);
    ~PackageWorkerRig();
    PackageWorkerRig(const PackageWorkerRig &) = delete;
    PackageWorkerRig &operator=(const PackageWorkerRig &) = delete;

    bool isOpen() const { return host.repoContext.repo != nullptr; }

    // Each sends one request, waits (bounded) for its final state and returns it; -1 on timeout.
    // The recorder is cleared before the request.
    int create(const CreatePayLoad &payload);
    int check(const QString &fileName);
    int apply(const QString &fileName);

    WorkerHost host;
    QThread thread;
    Worker *worker;
    PackageAnswerRecorder recorder;
    PackageRequester requester;

private:
    int waitForFinalState();
};

// The object id of 40 hexadecimal digits; a test that passes anything else is broken.
git_oid oidFromHex(const QString &hex);

// The request to write the package from version fromTag to version toTag of the container.
CreatePayLoad payloadFor(const ContainerFixture &container, const QString &fromTag, const QString &toTag,
                         const QString &outFile);
