// A container's result compared with git's own on a twin copy (ContainerFixture::CopyOf): what
// git does there, with the program's in-memory ignore rules where git's command line reads them,
// and what the results are compared by.
#pragma once

#include "ContainerFixture.h"

#include <QString>
#include <QStringList>

// The program's in-memory ignore rules, where git's command line reads them.
void addContainerRulesToExclude(const ContainerFixture &container);

// The index's entries and git's status with ignored files, as lines after the working directory's
// in a result.
QStringList indexAndStatusOf(const ContainerFixture &container);

// What the result is compared by: every working-directory entry, the index's entries and git's
// status with ignored files (the program's rules in the exclude file).
QStringList resultOf(const ContainerFixture &container);

// git's own reset or switch on a container, with the program's ignore rules in the exclude file:
// a reset is "reset --hard"; a switch is "checkout -f" of the version onto HEAD's branch, which
// moves the branch and the index to the version and writes every path it can even where one
// cannot be replaced ("reset --hard <version>" would then keep branch and index on the old
// version, and the clean would judge by those). Then "clean -fd". With exitCode, git may fail
// and *exitCode is its first code other than 0 (or 0); without it, a failure fails the test.
void gitResetOrSwitch(const ContainerFixture &container, bool switching, const QString &version,
                      int *exitCode = nullptr);

// Checks that the index on disk holds exactly the version's files and nothing beside them: no
// conflict, no record of a resolved one, no conflict names, every entry a plain cached one ("H"
// in "git ls-files -v": none skipped in the working directory, none only intended to be added).
void checkIndexIsExactly(const ContainerFixture &container, const QString &version);
