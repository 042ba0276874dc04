// The command-line mode: started with arguments, the program copies a version tag and exits.
#pragma once

#include <git2.h>

struct RepositoryContext;

// Runs the mode for the process arguments; returns the exit code. Uses nothing of Qt's GUI.
int runCommandLine(int argc, char **argv);

// Creates or replaces the annotated tag dst on commit with src's tagger and message.
// 0 on success, -1 on a libgit2 failure, -2 when src is not an annotated tag.
int copyTag(RepositoryContext *ctx, const char *src, const char *dst, const git_oid *commit);
