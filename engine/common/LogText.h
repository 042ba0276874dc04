// Log lines are HTML: the program's own texts may carry markup, while text from outside the
// program (libgit2's error texts, paths, tag names, URLs, server or process output) goes through
// escapeLogText where it is put into a message, so it shows exactly as written.
#pragma once

#include <QString>

QString escapeLogText(const QString &text);
