/*
 * No file is touched; each function returns false at once.
 */
#include "CacheFile.h"

namespace PatchUtils {
bool writeCacheFile() { return false; }
bool readCacheFile() { return false; }
bool removeCacheFile() { return false; }
} // namespace PatchUtils
