// Working-directory cleanup after a forced checkout, as `git clean -fd` does it, and removal of
// working entries that a checkout must write afresh.
//
// Every path is walked from the working directory one name at a time, each directory opened
// without following a link: a link is removed itself and never what it points to, so nothing
// outside the working directory is touched.
#pragma once

#include <git2.h>

#include <string>
#include <vector>

// Removes the untracked entries among candidates (paths relative to the working directory,
// ending in "/" for directories, as a status names them; tracked paths among them are left
// alone): an untracked file or link is removed, an untracked folder is emptied of everything
// that is not ignored and removed when nothing is left. Ignored entries stay. "Ignored" is
// what repo's ignore rules say: the ".gitignore" files on disk as they are now (repo must be
// opened after the checkout, so that it has read none of them before) and its in-memory rules.
// A folder holding a ".git" is another repository and stays, as git leaves it. Failures are
// not reported: what could not go shows in the status afterwards.
void removeUntrackedEntries(git_repository *repo, git_index *index, const std::vector<std::string> &candidates);

// Removes whatever stands at path in the working directory (ending in "/"), a folder with all
// it holds; a file or a link standing where one of path's folders should be goes instead.
// Nothing missing is an error. Failures are not reported.
void removeWorkingEntry(const std::string &workdir, const std::string &path);
