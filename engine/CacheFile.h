// The cache file of the last container: "vorbixmanager.cache" in the system's temporary
// directory. Temporary stand-in until the real functions land: every call reports failure.
#pragma once

namespace PatchUtils {
bool writeCacheFile();
bool readCacheFile();
bool removeCacheFile();
} // namespace PatchUtils
