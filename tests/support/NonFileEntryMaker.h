// Makes the special entries a working directory can hold besides files, folders and links: a
// named pipe, a Unix socket with nobody listening, a character device node.
#pragma once

#include <QByteArray>
#include <QString>

namespace NonFileEntryMaker {

// Each takes the path as the file system spells it or as a QString; true when the entry was made.

// A named pipe at path.
bool makeFifo(const QByteArray &path);
bool makeFifo(const QString &path);

// A socket file at path with nobody listening on it. A socket's address must be short, so it is
// bound in the temporary folder and moved into place.
bool makeSocket(const QByteArray &path);
bool makeSocket(const QString &path);

// The node of the full device (which refuses every write) at path; only root may make one.
bool makeDeviceNode(const QByteArray &path);
bool makeDeviceNode(const QString &path);

} // namespace NonFileEntryMaker
