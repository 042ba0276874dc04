// Rewords the HTTP status codes in a libgit2 error text for the user.
#pragma once

#include <QString>

namespace PatchUtils {

// A copy of text in which every "401" reads "Authentication Error (401)" and then every "404"
// reads "Uri not found (404)" (case-sensitive, left to right, replaced text not searched again).
QString explainGitError(const QString &text);

} // namespace PatchUtils
