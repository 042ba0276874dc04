#include "Worker.h"

#include "LogLevel.h"
#include "VisuState.h"

// Update packages are not built yet: each request still ends with its final answer.
void Worker::doCheckPatchFile(QString)
{
    emit log(LogLevel::Error, QStringLiteral("Update packages are not available"));
    emit setVisuState(VisuState::PatchFileInvalid);
}

void Worker::doCreateButtonClicked(CreatePayLoad)
{
    emit log(LogLevel::Error, QStringLiteral("Update packages are not available"));
    emit setVisuState(VisuState::CreateAborted);
}

void Worker::doApplyPatch(QString)
{
    emit log(LogLevel::Error, QStringLiteral("Update packages are not available"));
    emit setVisuState(VisuState::ApplyFailed);
}
