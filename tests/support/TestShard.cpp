/*
 * Counts the test rows as they come up and tells which of them fall outside this run's shard.
 */
#include "TestShard.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

struct Shard {
    int index = 0; // 0-based
    int count = 1;
};

Shard shardOfThisRun()
{
    Shard shard;
    const QStringList parts = qEnvironmentVariable("VM_TEST_SHARD").split(QLatin1Char('/'));
    // An unset variable gives a single part, so the default of shard 0 of 1 stands and everything
    // runs.
    if (parts.size() != 2)
        return shard;
    // Functions named on the command line run whatever their place.
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(QLatin1Char('-')))
            return shard;
    }
    bool numberOk = false;
    bool countOk = false;
    const int number = parts[0].toInt(&numberOk);
    const int count = parts[1].toInt(&countOk);
    if (!numberOk || !countOk || count < 1 || number < 1 || number > count)
        qFatal("VM_TEST_SHARD must read k/n with 1 <= k <= n");
    shard.index = number - 1;
    shard.count = count;
    return shard;
}

} // namespace

namespace TestShard {

bool rowBelongsElsewhere()
{
    static const Shard shard = shardOfThisRun();
    static int place = 0;
    // Each call moves the count on, so it must be called exactly once per row. For "2/3" the index
    // is 1 and the count 3: places 1, 4 and 7 run here, the others elsewhere.
    return place++ % shard.count != shard.index;
}

} // namespace TestShard
