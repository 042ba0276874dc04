/*
 * Ignores SIGXFSZ, which programs started later inherit unless they reset it.
 */
#include "FileSizeSignal.h"

#include <signal.h>

void ignoreFileSizeSignal()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}
