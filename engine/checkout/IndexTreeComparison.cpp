/*
 * Checks a git index against a tree and turns entries that hide their working file back into plain
 * ones, in memory. The stricter comparison first rules out conflict records and extended flags,
 * then hands over to the plain one. Comparing and clearing share one test for the hiding flags.
 */
#include "IndexTreeComparison.h"

#include <git2/sys/index.h>

#include <string>
#include <vector>

bool entryHidesWorkdirFile(const git_index_entry *entry)
{
    return (entry->flags & GIT_INDEX_ENTRY_VALID) != 0 || (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

int indexHoldsTree(git_index *index, const git_tree *tree, bool *equal)
{
    struct Comparison {
        git_index *index = nullptr;
        size_t position = 0;
        bool equal = true;
        std::string path;
    } comparison;
    comparison.index = index;
    const int walked = git_tree_walk(
        tree, GIT_TREEWALK_PRE,
        [](const char *root, const git_tree_entry *entry, void *payload) -> int {
            auto *state = static_cast<Comparison *>(payload);
            // A folder has no index entry of its own: for "a/x" the walk passes "a" without moving
            // position, then joins root "a/" and "x".
            if (git_tree_entry_type(entry) == GIT_OBJECT_TREE)
                return 0;
            // Null once the index has run out, which counts as a difference. Both sides come in
            // the same order: "a.b" precedes "a/x", as '.' sorts before '/'.
            const git_index_entry *indexEntry = git_index_get_byindex(state->index, state->position++);
            state->path.assign(root);
            state->path += git_tree_entry_name(entry);
            if (!indexEntry || git_index_entry_stage(indexEntry) != 0 || entryHidesWorkdirFile(indexEntry)
                || indexEntry->mode != git_tree_entry_filemode(entry) || state->path != indexEntry->path || !git_oid_equal(&indexEntry->id, git_tree_entry_id(entry))) {
                state->equal = false;
                return -1;
            }
            return 0;
        },
        &comparison);
    // The callback's -1 also ends the walk with a nonzero code; only while equal is still true did
    // libgit2 itself fail, and *equal is then left as it was.
    if (walked != 0 && comparison.equal)
        return walked;
    // Entries left over in the index count too: with 3 files matched and 4 entries, position stops
    // at 3.
    git_error_clear();
    *equal = comparison.equal && comparison.position == git_index_entrycount(index);
    return 0;
}

int indexHoldsOnlyTree(git_index *index, const git_tree *tree, bool *equal)
{
    *equal = false;
    if (git_index_reuc_entrycount(index) != 0 || git_index_name_entrycount(index) != 0)
        return 0;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        if (git_index_get_byindex(index, i)->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS)
            return 0;
    }
    return indexHoldsTree(index, tree, equal);
}

int clearHidingFlags(git_index *index, bool *cleared)
{
    if (cleared)
        *cleared = false;
    std::vector<git_index_entry> plain;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry *entry = git_index_get_byindex(index, i);
        if (!entryHidesWorkdirFile(entry))
            continue;
        git_index_entry copy = *entry;
        copy.flags &= ~uint16_t(GIT_INDEX_ENTRY_VALID);
        copy.flags_extended &= ~uint16_t(GIT_INDEX_ENTRY_SKIP_WORKTREE);
        plain.push_back(copy);
    }
    if (plain.empty())
        return 0;
    // Adding replaces the entry of the same path and stage, whose path the copies point into:
    // every copy takes its own path first.
    std::vector<std::string> paths;
    paths.reserve(plain.size());
    for (const git_index_entry &entry : plain)
        paths.emplace_back(entry.path);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i].path = paths[i].c_str();
        // A failure here leaves the entries already added plain, while *cleared stays false.
        const int error = git_index_add(index, &plain[i]);
        if (error != 0)
            return error;
    }
    if (cleared)
        *cleared = true;
    return 0;
}
