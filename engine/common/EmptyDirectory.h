// The emptiness test for the directory a new container is created in.
#pragma once

#include <QString>

namespace PatchUtils {

// True when the directory holds nothing at all, hidden entries (a ".git" folder, dot-files)
// included, or nothing but a file named like the running program's own executable; a directory
// that does not exist counts as empty. A path that is no directory, or a directory that cannot
// be listed, is not empty.
bool isDirectoryEmpty(const QString &path);

} // namespace PatchUtils
