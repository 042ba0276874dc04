#include "CheckoutUnlinkAhead.h"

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
    // Only a file that libgit2 rewrites in place (a regular file with the same executable bit
    // at the same path; any other entry there it removes itself first).
    file.replace = workdirFile && workdirFile->path && std::strcmp(workdirFile->path, target->path) == 0
        && workdirFile->mode == target->mode;
    m_positions.emplace(file.path, m_files.size());
    m_files.push_back(std::move(file));
}

void CheckoutUnlinkAhead::progressed(const char *path)
{
    if (path) {
        const auto found = m_positions.find(path);
        if (found != m_positions.end()) {
            // Written now (a file that is removed first is reported for its removal before it is
            // written, and is never removed here).
            m_files[found->second].done = true;
            if (found->second >= m_next)
                m_next = found->second + 1;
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
