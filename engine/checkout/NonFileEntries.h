// Pipes, sockets and device nodes in a working directory.
//
// git and libgit2 look only at regular files, links and folders; an entry of another kind is
// never opened: a pipe would block whoever opens it until something reads or writes at the other
// end, a device would take or give whatever it holds, a socket refuses to be opened at all.
#pragma once

#include <git2.h>

#include <sys/types.h>

// True for an entry that is neither a regular file, a link nor a folder (mode as lstat gives it).
bool isSpecialEntry(mode_t mode);

// libgit2's status does not see such an entry and lists a tracked file in its place as deleted,
// where git lists it as modified (it stands there, but holds no file). Entries of list that are
// deleted in the working directory while such an entry stands at their path are changed to
// modified, so that a verification lists what git's status lists. workdir ends in "/".
void listSpecialEntriesAsModified(git_status_list *list, const char *workdir);
