#include "CheckoutUnlinkAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// The removal is mostly the file system's work (freeing blocks), which several threads share.
const unsigned maxThreads = 8;
// Fewer files than this are removed by the calling thread alone.
const size_t filesPerThread = 64;

bool isRegularFileMode(uint16_t mode)
{
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

// Removes the file at path through folders (no link followed). A failure leaves the file for
// libgit2 to truncate and rewrite, as it would without the removal.
void removeFile(ContainerPaths::ParentFolders *folders, const std::string &path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string leaf;
        int error = 0;
        const int folder = folders->open(path, &leaf, &error);
        if (folder < 0 || ::unlinkat(folder, leaf.c_str(), 0) == 0 || errno != ENOENT)
            return;
        // The kept folder may have been replaced meanwhile: look once more through a freshly
        // opened one.
        folders->forget();
    }
}

} // namespace

void CheckoutUnlinkAhead::planned(const git_diff_file *target, const git_diff_file *workdirFile)
{
    // Links and submodules are not written as regular files: only a regular file that stands
    // where the checkout writes one, whatever its executable bit, is removed. libgit2 would open
    // such a file and truncate it (it removes any other entry there itself).
    if (m_removed || !target || !target->path || !isRegularFileMode(target->mode))
        return;
    if (workdirFile && workdirFile->path && std::strcmp(workdirFile->path, target->path) == 0
        && isRegularFileMode(workdirFile->mode))
        m_replaced.emplace_back(target->path);
}

void CheckoutUnlinkAhead::progressed(const char *)
{
    if (m_removed)
        return;
    m_removed = true;
    // Files come in path order, so each thread's share lies in few folders, each opened once.
    const size_t count = m_replaced.size();
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min<size_t>({maxThreads, hardware, std::max<size_t>(1, count / filesPerThread)});
    const auto removeShare = [this, count, threads](size_t share) {
        ContainerPaths::ParentFolders folders(m_workdir);
        for (size_t i = count * share / threads; i < count * (share + 1) / threads; ++i)
            removeFile(&folders, m_replaced[i]);
    };
    std::vector<std::thread> helpers;
    for (size_t share = 1; share < threads; ++share)
        helpers.emplace_back(removeShare, share);
    removeShare(0);
    for (std::thread &helper : helpers)
        helper.join();
    m_replaced.clear();
}
