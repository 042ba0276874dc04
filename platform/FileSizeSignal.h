// How the program takes a write beyond the file-size limit of its process (a shell's "ulimit -f").
#pragma once

// The system ends a process by default (SIGXFSZ) when it writes beyond its file-size limit: the
// program would die in the middle of a request, without a word, leaving what it wrote cut off.
// With the signal ignored, that write fails with EFBIG ("File too large") as a write to a full
// disk fails, and the request ends with its reason. Applies to the whole process, every thread;
// called first thing in main, in both modes.
void ignoreFileSizeSignal();
