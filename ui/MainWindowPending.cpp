// Slots that the worker's answers and the visual states reach but whose work belongs to tabs and
// actions the window does not have yet (current version and version table, verification and
// repair, update packages, channels). Each does nothing until its part of the window exists.
#include "MainWindow.h"

void MainWindow::overviewCurrentChanged(int) {}

void MainWindow::doVerifyFinished() {}

void MainWindow::upDateVersionInfo(QString) {}

void MainWindow::refreshCurrentVersion() {}

void MainWindow::resetUserConfigClicked() {}
