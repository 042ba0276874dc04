// The one rule for the name of a version's tag, shared by the package check, the version commits,
// the command-line copy and the channel requests.
#pragma once

#include <QByteArray>
#include <QString>

namespace PatchUtils {

// True when name may name a version's tag: what git itself accepts for a new tag, in UTF-8.
// libgit2 checks the reference name below "refs/tags/" and refuses a leading "-"; git also
// refuses the name "HEAD", after which every git command would find "HEAD" ambiguous. Bytes
// that are not UTF-8 git would take, but the program shows and passes names as text, which
// would change them. Otherwise *error (when given) receives "\"<name>\" is no valid version
// name" with the reason; a name that is not UTF-8 is shown there with "\xHH" for its bytes
// outside printable ASCII.
bool isValidVersionName(const QByteArray &name, QString *error);

} // namespace PatchUtils
