// Repository paths are the bytes git stores: "/"-separated, relative to the working directory,
// and not necessarily UTF-8 (a file name here is any run of bytes but "/" and zero). A file is
// found again only under its exact bytes, so a repository path becomes a file name in this one
// way, without passing through text; text is for showing a path, never for naming a file.
#pragma once

#include <QByteArray>
#include <QString>

// The file-system name of repositoryPath in the working directory workdir (the bytes that
// git_repository_workdir gives). A trailing "/" (an untracked directory) is dropped. Empty when
// the path does not name an entry below the working directory: empty, absolute, or with an
// empty, "." or ".." component.
QByteArray workdirFilePath(const QByteArray &workdir, const QByteArray &repositoryPath);

// A path's bytes as text, for the window and for log lines only: a byte that is not part of
// UTF-8 shows as U+FFFD, so the text need not name the file any more.
QString pathDisplayText(const QByteArray &path);
