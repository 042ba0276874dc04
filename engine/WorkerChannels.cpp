/*
 * Ends each channel request at once and opens no connection: the two slots log an error and then
 * send their own failed state, and the credential check answers through its one signal, with no
 * log entry.
 */
#include "Worker.h"

#include "LogLevel.h"
#include "VisuState.h"

// Channels are not built yet: each request still ends with its final answer.
int Worker::credentials(git_credential **, const char *, const char *, uint)
{
    // A non-zero code makes libgit2 give up the connection.
    return GIT_EUSER;
}

void Worker::doGetRemoteVersionList(QByteArray)
{
    emit log(LogLevel::Error, QStringLiteral("Channels are not available"));
    emit setVisuState(VisuState::RemoteListFailed);
}

void Worker::doFetch(QByteArray)
{
    emit log(LogLevel::Error, QStringLiteral("Channels are not available"));
    emit setVisuState(VisuState::FetchFailed);
}

void Worker::doVerifyChannelAndCredentials(QByteArray, QByteArray, QByteArray, QByteArray, QByteArray)
{
    emit doVerifyChannelAndCredentialsDone(false, QStringLiteral("Channels are not available"));
}

int Worker::transferProgress(const git_indexer_progress *) { return 0; }
int Worker::sidebandProgress(const char *, int) { return 0; }
