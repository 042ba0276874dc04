#include "CheckoutUnlinkAhead.h"

#include <sys/stat.h>
#include <unistd.h>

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
        struct stat info;
        const std::string full = m_workdir + file.path;
        if (::lstat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
            (void)::unlink(full.c_str());
            file.done = true;
        }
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
    (void)::unlink((m_workdir + file.path).c_str());
}
