#include "CheckoutUnlinkAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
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

// Removes the file at path through folders (no link followed); 0, or the system's error number
// when the file stays. A missing file is no failure.
int removeFile(ContainerPaths::ParentFolders *folders, const std::string &path)
{
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string leaf;
        const int folder = folders->open(path, &leaf, &error);
        if (folder < 0)
            return error == ENOENT ? 0 : error;
        if (::unlinkat(folder, leaf.c_str(), 0) == 0)
            return 0;
        error = errno;
        if (error != ENOENT)
            return error;
        // The kept folder may have been replaced meanwhile: look once more through a freshly
        // opened one.
        folders->forget();
    }
    return 0;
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
    std::vector<std::map<std::string, int>> shareFailures(threads);
    const auto removeShare = [this, count, threads, &shareFailures](size_t share) {
        ContainerPaths::ParentFolders folders(m_workdir);
        for (size_t i = count * share / threads; i < count * (share + 1) / threads; ++i) {
            if (const int error = removeFile(&folders, m_replaced[i]))
                shareFailures[share].emplace(m_replaced[i], error);
        }
    };
    std::vector<std::thread> helpers;
    for (size_t share = 1; share < threads; ++share)
        helpers.emplace_back(removeShare, share);
    removeShare(0);
    for (std::thread &helper : helpers)
        helper.join();
    for (const std::map<std::string, int> &failures : shareFailures)
        m_failures.insert(failures.begin(), failures.end());
    m_replaced.clear();
}

int checkoutFileOpenFlags()
{
    return O_CREAT | O_EXCL | O_WRONLY;
}
