// The data of the main window that the worker uses from its own thread. The window derives from
// this class; tests use a plain instance, so the engine never needs a widget.
#pragma once

#include "ChannelDetails.h"
#include "ChannelStream.h"
#include "RemoteVersion.h"
#include "RepositoryContext.h"

#include <git2.h>

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVector>

#include <memory>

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
    // The temporary folder's name in the working directory.
    static constexpr const char *tempFolderName = ".vorbixmanager";

    // The progress bar's current value; the window reads its bar, a plain host its last value.
    virtual int progressBarValue() const { return lastProgressValue; }

    // Empty and fill the remote version list under remoteMutex.
    void clearRemoteVersionList();
    void setRemoteVersionList(const git_remote_head **heads, size_t count);
    QList<RemoteVersion> remoteVersions() const; // a copy, taken under remoteMutex

    // Deletes the version list.
    void dropVersionList();

    // Frees everything made from repoContext's repository that outlives a request: the version
    // list and the channel remote. Every code path that closes that repository calls this first,
    // since those objects point into it. The worker calls it on its own thread during a switch,
    // while the window is busy and touches neither.
    void releaseRepositoryObjects();

    // Puts remote into fetchRemote under remoteMutex and frees the one that was there once
    // nobody can reach it any more (the lock is not held while it disconnects). Null just frees.
    // request: the channel request whose connections the remote uses (see stopFetch).
    void replaceFetchRemote(git_remote *remote, std::shared_ptr<ChannelRequest> request = nullptr);

    // The cancel button: stops the running transfer of fetchRemote under remoteMutex, also while
    // it waits for the server, and notes in fetchCancelled that the user ended it. Nothing
    // happens without a remote. Returns 0 or libgit2's error code, with its text in *errorText.
    int stopFetch(QString *errorText);

    RepositoryContext repoContext;
    RevList *revList = nullptr;
    QByteArray currentChannel;
    git_remote *fetchRemote = nullptr;
    std::shared_ptr<ChannelRequest> fetchRequest; // the request of fetchRemote; under remoteMutex
    bool fetchCancelled = false; // fetchRemote was stopped by the user; under remoteMutex
    QVector<VorbixManager::ChannelDetails> channelList;
    mutable QMutex remoteMutex;
    QList<RemoteVersion> remoteVersionList;
    int lastProgressValue = 0;
};
