// Whether an index holds exactly the files of a tree.
#pragma once

#include <git2.h>

// Whether git was told to take the entry's working-directory file as unchanged without looking
// at it ("git update-index --assume-unchanged" or "--skip-worktree"). The program never sets
// either flag; an entry that carries one hides any change of its file from libgit2's status and
// checkout.
bool entryHidesWorkdirFile(const git_index_entry *entry);

// Compares index with tree entry by entry, in one walk of the tree: the same paths in the same
// order, each at stage 0 with the tree's mode and id (stat data aside), none hiding its
// working-directory file (entryHidesWorkdirFile). 0 with *equal set, or libgit2's code when a
// subtree could not be read.
int indexHoldsTree(git_index *index, const git_tree *tree, bool *equal);

// The same, and the index holds nothing that reading tree into it would drop: no conflict and no
// record of a resolved one, no entry marked to be added later or to be skipped in the working
// directory. Reading the tree into such an index rebuilds the same entries with the same stat data.
int indexHoldsOnlyTree(git_index *index, const git_tree *tree, bool *equal);

// Makes every entry that hides its working-directory file (entryHidesWorkdirFile) a plain entry
// again, in memory, keeping its stat data; reading a tree into an index keeps the
// assume-unchanged flag of the entries it does not change, so this follows such a read.
// *cleared (when given) tells whether there was any. 0 or libgit2's code.
int clearHidingFlags(git_index *index, bool *cleared = nullptr);
