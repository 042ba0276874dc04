// The request to write an update package, handed by value from the window to the worker.
#pragma once

#include <git2.h>

#include <QMetaType>
#include <QString>

struct CreatePayLoad {
    git_oid originTreeId = {};
    git_oid targetTreeId = {};
    git_oid targetTagId = {};
    QString outFileName;
};

Q_DECLARE_METATYPE(CreatePayLoad)
