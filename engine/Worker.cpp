#include "Worker.h"

#include "LogLevel.h"
#include "RepositoryContext.h"
#include "VisuState.h"
#include "WorkerHost.h"

Worker::Worker(WorkerHost *host) : QObject(nullptr), mainWindow(host)
{
    qRegisterMetaType<CreatePayLoad>("CreatePayLoad");
}

Worker::~Worker() = default;

// Verify, reset and switch are not built yet: each request still ends with its final answer.
void Worker::doVerify(void *)
{
    emit setVisuState(VisuState::VerifyRunning);
    emit log(LogLevel::Error, QStringLiteral("Verification is not available"));
    emit doVerifyFinished();
}

void Worker::doReset(void *)
{
    emit log(LogLevel::Error, QStringLiteral("Reset is not available"));
    emit setVisuState(VisuState::ResetFailed);
}

void Worker::doSwitch(void *, void *)
{
    emit log(LogLevel::Error, QStringLiteral("Switch is not available"));
    emit setVisuState(VisuState::SwitchFailed);
}

int Worker::resetRepo(RepositoryContext *, git_object *) { return -1; }
int Worker::checkoutHead(RepositoryContext *) { return -1; }
void Worker::checkoutProgress(const char *, size_t, size_t, CheckoutProgressState *) {}
