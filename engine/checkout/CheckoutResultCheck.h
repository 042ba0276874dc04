// What a forced checkout of HEAD left different from the version, found by the threaded status.
//
// libgit2's checkout trusts the modification time and size recorded for a file and, working
// from the previous version, skips entries in some states of the working directory (a link or
// a folder that the version turns into a file, folders missing or replaced). After the checkout
// the working directory is cleaned of untracked entries as `git clean -fd` cleans it, by the
// ignore rules of the version now checked out, and examined as a verification examines it;
// whatever still differs is named here.
#pragma once

#include "StatusInParallel.h"

#include <git2.h>

#include <QString>

#include <map>
#include <set>
#include <string>
#include <vector>

struct CheckoutDifferences {
    // Tracked paths (of HEAD's tree or of the index) where the working directory or the index
    // differs from HEAD's tree, sorted.
    std::vector<std::string> tracked;
    // Every path that differs (untracked entries that could not be removed too), sorted.
    // Untracked entries that git's clean leaves (ignored ones and other repositories, see
    // removeUntrackedEntries) are no difference.
    std::vector<std::string> all;
    // Entries the clean could not remove (relative, folders ending in "/") with the system's
    // error number.
    std::map<std::string, int> failures;
    // Untracked entries a clean left as git leaves them (see WorkdirCleanResult::kept). A later
    // clean of the same checkout (after the repair) keeps them too: their ".gitignore" may have
    // gone with the first clean, but git judges once, before it removes anything.
    std::set<std::string> kept;
};

// Whether the clean runs.
enum class CleanWhen {
    Never,
    Always,
};

// Opens a fresh copy of the repository through openCopy (so that the ignore rules are read from
// the files on disk now and the index from its file), removes the untracked entries that are not
// ignored (removeUntrackedEntries) as `when` says and fills *differences from the status that
// follows. What an earlier call on the same *differences kept stays (CheckoutDifferences::kept).
// The clean never removes what the ignore rules of version ignore: where a ".gitignore" of the
// index is missing or differs on disk (one that could not be written), the entries that the rules
// on disk do not ignore are judged once more by version's rules (ignoredAfterCheckout).
// known, when given (and then taken over), is what the threads found before a checkout
// restricted to those paths
// (with every path where index and HEAD differed): outside those paths nothing changed, so they
// are the candidates, with the verdicts found then, and the working directory is not walked
// again. Where a ".gitignore" is among them or below them (the checkout may have written or
// removed it) or one differs from the index, the working directory is walked all the same.
// 0 or libgit2's code (its error text set).
int cleanAndFindDifferences(const RepositoryCopyOpener &openCopy, const ParallelStatusSettings &settings,
                            CheckoutDifferences *differences, CleanWhen when = CleanWhen::Always,
                            const git_tree *version = nullptr, StatusFindings *known = nullptr);

// A path of CheckoutDifferences::all as the failure line names it: with the entry at or below it
// that could not be removed (notRemoved, as in CheckoutDifferences::failures) and the system's
// reason, "kit/junk/ (could not remove kit/junk/file: Operation not permitted)".
QString describedDifference(const std::string &path, const std::map<std::string, int> &notRemoved);

// The file libgit2's checkout was writing when the system refused, as its error text names it
// ("could not write to '<path>'", "could not open '<path>' for writing" or, for a folder on
// the way, "failed to make directory '<path>'"; the path absolute), relative to workdir (ending
// in "/"); empty when the text names no file below it.
std::string fileOfFailedWrite(const std::string &gitText, const std::string &workdir);
