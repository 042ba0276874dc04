// The one rule for the name of a version's tag, shared by the package check, the version commits
// and the command-line copy.
#pragma once

#include <QByteArray>
#include <QString>

namespace PatchUtils {

// True when name may name a version's tag: what git itself accepts for a new tag. libgit2 checks
// the reference name below "refs/tags/" and refuses a leading "-"; git also refuses the name
// "HEAD", after which every git command would find "HEAD" ambiguous. Otherwise *error (when
// given) receives "\"<name>\" is no valid version name" with the reason.
bool isValidVersionName(const QByteArray &name, QString *error);

} // namespace PatchUtils
