// Verification and repair on tab 0: verifying the working directory and counting what differs,
// the issue details, resetting the working directory to HEAD and removing the user
// configuration.
#include "MainWindow.h"

#include "ContainerPaths.h"
#include "DetailDialog.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "RepositoryContext.h"
#include "VisuState.h"
#include "WorkdirPath.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMutexLocker>

#include <climits>

namespace {

// The details dialog lists at most this many entries.
constexpr size_t maxDetailEntries = 30;

} // namespace

void MainWindow::verifyClicked(bool bClear)
{
    if (bClear)
        ui->logTextEdit->clear();
    // Busy before the request leaves: until its doVerifyFinished has been counted no second
    // verification can be started, whose status read would replace the list being counted.
    setVisuState(VisuState::VerifyRunning);
    emit doVerify(&repoContext);
}

void MainWindow::doVerifyFinished()
{
    {
        QMutexLocker lock(&remoteMutex);
        ui->progressLabel->setText(QString());
    }

    git_status_list *statusList = repoContext.statusList;
    if (!statusList) {
        // The worker has logged why there is no list.
        ui->overviewTabWidget->setEnabled(true);
        ui->progressBar->hide();
        repoContext.newCount = repoContext.modifiedCount = repoContext.deletedCount = repoContext.indexCount = -1;
        ui->verifyButton->setEnabled(true);
        return;
    }

    const size_t entries = git_status_list_entrycount(statusList);
    repoContext.newCount = repoContext.modifiedCount = repoContext.deletedCount = repoContext.indexCount = 0;
    if (entries == 0) {
        for (QLabel *label : {ui->newFileLabel, ui->modFileLabel, ui->removedFileLabel, ui->indexFileLabel})
            label->setText(tr("0"));
        ui->detailButton->setEnabled(false);
        ui->verifyButton->setEnabled(true);
        ui->factoryResetButton->setEnabled(true);
        ui->progressBar->hide();
        ui->overviewTabWidget->setEnabled(true);
        log(LogLevel::Info, QStringLiteral("Verification DONE installation VALID"));
        return;
    }

    const int shownTotal = entries > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(entries);
    progressBarConfig(0, shownTotal);
    for (size_t i = 0; i < entries; ++i) {
        ui->progressBar->setValue(i > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(i));
        QCoreApplication::processEvents();
        const git_status_entry *entry = git_status_byindex(statusList, i);
        if (!entry)
            continue;
        switch (statusCategory(entry->status)) {
        case StatusCategory::IndexOnly:
            ++repoContext.indexCount;
            break;
        case StatusCategory::New:
            ++repoContext.newCount;
            break;
        case StatusCategory::Deleted:
            ++repoContext.deletedCount;
            break;
        case StatusCategory::Modified:
            ++repoContext.modifiedCount;
            break;
        }
    }
    ui->progressBar->setValue(shownTotal);
    ui->progressBar->hide();
    ui->newFileLabel->setText(QString::number(repoContext.newCount));
    ui->modFileLabel->setText(QString::number(repoContext.modifiedCount));
    ui->removedFileLabel->setText(QString::number(repoContext.deletedCount));
    ui->indexFileLabel->setText(QString::number(repoContext.indexCount));

    ui->verifyButton->setEnabled(true);
    ui->detailButton->setEnabled(entries <= maxDetailEntries);
    ui->factoryResetButton->setEnabled(true);
    ui->overviewTabWidget->setEnabled(true);
    log(LogLevel::Warning, QStringLiteral("Verification DONE Issues found"));
}

void MainWindow::detailClicked()
{
    if (repoContext.repo) {
        detailDialog dialog(this);
        dialog.exec();
        if (dialog.changedFiles()) {
            // Files were restored or removed: the counts no longer describe the working
            // directory until it is verified again.
            repoContext.newCount = repoContext.modifiedCount = repoContext.deletedCount = repoContext.indexCount = -1;
            showContextCounters();
        }
    } else {
        QString error;
        if (init(&error) != 0)
            log(LogLevel::Warning, QStringLiteral("Repository no open") + escapeLogText(error));
    }
    ui->detailButton->setEnabled(false);
}

void MainWindow::factoryResetClicked()
{
    ui->logTextEdit->clear();
    log(LogLevel::Info, QStringLiteral("Reset Reset ..."));
    setVisuState(VisuState::ResetRunning);
    emit doReset(&repoContext);
}

void MainWindow::resetUserConfigClicked()
{
    if (resetUserConfig(true) == 0)
        log(LogLevel::Info, QStringLiteral("Userconfig reset "));
}

namespace {

// The user configuration's directory in the working directory.
const char configDirName[] = "config";

} // namespace

QString MainWindow::configDir() const
{
    const char *workdir = repoContext.repo ? git_repository_workdir(repoContext.repo) : nullptr;
    if (!workdir)
        return QString();
    // The working directory ends in "/".
    return QString::fromUtf8(workdir) + QString::fromUtf8(configDirName);
}

int MainWindow::resetUserConfig(bool bAsk)
{
    const QString path = configDir();
    if (path.isEmpty()) {
        // Without an open container there is no user configuration to remove, and the current
        // directory could be anywhere.
        log(LogLevel::Error, QStringLiteral("Repository no open"));
        return -1;
    }
    if (bAsk) {
        QMessageBox question(QMessageBox::Question, QStringLiteral("Reset Userconfig"),
                             QStringLiteral("Reset Userconfig (press \"yes\" if you are not sure)?"),
                             QMessageBox::Yes | QMessageBox::No, this);
        if (execMessageBox(question) != QMessageBox::Yes)
            return -2;
    }
    // "config" is never part of a version, so a link there is the user's own: it goes itself,
    // and what it leads to stays. Nothing inside is followed either.
    const ContainerPaths::Outcome removed = ContainerPaths::removeBelow(
        QByteArray(git_repository_workdir(repoContext.repo)), configDirName, ContainerPaths::LinkAtEnd::Remove);
    if (!removed.ok()) {
        log(LogLevel::Error, QStringLiteral("Could not remove file (") + escapeLogText(pathDisplayText(removed.path))
                                 + QStringLiteral(") access denied"));
        return -1;
    }
    return 0;
}

void MainWindow::resetFinished() {}
