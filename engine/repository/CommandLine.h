// The command-line mode: started with arguments, the program copies a version tag and exits.
#pragma once

#include <git2.h>

#include <QByteArray>

struct RepositoryContext;

// Runs the mode for the process arguments and returns the exit code. Creates no Qt application
// object; every message goes to standard error.
int runCommandLine(int argc, char **argv);

// Creates or replaces the annotated tag dst on commit with src's tagger and message.
// 0 on success, -1 on a failure, -2 when src is not an annotated tag. On -1, *reason (when
// given) receives why: libgit2's text, or the program's own when src has no tagger.
int copyTag(RepositoryContext *ctx, const char *src, const char *dst, const git_oid *commit,
            QByteArray *reason = nullptr);
