// One reference that a channel advertises.
#pragma once

#include <git2.h>

#include <QByteArray>

struct RemoteVersion {
    QByteArray name; // full reference name, e.g. "refs/tags/1.2"
    git_oid id = {};
};
