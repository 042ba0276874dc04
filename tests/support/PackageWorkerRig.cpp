/*
 * Drives a Worker in a thread of its own and records its answers as text lines in the order they
 * arrive. create(), check() and apply() each clear the recorder, emit a request signal and wait
 * for a final state, which they return. Requests and answers cross between the threads as queued
 * signals, so answers arrive only while the calling thread runs its event loop, as the wait does.
 * Payloads for create() come from payloadFor(), which resolves a container's tags to object ids.
 */
#include "PackageWorkerRig.h"

#include "RepositoryContext.h"

#include <QtTest>

namespace {
// Limit for one request, in milliseconds: two minutes.
constexpr int AnswerTimeoutMs = 120000;

// The states that end a request: onState() counts them, and waitForFinalState() waits for the
// first.
bool isFinalPackageState(int state)
{
    return state == 10 || state == 11 || state == 13 || state == 14 || state == 16 || state == 17;
}
} // namespace

void PackageAnswerRecorder::clear()
{
    answers.clear();
    states.clear();
    versionInfos.clear();
    finalCount = 0;
}

QStringList PackageAnswerRecorder::logLines(int level) const
{
    // The space after the number keeps level 1 from matching "log 12 ...".
    const QString prefix = QStringLiteral("log %1 ").arg(level);
    QStringList lines;
    for (const QString &answer : answers) {
        if (answer.startsWith(prefix))
            lines << answer.mid(prefix.size());
    }
    return lines;
}

void PackageAnswerRecorder::onLog(int level, QString message)
{
    // The message is filled in last, so a "%1" inside it stays as it is.
    answers << QStringLiteral("log %1 %2").arg(level).arg(message);
}

void PackageAnswerRecorder::onState(int state)
{
    answers << QStringLiteral("state %1").arg(state);
    states << state;
    if (isFinalPackageState(state))
        ++finalCount;
}

void PackageAnswerRecorder::onConfig(int min, int max) { answers << QStringLiteral("range %1..%2").arg(min).arg(max); }
void PackageAnswerRecorder::onValue(int value) { answers << QStringLiteral("value %1").arg(value); }
void PackageAnswerRecorder::onText(QString text) { answers << QStringLiteral("text %1").arg(text); }

void PackageAnswerRecorder::onVersionInfo(QString text)
{
    answers << QStringLiteral("info %1").arg(text);
    versionInfos << text;
}

PackageWorkerRig::PackageWorkerRig(const QString &containerPath) : worker(new Worker(&host))
{
    // If the repository does not open, the context is closed again and the rig still starts, so a
    // test can see how the worker answers without one.
    if (openRepository(&host.repoContext, QFile::encodeName(containerPath).constData()) == 0)
        addContainerIgnoreRules(host.repoContext.repo);
    else
        closeRepository(&host.repoContext);

    QObject::connect(&requester, &PackageRequester::doCheckPatchFile, worker, &Worker::doCheckPatchFile);
    QObject::connect(&requester, &PackageRequester::doCreateButtonClicked, worker, &Worker::doCreateButtonClicked);
    QObject::connect(&requester, &PackageRequester::doApplyPatch, worker, &Worker::doApplyPatch);
    QObject::connect(worker, &Worker::log, &recorder, &PackageAnswerRecorder::onLog);
    QObject::connect(worker, &Worker::setVisuState, &recorder, &PackageAnswerRecorder::onState);
    QObject::connect(worker, &Worker::progressBarConfig, &recorder, &PackageAnswerRecorder::onConfig);
    QObject::connect(worker, &Worker::progressBarSetValue, &recorder, &PackageAnswerRecorder::onValue);
    QObject::connect(worker, &Worker::progressBarSetText, &recorder, &PackageAnswerRecorder::onText);
    QObject::connect(worker, &Worker::upDateVersionInfo, &recorder, &PackageAnswerRecorder::onVersionInfo);
    // The connections choose direct or queued delivery at each emit, by the receiver's thread at
    // that time, so they may be made before this move.
    worker->moveToThread(&thread);
    thread.start(QThread::InheritPriority);
}

PackageWorkerRig::~PackageWorkerRig()
{
    // quit() takes effect once a running slot has returned. The worker is deleted after its thread
    // has ended, and the repository is closed last because the worker was given the host that
    // holds it.
    thread.quit();
    thread.wait();
    delete worker;
    closeRepository(&host.repoContext);
}

int PackageWorkerRig::waitForFinalState()
{
    // Handles events while waiting, which delivers the queued answers; -1 means that no final
    // state came in time.
    if (!QTest::qWaitFor([this] { return recorder.finalCount > 0; }, AnswerTimeoutMs))
        return -1;
    // Anything sent after the final answer would arrive with it or right behind it.
    QCoreApplication::processEvents();
    // The last state, which differs from the one that ended the wait if another followed it.
    return recorder.states.isEmpty() ? -1 : recorder.states.last();
}

int PackageWorkerRig::create(const CreatePayLoad &payload)
{
    // Must come before the signal: a final state left from an earlier request would end the wait
    // at once.
    recorder.clear();
    emit requester.doCreateButtonClicked(payload);
    return waitForFinalState();
}

int PackageWorkerRig::check(const QString &fileName)
{
    recorder.clear();
    emit requester.doCheckPatchFile(fileName);
    return waitForFinalState();
}

int PackageWorkerRig::apply(const QString &fileName)
{
    recorder.clear();
    emit requester.doApplyPatch(fileName);
    return waitForFinalState();
}

git_oid oidFromHex(const QString &hex)
{
    git_oid id = {};
    // A malformed id aborts the test program, so callers get no error to check.
    if (git_oid_fromstr(&id, hex.toLatin1().constData()) != 0)
        qFatal("not an object id: %s", qPrintable(hex));
    return id;
}

CreatePayLoad payloadFor(const ContainerFixture &container, const QString &fromTag, const QString &toTag,
                         const QString &outFile)
{
    CreatePayLoad payload;
    payload.originTreeId = oidFromHex(container.treeOf(fromTag));
    payload.targetTreeId = oidFromHex(container.treeOf(toTag));
    // The full ref name avoids a branch of the same name. For an annotated tag this is the id of
    // the tag object, not of its commit.
    payload.targetTagId = oidFromHex(container.git({QStringLiteral("rev-parse"), QStringLiteral("refs/tags/") + toTag}).trimmed());
    payload.outFileName = outFile;
    return payload;
}
