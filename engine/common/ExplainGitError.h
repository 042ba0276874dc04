// Rewords libgit2's error texts for the user.
#pragma once

#include <QString>

namespace PatchUtils {

// A copy of text in which every "401" reads "Authentication Error (401)" and then every "404"
// reads "Uri not found (404)" (case-sensitive, left to right, replaced text not searched again).
QString explainGitError(const QString &text);

// libgit2's text for an index whose lock file exists; it names no file.
extern const char *const indexLockedText;

// libgit2's error text of a failed repository write, made whole for a log line: a reason that
// libgit2 left empty after a final colon is cut off, and when a lock file was in the way the
// text goes on to name it and to say that a program that ended abnormally may have left it and
// that it may be removed when no other program uses the container. Lock files are never
// removed here; whether one is stale only the user can tell. gitDir: the git directory (ending
// in "/") of the repository the failed call worked on, which names the index's lock file when
// the text is indexLockedText; without it that text stays as it is.
QString explainGitFailure(const QString &text, const QString &gitDir = QString());

} // namespace PatchUtils
