// Makes the working directory safe and complete for a forced checkout of a tree.
//
// libgit2's forced checkout writes a file's content into whatever a symbolic link standing at
// the file's path points to, and a directory's files into the directory a link points to,
// possibly outside the working directory. It also takes a tracked file that it cannot open for
// reading as unchanged and leaves it as it is. The sweep removes both kinds of entries where the
// tree has a file or a directory, so that the checkout writes regular files and directories in
// their place, as git itself does (git replaces a file by unlinking it and writing a new one).
//
// It reads each directory of the tree once and looks more closely only at the entries that are
// links or tracked regular files.
#pragma once

#include <git2.h>

#include <string>

class CheckoutPathSweep
{
public:
    // workdir: the working directory, ending in "/".
    CheckoutPathSweep(git_repository *repo, std::string workdir);

    // Sweeps the paths of tree. 0 on success; -1 when an entry could not be removed (see
    // failedPath, failedErrno, failedEntryWasLink); otherwise a libgit2 error code.
    int run(const git_tree *tree);

    std::string failedPath;
    int failedErrno = 0;
    bool failedEntryWasLink = false;
    // Whether one of the directories the checkout writes into holds a ".gitattributes" entry.
    bool sawAttributesFile = false;

private:
    int sweepDirectory(int directoryFd, const std::string &relative, const git_tree *tree);
    int sweepDirectoryEntry(int directoryFd, const std::string &relative, const git_tree_entry *entry,
                            unsigned char type);
    int sweepTreeEntriesOneByOne(int directoryFd, const std::string &relative, const git_tree *tree);
    int removeEntry(int directoryFd, const std::string &relative, const char *name, bool isLink);

    git_repository *m_repo;
    std::string m_workdir;
};
