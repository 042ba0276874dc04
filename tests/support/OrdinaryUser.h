// Runs a test function as an ordinary user. CI runs the suites as root, who may read and write
// every file; a test about what an ordinary user may not do runs its body as uid/gid 65534
// instead of being skipped.
#pragma once

#include <QString>

namespace OrdinaryUser {

// True when this process is not root: the test runs its body itself.
bool isCurrent();

// As root: runs one test function of a copy of the running test program as uid/gid 65534
// (through setpriv, without supplementary groups), with its temporary directory in a directory
// owned by that user. True when the function passed; *output receives what the run printed.
bool runTestFunction(const QString &testFunction, QString *output);

// The running test function with its data row ("function:row"), as runTestFunction takes it.
QString currentTestFunction();

} // namespace OrdinaryUser

// The first statement of a test function whose body must run as an ordinary user: as root, it
// runs the function (with its data row) in a copy of the test program as uid/gid 65534, checks
// that it passed and returns; as an ordinary user it does nothing.
#define RUN_AS_ORDINARY_USER()                                                                     \
    do {                                                                                           \
        if (!OrdinaryUser::isCurrent()) {                                                          \
            QString ordinaryUserOutput;                                                            \
            QVERIFY2(OrdinaryUser::runTestFunction(OrdinaryUser::currentTestFunction(),            \
                                                   &ordinaryUserOutput),                           \
                     qPrintable(ordinaryUserOutput));                                              \
            return;                                                                                \
        }                                                                                          \
    } while (false)
