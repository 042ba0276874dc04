/*
 * Opens a container, finds the target of a switch, sends one request to a worker thread and
 * returns the recorded answers.
 */
#include "WorkerRequestRig.h"

#include "RevList.h"
#include "TestEnvironment.h"

bool openLikeTheWindow(WorkerHost &host)
{
    // Opens the current directory, so the caller must have changed to the container's folder
    // first.
    if (openRepository(&host.repoContext, "./") != 0)
        return false;
    return addContainerIgnoreRules(host.repoContext.repo) == 0;
}

void prepareSwitchTarget(WorkerHost &host, const QString &tag, SwitchTarget *target)
{
    host.dropVersionList();
    host.revList = new RevList(&host.repoContext);
    if (host.revList->valid) {
        for (size_t i = 0; i < host.revList->count; ++i) {
            // The list keeps ownership of this object. A tag missing from a valid list leaves the
            // target null, with no second lookup.
            if (QString::fromUtf8(host.revList->tagNames.strings[i]) == tag)
                target->object = host.revList->tagObjects[i];
        }
        return;
    }
    git_object *object = nullptr;
    const QByteArray reference = "refs/tags/" + tag.toUtf8();
    if (git_revparse_single(&object, host.repoContext.repo, reference.constData()) == 0) {
        target->ownObject.reset(object);
        target->object = object;
    }
}

QStringList requestSwitchOrReset(ContainerHost &host, bool switching, const QString &version)
{
    SwitchTarget target;
    if (switching) {
        prepareSwitchTarget(host, version, &target);
        if (!target.object)
            return {};
    }
    // Declared after target, so the worker thread has ended before an object that target owns is
    // freed.
    WorkerRig rig(&host);
    if (switching)
        emit rig.requester.doSwitch(&host.repoContext, target.object);
    else
        emit rig.requester.doReset(&host.repoContext);
    return rig.waitForFinalAnswers(1) ? rig.recorder.answers : QStringList();
}

bool requestSwitchOrResetIn(const ContainerFixture &container, bool switching, const QString &version,
                            QStringList *answers)
{
    // Declared before host, so the repository is closed while its folder is still the current
    // directory.
    CurrentDirectory cwd(container.path());
    ContainerHost host;
    if (!openLikeTheWindow(host))
        return false;
    *answers = requestSwitchOrReset(host, switching, version);
    // True tells only that the container opened; the answers may still be empty.
    return true;
}

