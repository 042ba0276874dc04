// The widget states that the worker and the main window switch the window between.
#pragma once

namespace VisuState {
enum : int {
    CreateEnabled = 0,
    CreateDisabled = 1,
    VerifyRunning = 2,
    ResetRunning = 3,
    ResetFailed = 4,
    ResetDone = 5,
    SwitchRunning = 6,
    SwitchFailed = 7,
    SwitchDone = 8,
    CreateRunning = 9,
    CreateFinished = 10,
    CreateAborted = 11,
    PatchFileChecking = 12,
    PatchFileInvalid = 13,
    PatchFileValid = 14,
    ApplyRunning = 15,
    ApplyFailed = 16,
    ApplyDone = 17,
    FetchDone = 18,
    FetchFailed = 19,
    FetchStarting = 20,
    FetchRunning = 21,
    RemoteListFailed = 22,
    RemoteListRunning = 23,
    RemoteListDone = 24,
    RepositoryOpen = 25,
    RepositoryClosed = 26,
};
constexpr int First = CreateEnabled;
constexpr int Last = RepositoryClosed;
} // namespace VisuState
