// Opening the container of the current directory, and its temporary folder.
#include "MainWindow.h"

#include "ContainerPaths.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "RepositoryContext.h"
#include "SystemReason.h"
#include "VisuState.h"
#include "WorkdirPath.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <fcntl.h>
#include <unistd.h>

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
            // A link in the marker's place, also a dangling one, is never written through.
            const int marker = ::open(QFile::encodeName(markerPath).constData(),
                                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (marker >= 0)
                ::close(marker);
        }
    } else if (hasMarker) {
        if (!ContainerPaths::makeDirectoriesBelow(QByteArray(workdir), QByteArrayLiteral("defaultconfig")).ok()) {
            *errorText = QStringLiteral("Could not create default config file");
            return -1;
        }
    } else {
        *errorText = QStringLiteral("Could not find vorbix!!");
        return -1;
    }

    QString tempFolderFailure;
    if (!removeTempFolder(&tempFolderFailure)) {
        *errorText = QStringLiteral("Could not remove temp folder !!");
        if (!tempFolderFailure.isEmpty())
            *errorText += QLatin1Char(' ') + tempFolderFailure;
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
    const char *workdir = repoContext.repo ? git_repository_workdir(repoContext.repo) : nullptr;
    const ContainerPaths::Outcome made =
        workdir ? ContainerPaths::makeDirectoriesBelow(QByteArray(workdir), QByteArray(tempFolderName))
                : ContainerPaths::Outcome{ContainerPaths::Outcome::Failed, QByteArray()};
    if (made.status == ContainerPaths::Outcome::Link)
        log(LogLevel::Error, QStringLiteral("Could not create temp folder (") + escapeLogText(pathDisplayText(made.path))
                                 + QStringLiteral(" is a link)"));
    else if (!made.ok())
        log(LogLevel::Error, QStringLiteral("Could not create temp folder"));
    return made.ok();
}

bool MainWindow::removeTempFolder(QString *failure)
{
    QCoreApplication::processEvents();
    const char *workdir = repoContext.repo ? git_repository_workdir(repoContext.repo) : nullptr;
    if (!workdir) {
        // Without an open repository there is no temporary folder to point at.
        log(LogLevel::Error, QStringLiteral("Could not remove temp folder"));
        return false;
    }
    // The temporary folder or its "data" may be a link that a version carries: then the folder
    // is not the container's own and holds nothing of it to remove. The link is one of the
    // version's files and stays as it is; what it leads to is never touched.
    const ContainerPaths::Outcome removed = ContainerPaths::removeBelow(
        QByteArray(workdir), QByteArray(tempFolderName) + "/data", ContainerPaths::LinkAtEnd::Refuse);
    if (removed.status == ContainerPaths::Outcome::Link) {
        log(LogLevel::Warning, QStringLiteral("Temp folder not emptied: ") + escapeLogText(pathDisplayText(removed.path))
                                   + QStringLiteral(" is a link, which stays as it is"));
        return true;
    }
    if (!removed.ok()) {
        // The entry that stayed and why: "<path>: <reason>".
        const QString named = withSystemReason(QString(), pathDisplayText(removed.path),
                                               removed.error ? qt_error_string(removed.error)
                                                             : QStringLiteral("not a path below the container"));
        log(LogLevel::Error, QStringLiteral("Could not remove temp folder") + escapeLogText(named));
        if (failure)
            *failure = named;
    }
    return removed.ok();
}
