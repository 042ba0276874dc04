/*
 * Owns the objects made from the open repository and guards what the worker and the window share.
 * The remote, its request, the cancel flag and the remote version list are accessed here under
 * remoteMutex; the version list and repoContext are used without a lock.
 */
#include "WorkerHost.h"

#include "GitHolders.h"
#include "RevList.h"

#include <QMutexLocker>

WorkerHost::~WorkerHost()
{
    releaseRepositoryObjects();
}

void WorkerHost::dropVersionList()
{
    delete revList;
    // Nulling makes a repeated call harmless, such as the destructor's after an earlier release.
    revList = nullptr;
}

QString WorkerHost::tempDir() const
{
    // Without a repository, or with a bare one, the result is empty.
    const char *workdir = repoContext.repo ? git_repository_workdir(repoContext.repo) : nullptr;
    if (!workdir)
        return QString();
    return QString::fromUtf8(workdir) + QString::fromUtf8(tempFolderName);
}

void WorkerHost::releaseRepositoryObjects()
{
    dropVersionList();
    replaceFetchRemote(nullptr);
}

void WorkerHost::replaceFetchRemote(git_remote *remote, std::shared_ptr<ChannelRequest> request)
{
    git_remote *previous = nullptr;
    {
        QMutexLocker lock(&remoteMutex);
        previous = fetchRemote;
        fetchRemote = remote;
        fetchRequest = std::move(request);
        // Reset under the same lock, so cancelling the previous remote never marks the new one.
        fetchCancelled = false;
    }
    // Out of everybody's reach now; freeing disconnects it.
    git_remote_free(previous);
}

int WorkerHost::stopFetch(QString *errorText)
{
    QMutexLocker lock(&remoteMutex);
    if (!fetchRemote)
        return 0;
    // The lock stays held, so replaceFetchRemote cannot swap out and free the remote during this
    // call.
    const int error = git_remote_stop(fetchRemote);
    if (error != 0) {
        *errorText = gitLastErrorText();
        return error;
    }
    // libgit2 looks at its stop only between two reads; a connection that waits for a silent
    // server gives up through the request.
    if (fetchRequest)
        fetchRequest->stop();
    fetchCancelled = true;
    return 0;
}

void WorkerHost::clearRemoteVersionList()
{
    QMutexLocker lock(&remoteMutex);
    remoteVersionList.clear();
}

void WorkerHost::setRemoteVersionList(const git_remote_head **heads, size_t count)
{
    QMutexLocker lock(&remoteMutex);
    remoteVersionList.clear();
    for (size_t i = 0; i < count; ++i) {
        if (!heads[i] || !heads[i]->name)
            continue;
        RemoteVersion version;
        version.name = QByteArray(heads[i]->name);
        // Name and id are copied because the heads belong to libgit2.
        git_oid_cpy(&version.id, &heads[i]->oid);
        remoteVersionList.append(version);
    }
}

QList<RemoteVersion> WorkerHost::remoteVersions() const
{
    QMutexLocker lock(&remoteMutex);
    return remoteVersionList;
}
