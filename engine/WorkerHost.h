// The data of the main window that the worker uses from its own thread. The window derives from
// this class; tests use a plain instance, so the engine never needs a widget.
#pragma once

#include "ChannelDetails.h"
#include "RemoteVersion.h"
#include "RepositoryContext.h"

#include <git2.h>

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVector>

class RevList;

class WorkerHost
{
public:
    WorkerHost() = default;
    WorkerHost(const WorkerHost &) = delete;
    WorkerHost &operator=(const WorkerHost &) = delete;
    virtual ~WorkerHost();

    // Path of the container's temporary folder: the working directory followed by
    // ".vorbixmanager" (no separator added; the working directory ends in "/").
    virtual QString tempDir() const;

    // The progress bar's current value; the window reads its bar, a plain host its last value.
    virtual int progressBarValue() const { return lastProgressValue; }

    // Empty and fill the remote version list under remoteMutex.
    void clearRemoteVersionList();
    void setRemoteVersionList(const git_remote_head **heads, size_t count);
    QList<RemoteVersion> remoteVersions() const; // a copy, taken under remoteMutex

    // Deletes the version list. Every code path that closes repoContext's repository calls this
    // first: the list's objects point into that repository. The worker calls it on its own
    // thread during a switch, while the window is busy and does not touch the list.
    void dropVersionList();

    RepositoryContext repoContext;
    RevList *revList = nullptr;
    QByteArray currentChannel;
    git_remote *fetchRemote = nullptr;
    QVector<VorbixManager::ChannelDetails> channelList;
    mutable QMutex remoteMutex;
    QList<RemoteVersion> remoteVersionList;
    int lastProgressValue = 0;
};
