// How deep folders may nest for libgit2. Its walk of a working directory refuses to enter a folder
// whose path below the working directory has 100 names ("directory nesting too deep (100)"):
// every status, checkout and clean that meets such a folder fails there, and libgit2's text names
// no path. git has no such limit. These helpers find the folder, so that a failure can name it.
#pragma once

#include <git2.h>

#include <QString>

#include <cstddef>
#include <string>

namespace FolderNesting {

// The number of names in the path of the shallowest folder that libgit2 does not enter.
constexpr size_t tooDeepLevel = 100;

// Whether libgit2's error text is the one of that limit.
bool isTooDeepText(const QString &gitText);

// The first folder of the working directory (in git's order of paths, relative, no trailing
// slash) whose path has tooDeepLevel names; empty when there is none. Links are never followed
// and the git directory is left out. Folders that the repository's rules ignore are searched only
// when no other folder lies that deep, since libgit2 enters them for a clean alone. It reads
// the working directory down to that depth: call it only once libgit2 has failed with the limit.
// libgit2's last error text stays as it was.
std::string firstTooDeepFolder(git_repository *repo, const std::string &workdir);

// The words that name folder (relative) as the one that lies too deep, to follow a colon.
QString tooDeepFolderText(const std::string &folder);

} // namespace FolderNesting
