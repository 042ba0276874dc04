// The cache file remembers the directory of the last container the program switched to, so a
// start in a directory that is no container can fall back to it. It lives in the user's own
// cache directory (never in the shared temporary directory, where another user could plant it)
// and holds the absolute directory as UTF-8 text without a line end.
#pragma once

#include <QString>

namespace PatchUtils {
// Where the cache file lives: <user cache directory>/vorbixmanager/vorbixmanager.cache; empty
// when the system names no cache directory for this user.
QString cacheFilePath();

// Replaces the file's content with the current directory. False when the file could not be
// written completely; the previous content then stays as it was.
bool writeCacheFile();

// Makes the remembered directory the current directory; true only when that succeeded.
bool readCacheFile();

// Deletes the cache file; QFile::remove's result.
bool removeCacheFile();
} // namespace PatchUtils
