// Whether a checkout's content filters can change a single byte it writes.
//
// Before writing each file, libgit2 looks up the file's git attributes to load its filters (line
// endings and "ident"), and every lookup resolves the file's directory with realpath(), one
// readlink() per path component. Every filter is driven by attributes (libgit2's own and the
// program's working-tree encoding); without attributes they pass the content through unchanged
// as long as core.autocrlf is false. So when no attribute file can exist for the
// checkout, the lookups are skipped and the checkout writes the blobs as they are: the same
// bytes as with the filters.
#pragma once

#include "StatusInParallel.h"

#include <git2.h>

#include <map>
#include <string>
#include <vector>

// True when no attribute source exists that a checkout of target could read: no
// ".gitattributes" in target, in the index or in the working directory (sawAttributesFile: the
// caller's look at the directories the checkout writes into), no attributes file in the
// repository's info directory, none named by core.attributesFile or in the user's or the
// system's git configuration directory; and core.autocrlf is false or unset.
bool checkoutFiltersAreNoOps(git_repository *repo, const git_tree *target, git_index *index, bool sawAttributesFile);

// Removes each ".gitattributes" that stands in a directory of tree in the working directory
// (workdir, ending in "/") where tree has none, unless the clean after a checkout of tree keeps
// it as ignored. The clean after the checkout removes such a file anyway; a checkout that read
// its rules would write files by rules that are gone once the file is, and what is then found
// to differ from the version (files written within the same clock tick as the index are read
// again, by the rules left) would depend on timing. So reset and switch write every file by the
// attributes of the version and of the repository alone, the same way every time.
// "Ignored" is judged as that clean judges it, by the ".gitignore" files the checkout leaves
// (tree's, and untracked ones it does not remove), the repository's exclude file,
// core.excludesFile and the container's own rules (those of a repository object from openCopy);
// never by the ".gitignore" files the working directory holds before the checkout, which may be
// another version's. A file that cannot be judged stays. 0, or -1 with *failures holding each
// file that stayed (relative) with the system's error number; the others went all the same.
int removeUntrackedAttributesFiles(git_repository *repo, const RepositoryCopyOpener &openCopy,
                                   const std::string &workdir, const git_tree *tree,
                                   std::map<std::string, int> *failures);

// For each of paths (relative to the working directory, folders ending in "/"): whether the
// ignore rules that hold once a checkout of tree has ended ignore it: tree's ".gitignore" files
// (and untracked ones where tree has none), the repository's exclude file, core.excludesFile and
// the container's own rules (those of a repository object from openCopy). What cannot be judged
// counts as ignored.
std::vector<bool> ignoredAfterCheckout(git_repository *repo, const RepositoryCopyOpener &openCopy,
                                       const std::string &workdir, const git_tree *tree,
                                       const std::vector<std::string> &paths);

// Whether the last name of path (relative) is ".gitignore".
bool isIgnoreFilePath(const char *path);

// Whether every ".gitignore" that index names stands in the working directory of repo as a
// regular file with the content the index records (compared as stored, without filters).
bool ignoreFilesMatchIndex(git_repository *repo, git_index *index);
