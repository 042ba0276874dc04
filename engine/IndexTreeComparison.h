// Whether an index holds exactly the files of a tree.
#pragma once

#include <git2.h>

// Compares index with tree entry by entry, in one walk of the tree: the same paths in the same
// order, each at stage 0 with the tree's mode and id (stat data and flags aside). 0 with *equal
// set, or libgit2's code when a subtree could not be read.
int indexHoldsTree(git_index *index, const git_tree *tree, bool *equal);

// The same, and the index holds nothing that reading tree into it would drop: no conflict and no
// record of a resolved one, no entry marked to be added later or to be skipped in the working
// directory. Reading the tree into such an index rebuilds the same entries with the same stat data.
int indexHoldsOnlyTree(git_index *index, const git_tree *tree, bool *equal);
