// How the package code answers while it works: log lines and the progress bar. The worker
// implements it with its signals, so the package code never reaches the worker itself.
#pragma once

#include <QString>

class PackageReporter
{
public:
    // A log line of the given level (LogLevel), its text already escaped for the log.
    virtual void log(int level, const QString &text) = 0;
    // Starts a progress step: its text, the range 0..100 and the value 0.
    virtual void startStep(const QString &text) = 0;
    virtual void progressText(const QString &text) = 0;
    virtual void progressRange(int minimum, int maximum) = 0;
    virtual void progressValue(int value) = 0;

protected:
    ~PackageReporter() = default;
};
