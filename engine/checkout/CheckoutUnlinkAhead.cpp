#include "CheckoutUnlinkAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

namespace {

bool isRegularFileMode(uint16_t mode)
{
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

} // namespace

void CheckoutUnlinkAhead::planned(const git_diff_file *target, const git_diff_file *workdirFile)
{
    // Links are written after all files and submodules are not files: neither is in the run of
    // regular files followed here.
    if (!target || !target->path || !isRegularFileMode(target->mode))
        return;
    File file;
    file.path = target->path;
    // A regular file at the same path, whatever its executable bit: libgit2 opens such a file
    // and truncates it (it removes any other entry there itself first, and removing a file it
    // has removed already changes nothing).
    file.replace = workdirFile && workdirFile->path && std::strcmp(workdirFile->path, target->path) == 0
        && isRegularFileMode(workdirFile->mode);
    if (file.replace) {
        // Another path shares this file's inode: the rewrite must not reach it, so the file goes
        // now rather than just before its write.
        if (removeFile(file.path, true))
            file.done = true;
    }
    m_positions.emplace(file.path, m_files.size());
    m_files.push_back(std::move(file));
}

void CheckoutUnlinkAhead::progressed(const char *path)
{
    if (path) {
        const auto found = m_positions.find(path);
        // Files are written in the planned order, so only the next file can have been written.
        // A report of a later file is libgit2's removal of it (before any write), and the files
        // in between are still to be removed here. A removal report of the next file itself
        // cannot be told from its write; taking it for the write only removes the file after it
        // early, which is as safe.
        if (found != m_positions.end() && found->second == m_next) {
            m_files[m_next].done = true;
            ++m_next;
        }
    }
    removeNext();
}

void CheckoutUnlinkAhead::removeNext()
{
    if (m_next >= m_files.size())
        return;
    File &file = m_files[m_next];
    if (!file.replace || file.done)
        return;
    file.done = true;
    // A failure leaves the file to be truncated and rewritten as before.
    (void)removeFile(file.path, false);
}

bool CheckoutUnlinkAhead::removeFile(const std::string &path, bool sharedOnly)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string leaf;
        int error = 0;
        const int folder = m_folders.open(path, &leaf, &error);
        if (folder < 0)
            return false;
        struct stat info;
        if (!sharedOnly) {
            if (::unlinkat(folder, leaf.c_str(), 0) == 0)
                return true;
        } else if (::fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(info.st_mode) || info.st_nlink < 2)
                return false;
            return ::unlinkat(folder, leaf.c_str(), 0) == 0;
        }
        // The kept folder may have been replaced meanwhile (the checkout removes and makes
        // folders): look once more through a freshly opened one.
        if (errno != ENOENT)
            return false;
        m_folders.forget();
    }
    return false;
}
