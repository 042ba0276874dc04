// Removing and creating entries below a container's working directory without ever passing
// through a symbolic link. A version may carry a link anywhere in the working directory, also
// where the program keeps folders of its own; a path through such a link names something
// outside the container. Every component below the working directory is therefore opened on
// its own, relative to the directory before it, with O_NOFOLLOW, and the removal or creation
// happens relative to that directory's descriptor. The working directory itself is taken as
// given.
#pragma once

#include <QByteArray>

namespace ContainerPaths {

struct Outcome {
    enum Status {
        Done,   // removed (or nothing was there), or created
        Link,   // refused: path is the link met where a directory was expected
        Failed, // path is the entry that could not be removed, created or opened
    };
    Status status = Done;
    QByteArray path; // absolute; empty when Done
    bool ok() const { return status == Done; }
};

// What a removal does when the entry to remove is itself a link.
enum class LinkAtEnd {
    Remove, // the link goes, never what it points to
    Refuse, // nothing is removed; the outcome names the link
};

// Removes workdir/relative with everything in it: a directory with its whole tree, a file, a
// link itself. A link among the leading components is never passed: nothing is removed and the
// outcome names it. A path that does not exist, or leads through a file, counts as removed.
// relative is "/"-separated; an empty, "." or ".." component is refused as Failed. Read-only
// directories inside are made writable for their owner first. The removal stops at the first
// entry that cannot go and names it.
Outcome removeBelow(const QByteArray &workdir, const QByteArray &relative, LinkAtEnd atEnd);

// Creates the directory workdir/relative with its missing parents. A link among the components,
// the last included, is refused and named; a file in the way fails.
Outcome makeDirectoriesBelow(const QByteArray &workdir, const QByteArray &relative);

// Opens the directory workdir/relative (empty: the working directory) for use with the *at
// functions; when create is set, missing directories are made. Returns the descriptor, which
// the caller closes, or -1 with *outcome saying why (a missing directory without create is
// Failed and named).
int openDirectoryBelow(const QByteArray &workdir, const QByteArray &relative, bool create, Outcome *outcome);

// Removes the entry name in the directory dirFd as removeBelow removes its last component;
// path is its absolute name for the report. Used where a caller holds the directory already.
Outcome removeEntryAt(int dirFd, const QByteArray &name, const QByteArray &path, LinkAtEnd atEnd);

} // namespace ContainerPaths
