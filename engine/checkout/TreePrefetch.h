// Reads the subtrees of a tree from the object database ahead of the calling thread, in a few
// threads of their own.
//
// A libgit2 walk over a large tree reads its subtrees one by one, and a loose subtree is a file to
// open, inflate and hash. The object database may be used from several threads at once, and each
// object it reads lands in the repository's object cache, where a later look-up only parses it.
// So the calling thread goes on with other work (reading the index, say) and then walks the tree
// mostly from the cache. The threads find the subtrees in the raw entries of the trees they
// read; what they miss or cannot read, the walk reads itself as before, and reports.
#pragma once

#include "GitHolders.h"
#include "TaskQueue.h"

#include <git2.h>

#include <memory>

class TreePrefetch
{
public:
    // Starts reading tree's subtrees; does nothing where libgit2 has no thread support or the
    // object database cannot be had.
    TreePrefetch(git_repository *repo, const git_tree *tree);
    // Drops what has not been read yet and waits for the threads; the destructor does the same.
    void stop();
    ~TreePrefetch();
    TreePrefetch(const TreePrefetch &) = delete;
    TreePrefetch &operator=(const TreePrefetch &) = delete;

private:
    void read(const git_oid &id);

    GitOdbPtr m_odb;
    std::unique_ptr<TaskQueue<git_oid>> m_queue;
};
