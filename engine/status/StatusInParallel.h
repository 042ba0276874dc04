// The status of a large working directory, examined by several threads at once.
//
// libgit2 examines a working directory in one thread, with one lstat() per file by its full
// path; on a kit of tens of thousands of files that is most of a verification. Here the working
// directory is cut into groups of sibling entries of about equal weight (counted in index
// entries), and threads, each with a repository object of its own, take libgit2's status of
// one group at a time, restricted to the group by a path list. What they find names every path
// whose status is not "unmodified". One last libgit2 status, restricted to those paths, then
// builds the list in the calling thread, so that the list is libgit2's own: the same entries,
// renames, collapsed untracked directories and order as one status over everything.
//
// Two properties of libgit2's path lists shape the groups:
// - A directory above the listed paths that holds none of the listed index entries is taken for
//   an untracked directory. Every list that names an untracked path below a directory therefore
//   also names one index entry below that directory (an anchor), which changes no result.
// - Its index and tree walks can pass over a listed directory "d" when the list also names
//   entries such as "d-x" or "d.x" (names that sort between "d" and "d/"). Such a directory is
//   examined in a group of its own; a list where this cannot be avoided takes the plain path.
// - With pattern matching off it still reads each entry as a pattern where it decides on folders
//   (and a checkout on every entry): a name with "*", "?", "[", a backslash, a tab or line break,
//   a trailing space or a leading "#" or "!" can be misread. No list names such a path: a folder
//   holding such a name is examined as a whole, a found path below such a name is named by the
//   folder above the name, and such a name at the top leaves the answer to the plain status.
// - A link where the index has a folder is one entry to libgit2; that folder is not split.
#pragma once

#include <git2.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ParallelStatusSettings {
    // Threads that examine the working directory; 0: one per processor, at most 8.
    unsigned threads = 0;
    // A working directory with fewer entries takes libgit2's plain status, which is quick enough
    // there: an index with fewer entries whose folders, by a sample of them listed, hold fewer
    // entries in all (untracked and ignored ones included).
    size_t minimumEntries = 4000;
};

// The threads settings asks for: threads, or when 0 one per processor, at most 8.
unsigned parallelThreadCount(const ParallelStatusSettings &settings);

// Opens a second repository object on the same repository, configured as the first one is
// (configuration and in-memory ignore rules), so that its status is the same.
using RepositoryCopyOpener = std::function<int(git_repository **copy)>;

// Gives the list git_status_list_new(out, repo, &options) gives, or its result code and error
// text on failure. Options other than those of a verification, an index with conflicts and a
// case-insensitive index take libgit2's plain status, and so does any failure of the parallel
// part (libgit2 then reports the failure itself). *examinedInParallel, when given, tells whether
// the list came from the threads' findings.
int statusListInParallel(git_status_list **out, git_repository *repo, const git_status_options &options,
                         const RepositoryCopyOpener &openCopy, const ParallelStatusSettings &settings = {},
                         bool *examinedInParallel = nullptr);

// What a status said of the untracked entries it found, as it names them (folders ending in
// "/"), each list sorted: those its ignore rules ignore, and the others. An untracked folder that
// holds both is among the others.
struct StatusVerdicts {
    std::vector<std::string> untracked;
    std::vector<std::string> ignored;

    // Takes in the entry when it is an untracked or an ignored one; sort() then sorts the lists.
    void add(const git_status_entry *entry);
    void sort();
};

// What the threads of one status found (pathsNotUnmodifiedInParallel): the paths, and the
// verdicts on the untracked and ignored ones among them.
struct StatusFindings {
    std::vector<std::string> paths;
    StatusVerdicts verdicts;
};

// The paths that statusListInParallel's threads find, as a sorted list: every path whose status
// under options is not "unmodified" (with both sides of a rename), the ignored ones too when the
// options include them, and an index entry below each directory with untracked entries. False,
// with the list empty, when only libgit2's plain status could tell (the same cases as above).
// *verdicts, when given, gets what the status said of the untracked and ignored entries.
bool pathsNotUnmodifiedInParallel(std::vector<std::string> *paths, git_repository *repo,
                                  const git_status_options &options, const RepositoryCopyOpener &openCopy,
                                  const ParallelStatusSettings &settings = {}, StatusVerdicts *verdicts = nullptr);

// Adds the paths a status entry names (both sides of its change between HEAD and the index and
// of its change in the working directory) to paths, a std::vector or std::set of std::string.
template <typename Paths>
void addStatusEntryPaths(const git_status_entry *entry, Paths *paths)
{
    for (const git_diff_delta *delta : {entry->head_to_index, entry->index_to_workdir}) {
        if (!delta)
            continue;
        if (delta->old_file.path)
            paths->insert(paths->end(), delta->old_file.path);
        if (delta->new_file.path)
            paths->insert(paths->end(), delta->new_file.path);
    }
}

// The path list that names every one of paths for libgit2 with pattern matching off
// (GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH, GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH): each path as far
// as such a list can name it; a path below a name that libgit2 would read as a pattern (see the
// top of this file) is named by the folder above that name, which takes in everything below it.
// Sorted, without repeats. False, with *list empty, when only a list of everything covers the
// paths: a path whose first name cannot be listed, or a folder named in such a place next to a
// name that sorts between it and its contents (which libgit2's walks could pass over it for).
bool pathListNaming(const std::vector<std::string> &paths, std::vector<std::string> *list);
