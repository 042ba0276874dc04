// A disk that is full, for this process only: while a FileSizeLimit lives, no file the process
// writes grows beyond the given size; the write that would fails with EFBIG ("File too large")
// as a write to a full disk fails with ENOSPC. Needs neither a mount nor privileges, and holds
// for root too. SIGXFSZ is ignored meanwhile, so the write fails instead of the process ending.
#pragma once

#include <QtGlobal>

#include <signal.h>
#include <sys/resource.h>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    struct sigaction m_savedAction{};
};
