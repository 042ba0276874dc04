// The paths a forced checkout of HEAD's tree has to look at.
//
// libgit2's checkout walks the whole working directory in one thread, one lstat() per entry,
// although on a kit only few paths differ from the index or between the two versions. When the
// index holds the checkout's baseline (the version the working directory held), every path
// where the checkout does something has a status other than "unmodified": index and HEAD
// differ, or the working directory and the index differ, or the entry is untracked or ignored
// and meets a path of the index or of HEAD: it stands where one of them has an entry or a folder,
// or below a file, a link or a gitlink of theirs (libgit2 reports an empty directory as
// ignored). For any other path index, baseline and target agree and the working file matches
// its index entry, so the checkout leaves it alone. A forced checkout that removes neither
// untracked nor ignored entries does nothing with one that meets no such path either: build
// outputs and caches beside the files, however many, stay out of the list, which libgit2 reads
// once for every entry it looks at. Threads find these paths (StatusInParallel); restricted to
// them (a path list, pathspec matching off) the checkout takes the same actions as over
// everything.
#pragma once

#include "StatusInParallel.h"

#include <git2.h>

#include <string>
#include <vector>

// Fills *paths (sorted, unique) and returns true; false, with *paths empty, when the checkout
// must look at everything: a small index, a failure of the threads, or a list that libgit2's
// path-list walks could misread (a folder of the index or of HEAD listed with names that sort
// between it and its contents, such as "d" with "d.x"; the index holds the baseline's folders;
// or a name at the top that the checkout would read as a pattern, such as "#x", "!x", "x " or
// "x[1]"). Below the top such a name is never listed: the folder above it stands in its place,
// and the checkout then looks at everything in that folder.
// *found, when given, gets everything the threads found, before the list was narrowed to what
// meets the index or HEAD.
bool findCheckoutScope(std::vector<std::string> *paths, git_repository *repo, const RepositoryCopyOpener &openCopy,
                       const ParallelStatusSettings &settings = {}, StatusFindings *found = nullptr);
