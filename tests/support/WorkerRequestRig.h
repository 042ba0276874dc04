// A worker in a thread of its own with the window's data (WorkerHost), for the verify, reset and
// switch requests: requests go queued from the test thread, as the window sends them, and every
// answer is recorded on the test thread in arrival order, as one line each.
#pragma once

#include "ContainerFixture.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "Worker.h"
#include "WorkerHost.h"

#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>

#include <git2.h>

// How long a test waits for one final answer.
const int answerTimeoutMs = 60000;

// Receives every answer of the worker on the test thread, in arrival order, as one line each.
class AnswerRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList answers;

signals:
    void finalAnswer();

public slots:
    void onLog(int level, QString message) { answers << QStringLiteral("log %1 %2").arg(level).arg(message); }
    void onState(int state)
    {
        answers << QStringLiteral("state %1").arg(state);
        if (state == 4 || state == 5 || state == 7 || state == 8)
            emit finalAnswer();
    }
    void onConfig(int min, int max) { answers << QStringLiteral("range %1..%2").arg(min).arg(max); }
    void onValue(int value) { answers << QStringLiteral("value %1").arg(value); }
    void onText(QString text) { answers << QStringLiteral("text %1").arg(text); }
    void onVerifyFinished()
    {
        answers << QStringLiteral("verifyFinished");
        emit finalAnswer();
    }
    void onOverview(int index) { answers << QStringLiteral("overview %1").arg(index); }
};

// Sends requests from the test thread, as the window does.
class Requester : public QObject
{
    Q_OBJECT
signals:
    void doVerify(void *pPayLoad);
    void doReset(void *pvMgr);
    void doSwitch(void *pvMgr, void *pTarget);
};

// A worker in a thread of its own, connected like the window connects it.
class WorkerRig
{
public:
    explicit WorkerRig(WorkerHost *host) : worker(new Worker(host))
    {
        // The checkout narrows its work as on a large kit, on these small containers too.
        worker->checkoutScopeSettings.threads = 3;
        worker->checkoutScopeSettings.minimumEntries = 0;
        QObject::connect(&requester, &Requester::doVerify, worker, &Worker::doVerify);
        QObject::connect(&requester, &Requester::doReset, worker, &Worker::doReset);
        QObject::connect(&requester, &Requester::doSwitch, worker, &Worker::doSwitch);
        QObject::connect(worker, &Worker::log, &recorder, &AnswerRecorder::onLog);
        QObject::connect(worker, &Worker::setVisuState, &recorder, &AnswerRecorder::onState);
        QObject::connect(worker, &Worker::progressBarConfig, &recorder, &AnswerRecorder::onConfig);
        QObject::connect(worker, &Worker::progressBarSetValue, &recorder, &AnswerRecorder::onValue);
        QObject::connect(worker, &Worker::progressBarSetText, &recorder, &AnswerRecorder::onText);
        QObject::connect(worker, &Worker::doVerifyFinished, &recorder, &AnswerRecorder::onVerifyFinished);
        QObject::connect(worker, &Worker::overviewCurrentChanged, &recorder, &AnswerRecorder::onOverview);
        worker->moveToThread(&thread);
        thread.start(QThread::InheritPriority);
    }
    ~WorkerRig()
    {
        thread.quit();
        thread.wait();
        delete worker;
    }

    // Waits until `count` final answers have arrived; false on timeout.
    bool waitForFinalAnswers(int count)
    {
        QSignalSpy spy(&recorder, &AnswerRecorder::finalAnswer);
        for (int waited = 0; spy.count() < count; ++waited) {
            if (waited > count || !spy.wait(answerTimeoutMs))
                return spy.count() >= count;
        }
        return true;
    }

    QThread thread;
    Worker *worker;
    AnswerRecorder recorder;
    Requester requester;
};

// The window's data for one test; closes what the test left open.
struct ContainerHost : WorkerHost {
    ~ContainerHost() override
    {
        dropVersionList();
        closeRepository(&repoContext);
    }
};

// Opens the host's context the way the window's container opening does.
bool openLikeTheWindow(WorkerHost &host);

// The switch target as the window hands it over: an entry of the version list, which the switch
// drops before it closes the repository. Where no list can be built, the test looks the tag up
// itself and keeps it until the request has finished.
struct SwitchTarget {
    git_object *object = nullptr;
    GitObjectPtr ownObject;
};

void prepareSwitchTarget(WorkerHost &host, const QString &tag, SwitchTarget *target);

// Sends a switch to `version` (switching) or a reset, as the window does, and gives every
// answer once the final one has arrived; an empty list when none arrived or the version is
// missing.
QStringList requestSwitchOrReset(ContainerHost &host, bool switching, const QString &version);

// Opens the container from its folder as the window does and sends it one switch or reset, on a
// host that is closed again before this returns; false when the container could not be opened.
bool requestSwitchOrResetIn(const ContainerFixture &container, bool switching, const QString &version,
                            QStringList *answers);
