// A long suite runs as several CTest tests at once, each a shard of its test rows, so that the
// run does not wait on one suite. With VM_TEST_SHARD="k/n" in the environment, the program runs
// the rows whose place in the run (every data row of every test function, in order) gives k-1
// modulo n, and skips the others; without it, or when the program is given the functions to run
// (as the runs as an ordinary user and on a small disk are), everything runs.
#pragma once

namespace TestShard {

// Whether the row about to run belongs to another shard; counts the row. Called from init().
bool rowBelongsElsewhere();

} // namespace TestShard

// The first statement of a suite's init(): skips the row when another shard runs it.
#define SKIP_ROWS_OF_OTHER_SHARDS()                                                                \
    do {                                                                                           \
        if (TestShard::rowBelongsElsewhere())                                                      \
            QSKIP("run by another shard of this suite");                                           \
    } while (false)
