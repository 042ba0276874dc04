// Runs a test function on a small disk of its own: a disk that fills up as a user's does, with
// "No space left on device" for the write that does not fit (unlike FileSizeLimit, it is shared
// by every file, so the index, the objects and the working files compete for it). As root, the
// function (with its data row) runs in a copy of the test program in a mount namespace of its
// own, with a tmpfs of the given size as its temporary directory; nothing outside the test
// program sees the mount.
#pragma once

#include <QString>

namespace SmallDisk {

// True in the run on the small disk: the test body runs there.
bool isCurrent();

// Runs testFunction ("function:row") on a disk of megabytes; true when it passed, *output
// receives what the run printed. *unavailable is set (and false returned) when no such disk can
// be made here (not root, or mounts are refused).
bool runTestFunction(const QString &testFunction, int megabytes, QString *output, bool *unavailable);

// The free bytes of the file system that holds path.
qint64 freeBytes(const QString &path);

// Writes a file in the temporary directory (on the small disk) that takes all the room of the
// disk that holds path but for leave bytes; fails the current test when it cannot.
void fillLeaving(const QString &path, qint64 leave);
// Removes that file again: the room is back.
bool removeFiller();

} // namespace SmallDisk

// The first statement of a test function whose body must run on a small disk of megabytes.
#define RUN_ON_A_SMALL_DISK(megabytes)                                                             \
    do {                                                                                           \
        if (!SmallDisk::isCurrent()) {                                                             \
            QString smallDiskOutput;                                                               \
            bool smallDiskUnavailable = false;                                                     \
            const bool smallDiskPassed = SmallDisk::runTestFunction(                               \
                OrdinaryUser::currentTestFunction(), (megabytes), &smallDiskOutput,                \
                &smallDiskUnavailable);                                                            \
            if (smallDiskUnavailable)                                                              \
                QSKIP(qPrintable(smallDiskOutput));                                                \
            QVERIFY2(smallDiskPassed, qPrintable(smallDiskOutput));                                \
            return;                                                                                \
        }                                                                                          \
    } while (false)
