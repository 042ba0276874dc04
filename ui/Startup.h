// The window half of the program's start: opens a container, shows the main window on it and
// runs the event loop. Needs the QApplication to exist.
#pragma once

// Returns the process's exit code: 1 when no container opens (the window is never shown) or
// when the window ended the application for an error, otherwise the event loop's result.
int runWindowMode();
