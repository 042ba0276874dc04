// Opening the container of the current directory, and its temporary folder.
#include "MainWindow.h"

#include "GitHolders.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "RepositoryContext.h"
#include "VisuState.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

int MainWindow::init(QString *errorText)
{
    repositoryOpen = false;

    // Everything made from a container opened before goes before that repository is closed.
    // Its instance lock stays until the opening below knows which container it opens: the
    // same one keeps it without a gap, another one gives it up.
    releaseRepositoryObjects();
    closeRepository(&repoContext);
    // Its verification's counters went with it; the next container is not verified yet.
    showUnverifiedCounters();

    QString refusal;
    const int opened = openContainer(&repoContext, "./", &refusal);
    if (opened != 0) {
        const QString reason = gitLastErrorText();
        closeContainer(&repoContext);
        // A container that another instance has open counts as not found here.
        if (!refusal.isEmpty())
            *errorText = refusal;
        else
            *errorText = QStringLiteral("Could not find vorbix working dir ") + QDir::currentPath() + QStringLiteral(" (")
                + reason + QStringLiteral(")");
        return opened;
    }

    addContainerIgnoreRules(repoContext.repo);

    const char *workdir = git_repository_workdir(repoContext.repo);
    if (!workdir) {
        *errorText = QStringLiteral("Could not find repository !!");
        return -1;
    }
    const QString workdirPath = QString::fromUtf8(workdir);
    if (!QDir::setCurrent(workdirPath)) {
        *errorText = QStringLiteral("Could not change current working directory !!");
        return -1;
    }

    const QString markerPath = workdirPath + QStringLiteral("/.git/devstamp");
    const QString defaultConfigPath = workdirPath + QStringLiteral("/defaultconfig");
    const bool hasMarker = QFileInfo(markerPath).isFile();
    if (QDir(defaultConfigPath).exists()) {
        if (!hasMarker) {
            QFile marker(markerPath);
            if (marker.open(QIODevice::WriteOnly))
                marker.close();
        }
    } else if (hasMarker) {
        if (!QDir().mkpath(defaultConfigPath)) {
            *errorText = QStringLiteral("Could not create default config file");
            return -1;
        }
    } else {
        *errorText = QStringLiteral("Could not find vorbix!!");
        return -1;
    }

    if (!removeTempFolder()) {
        *errorText = QStringLiteral("Could not remove temp folder !!");
        return -1;
    }

    repositoryOpen = true;
    return 0;
}

void MainWindow::refresh()
{
    if (repositoryOpen) {
        setVisuState(VisuState::RepositoryOpen);
        refreshCurrentVersion();
        ui->overviewTabWidget->setCurrentIndex(0);
        initWinTaskBarStuff();
    } else {
        refreshCurrentVersion();
        ui->overviewTabWidget->setCurrentIndex(0);
        setVisuState(VisuState::RepositoryClosed);
    }
}

bool MainWindow::createTempFolder()
{
    QCoreApplication::processEvents();
    const QString path = tempDir();
    const bool created = !path.isEmpty() && QDir().mkpath(path);
    if (!created)
        log(LogLevel::Error, QStringLiteral("Could not create temp folder"));
    return created;
}

bool MainWindow::removeTempFolder()
{
    QCoreApplication::processEvents();
    const QString folder = tempDir();
    if (folder.isEmpty()) {
        // Without an open repository there is no temporary folder to point at.
        log(LogLevel::Error, QStringLiteral("Could not remove temp folder"));
        return false;
    }
    QString failedPath;
    const bool removed = removeDirRecursive(folder + QStringLiteral("/data"), &failedPath);
    if (!removed)
        log(LogLevel::Error, QStringLiteral("Could not remove temp folder") + escapeLogText(failedPath));
    return removed;
}
