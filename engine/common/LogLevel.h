// Levels of the log lines that the worker and the window write.
#pragma once

namespace LogLevel {
enum : int {
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
};
} // namespace LogLevel
