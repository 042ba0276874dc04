// Slots that the worker's answers reach but whose work belongs to the update-package tabs, which
// the window does not have yet. Each does nothing until its part of the window exists.
#include "MainWindow.h"

void MainWindow::upDateVersionInfo(QString) {}
