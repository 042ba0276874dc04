// Makes the working directory safe and complete for a forced checkout of a tree.
//
// libgit2's forced checkout writes a file's content into whatever a symbolic link standing at
// the file's path points to, and a directory's files into the directory a link points to,
// possibly outside the working directory. It also takes a tracked file that it cannot open for
// reading as unchanged and leaves it as it is, and it fails where a file stands in the place of
// a directory of the tree. It does not see a pipe, a socket or a device node and opens it to
// write the file there (a pipe blocks it until something reads). The sweep removes these
// entries, so that the checkout writes regular files and directories in their place, as git
// itself does (git replaces a file by unlinking it and writing a new one); it never opens one.
//
// It reads each directory of the tree once and looks more closely only at the entries that are
// links or tracked regular files. The directories are read by several threads at once, without
// changing anything; what they found is then acted on by the calling thread in the order in
// which one thread reading the directories depth first would meet it. So the entries removed,
// the failures reported and the attribute files seen are the same as for such a single pass.
// An entry that cannot be removed (or a directory that cannot be read) is noted and the sweep
// goes on: it stops only that path, which the checkout then cannot write.
#pragma once

#include <git2.h>

#include <memory>
#include <string>
#include <vector>

class CheckoutMoveAside;

class CheckoutPathSweep
{
public:
    // workdir: the working directory, ending in "/".
    CheckoutPathSweep(git_repository *repo, std::string workdir);
    ~CheckoutPathSweep();
    CheckoutPathSweep(const CheckoutPathSweep &) = delete;
    CheckoutPathSweep &operator=(const CheckoutPathSweep &) = delete;

    // Starts reading the directories of tree in other threads, changing nothing, so that the
    // caller can do other work meanwhile; a later run() of the same tree goes on from there.
    void start(const git_tree *tree);

    // Sweeps the paths of tree. 0 on success; -1 when entries could not be removed or
    // directories could not be read (see failures), after every other path was swept, or,
    // before anything changes, when the tree nests its folders too deep (see tooDeepFolder);
    // otherwise a libgit2 error code (a tree that could not be read), with libgit2's error
    // text set.
    int run(const git_tree *tree);

    struct Failure {
        enum Kind {
            Link,
            UnreadableFile,
            InTheWay, // a file where the tree has a directory
            Special,  // a pipe, socket or device node
            Listing,  // a directory that could not be read
        };
        std::string path; // absolute
        int error = 0;
        Kind kind = Link;
    };
    // In the order a single pass meets them.
    std::vector<Failure> failures;
    // Where links and files in the way of a folder go instead of being removed (see
    // CheckoutMoveAside::moveEntryAside); null: they are removed.
    CheckoutMoveAside *aside = nullptr;
    // The first folder of the tree, relative, that libgit2 cannot enter (FolderNesting).
    std::string tooDeepFolder;
    // Whether one of the directories the checkout writes into holds a ".gitattributes" entry.
    bool sawAttributesFile = false;

    const std::string &workdir() const { return m_workdir; }
    git_repository *repository() const { return m_repo; }

private:
    struct Scan;

    git_repository *m_repo;
    std::string m_workdir;
    std::unique_ptr<Scan> m_scan;
};
