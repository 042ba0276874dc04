#include "Startup.h"

#include "CacheFile.h"
#include "MainWindow.h"
#include "SettingsDialog.h"

#include <git2.h>

#include <QApplication>
#include <QDir>

namespace {

// When neither the start directory nor the remembered one holds a container, the user picks or
// creates one in the settings dialog; whether the window opens afterwards depends only on the
// window's repositoryOpen flag.
void chooseContainerInSettings(MainWindow &window)
{
    SettingsDialog dialog(&window);
    dialog.exec();
}

} // namespace

int runWindowMode()
{
    MainWindow window;

    // This reference to libgit2 is kept for the whole process.
    git_libgit2_init();

    // Why an opening failed is shown by the settings dialog, not here.
    QString initError;
    if (window.init(&initError) != 0) {
        PatchUtils::readCacheFile();
        if (window.init(&initError) != 0) {
            PatchUtils::removeCacheFile();
            chooseContainerInSettings(window);
        }
    }
    if (!window.repositoryOpen)
        return 1;

    window.refresh();
    window.setWindowTitle(QDir::currentPath());
    window.show();
    const int result = QApplication::exec();
    return window.quitForErrorRequested() ? 1 : result;
}
