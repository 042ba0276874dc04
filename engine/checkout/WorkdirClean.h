// Working-directory cleanup after a forced checkout, as `git clean -fd` does it, and removal of
// working entries that a checkout must write afresh.
//
// Every path is walked from the working directory one name at a time, each directory opened
// without following a link (ContainerPaths): a link is removed itself and never what it points
// to, so nothing outside the working directory is touched.
#pragma once

#include "StatusInParallel.h"

#include <git2.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct WorkdirCleanResult {
    // Untracked entries that stay as git leaves them, relative, folders ending in "/": those the
    // ignore rules name, other repositories, and folders that stay because they hold such
    // entries. What is at or below one of them is no difference the checkout left. Sorted.
    std::vector<std::string> kept;
    // Entries that could not be removed (relative, folders ending in "/"), with the system's
    // error number.
    std::map<std::string, int> failures;
    // Candidates that went with everything they held (relative, without a trailing slash),
    // sorted: nothing stands there any more.
    std::vector<std::string> removed;

    // Whether the untracked path (as a status names it) is kept, or lies in what is kept, and
    // no failure lies at or below it.
    bool keeps(const std::string &path) const;
};

// Removes the untracked entries among candidates (paths relative to the working directory,
// ending in "/" for directories, as a status names them; tracked paths among them are left
// alone, and one at or below another is taken in with that one): an untracked file or link is removed, an untracked folder is emptied of everything
// that is not ignored and removed when nothing is left. Ignored entries stay. "Ignored" is
// what repo's ignore rules say: the ".gitignore" files on disk as they are now (repo must be
// opened after the checkout, so that it has read none of them before) and its in-memory rules.
// As git does, every entry is judged before the first one goes: removing an untracked
// ".gitignore" does not change what is ignored. verdicts (what a status of repo, taken with
// the same ignore files, said of the candidates) spare asking the rules again about a file it
// found untracked and not ignored (its list of ignored ones is not read: the caller keeps those
// out of candidates). A folder holding another repository stays, as
// git leaves it; a ".git" that is no repository (an empty folder, a file that names none) is
// removed like anything else. What lies at or below an entry of keptBefore (the kept entries of
// an earlier clean of the same checkout) counts as ignored: that clean judged it while every
// ".gitignore" was still there. With threads > 1 and openCopy (a repository object configured as
// repo, see StatusInParallel), several threads judge the candidates, each with a repository
// object of its own. With threads > 1 several threads remove the files and links; the folders go
// afterwards, each after what it held. alsoIgnored (when given) judges the planned removals a
// second time, all at once (paths relative, folders ending in "/"): what it takes as ignored
// stays too.
using IgnoreJudge = std::function<std::vector<bool>(const std::vector<std::string> &paths)>;
WorkdirCleanResult removeUntrackedEntries(git_repository *repo, git_index *index,
                                          const std::vector<std::string> &candidates,
                                          const StatusVerdicts &verdicts = {},
                                          const std::set<std::string> &keptBefore = {},
                                          const RepositoryCopyOpener &openCopy = {}, unsigned threads = 1,
                                          const IgnoreJudge &alsoIgnored = {});

// Removes whatever stands at path in the working directory (ending in "/"), a folder with all
// it holds; a file or a link standing where one of path's folders should be goes instead.
// Nothing missing is an error. Returns 0, or the system's error number with *failedPath (the
// relative path of the entry that stayed).
int removeWorkingEntry(const std::string &workdir, const std::string &path, std::string *failedPath);

// Whether the folder folderFd holds another repository as git 2.39's clean sees one: a ".git"
// folder (or a link to one) with a valid HEAD, "objects" and "refs", or a ".git" file that names
// such a folder, or one that cannot be read. An empty ".git" folder or a ".git" file with
// anything else in it is none.
bool holdsRepository(int folderFd);
