#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The outcome of a program run to its end.
struct ProcessOutcome
{
    // It ended by itself within the time limit.
    bool finished = false;
    // Its exit code; -1000 when it could not start, ended by a signal or was stopped at the limit.
    int exitCode = -1000;
    QByteArray standardOutput;
    // Its standard error, or why it could not start.
    QByteArray standardError;
};

// Runs program (looked up in PATH) with arguments in workingDirectory and this process's
// environment, writes input to its standard input and waits up to timeoutMs for it to end; a
// program still running then is killed. It is started through posix_spawn, which does not copy
// this process's memory map as fork does: the suites start thousands of git processes, and a
// fork of a large (sanitized) test process costs far more than the git command itself.
ProcessOutcome runToEnd(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                        const QByteArray &input = QByteArray(), int timeoutMs = 120000);
