/*
 * Swaps in an ignored SIGXFSZ and a lower limit, and restores the limit before the signal action,
 * so no write meets the old action under the low limit.
 */
#include "FileSizeLimit.h"

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGXFSZ, &ignore, &m_savedAction) != 0 || ::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
        qFatal("cannot limit the file size");
    rlimit limit = m_saved;
    // Only the soft limit moves, so raising it back needs no privileges.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        qFatal("cannot limit the file size");
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::sigaction(SIGXFSZ, &m_savedAction, nullptr);
}
