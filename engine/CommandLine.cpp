/*
 * Both functions ignore their arguments and report failure, so no tag changes.
 */
#include "CommandLine.h"

#include <cstdio>

int runCommandLine(int, char **)
{
    std::fputs("\nvorbixmanager cp SRC DST COMMIT\n", stderr);
    return 1;
}

int copyTag(RepositoryContext *, const char *, const char *, const git_oid *) { return -1; }
