#include "NonFileEntries.h"

#include <sys/stat.h>

#include <string>

bool isSpecialEntry(mode_t mode)
{
    return !S_ISREG(mode) && !S_ISLNK(mode) && !S_ISDIR(mode);
}

void listSpecialEntriesAsModified(git_status_list *list, const char *workdir)
{
    if (!list || !workdir)
        return;
    const size_t count = git_status_list_entrycount(list);
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry *entry = git_status_byindex(list, i);
        if (!entry || !(entry->status & GIT_STATUS_WT_DELETED) || !entry->index_to_workdir)
            continue;
        const char *path = entry->index_to_workdir->old_file.path;
        struct stat info;
        if (!path || ::lstat((std::string(workdir) + path).c_str(), &info) != 0 || !isSpecialEntry(info.st_mode))
            continue;
        // The list is the caller's own, and libgit2 hands its entries out only as const: they
        // are changed in place, the entry and its working-directory delta alike.
        auto *changed = const_cast<git_status_entry *>(entry);
        changed->status = static_cast<git_status_t>((entry->status & ~GIT_STATUS_WT_DELETED) | GIT_STATUS_WT_MODIFIED);
        changed->index_to_workdir->status = GIT_DELTA_MODIFIED;
    }
}
