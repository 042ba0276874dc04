// Slots that the worker's answers and the visual states reach but whose work belongs to tabs and
// actions the window does not have yet (update packages, channels). Each does nothing until its
// part of the window exists.
#include "MainWindow.h"

void MainWindow::upDateVersionInfo(QString) {}

void MainWindow::remoteRefreshButtonClicked() {}

void MainWindow::rebuildRemoteVersionTable() {}
