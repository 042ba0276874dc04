// The window's visual states, its progress widgets and their mirror on the taskbar entry.
#include "MainWindow.h"

#include "CheckedConnection.h"
#include "TaskbarProgress.h"
#include "VisuState.h"
#include "ui_mainwindow.h"

#include <QMutexLocker>

// Busy: nothing on the tabs can start a request or touch the repository; progress is shown.
// Never called with remoteMutex held: progressBarConfig takes it.
void MainWindow::applyBusy()
{
    // Disabling the whole tab widget also covers the buttons on the tabs without changing each
    // button's own enabled flag, so applyIdle brings them back as they were.
    ui->overviewTabWidget->setEnabled(false);
    ui->progressBar->show();
    ui->progressLabel->setText(QString());
    ui->progressLabel->show();
    progressBarConfig(0, 1);
}

void MainWindow::applyIdle()
{
    ui->overviewTabWidget->setEnabled(true);
    ui->progressBar->hide();
    ui->progressLabel->setText(QString());
    ui->progressLabel->hide();
}

void MainWindow::showUnverifiedCounters()
{
    ui->newFileLabel->setText(tr("-"));
    ui->removedFileLabel->setText(tr("-"));
    ui->modFileLabel->setText(tr("-"));
    ui->indexFileLabel->setText(tr("-"));
}

// A negative count means "not verified" and shows as "-", while 0 is a real result: -1 gives "-",
// 0 gives "0" and 12 gives "12".
void MainWindow::showContextCounters()
{
    const auto shown = [this](int count) { return count < 0 ? tr("-") : QString::number(count); };
    ui->newFileLabel->setText(shown(repoContext.newCount));
    ui->modFileLabel->setText(shown(repoContext.modifiedCount));
    ui->removedFileLabel->setText(shown(repoContext.deletedCount));
    ui->indexFileLabel->setText(shown(repoContext.indexCount));
}

// A value outside First..Last changes nothing. Some finishing states go on to further work, so the
// window can be busy again, or a question answered, by the time this returns.
void MainWindow::setVisuState(int eState)
{
    if (eState < VisuState::First || eState > VisuState::Last)
        return;

    switch (eState) {
    case VisuState::CreateEnabled:
        ui->createButton->setEnabled(true);
        break;
    case VisuState::CreateDisabled:
        ui->createButton->setEnabled(false);
        break;
    case VisuState::VerifyRunning:
        // The same steps as applyBusy, plus the counters: their old numbers belong to the previous
        // verification and go before the new one runs.
        ui->progressLabel->setText(QString());
        ui->progressLabel->show();
        showUnverifiedCounters();
        ui->overviewTabWidget->setEnabled(false);
        ui->progressBar->show();
        progressBarConfig(0, 1);
        break;
    case VisuState::ResetRunning:
    case VisuState::SwitchRunning:
    case VisuState::CreateRunning:
    case VisuState::PatchFileChecking:
    case VisuState::ApplyRunning:
    case VisuState::FetchStarting:
    case VisuState::RemoteListRunning:
        applyBusy();
        break;
    case VisuState::ResetFailed:
    case VisuState::ResetDone:
        // The idle look is brief: verifyClicked enters this method again with VerifyRunning. The
        // question about the user configuration comes in between, so any removal is over before
        // the status is read.
        applyIdle();
        resetUserConfigClicked();
        // The reset's log lines stay above those of the new verification, which makes the
        // window busy before it is sent.
        verifyClicked(false);
        break;
    case VisuState::SwitchFailed:
        // switchButtonClicked also sends this state when the chosen version is gone before the
        // request. HEAD has not moved then, and settleAfterFailedSwitch returns early.
        applyIdle();
        settleAfterFailedSwitch();
        break;
    case VisuState::CreateFinished:
    case VisuState::CreateAborted:
    case VisuState::ApplyFailed:
    case VisuState::ApplyDone:
        applyIdle();
        break;
    case VisuState::SwitchDone:
        applyIdle();
        // The repository was opened afresh for the new version: nothing of it is counted yet,
        // and there is no list for the issue details until the next verification.
        showContextCounters();
        ui->detailButton->setEnabled(false);
        // Last, because it asks the user: the counters and the detail button already fit the new
        // version while the question is open.
        resetUserConfigClicked();
        break;
    case VisuState::PatchFileInvalid:
        ui->progressLabel->setText(QString());
        ui->progressLabel->show();
        ui->applyButton->setEnabled(false);
        // Overwrites whatever upDateVersionInfo wrote; PatchFileValid leaves that text standing.
        ui->headerLabel->setText(QStringLiteral("-"));
        ui->overviewTabWidget->setEnabled(true);
        ui->progressBar->hide();
        break;
    case VisuState::PatchFileValid:
        ui->overviewTabWidget->setEnabled(true);
        ui->progressLabel->setText(QString());
        ui->progressLabel->hide();
        ui->progressBar->hide();
        ui->applyButton->setEnabled(true);
        break;
    case VisuState::FetchDone:
    case VisuState::FetchFailed:
        applyIdle();
        // FetchRunning showed this button; success and failure both take it away before the remote
        // list is refreshed.
        ui->fetchCancleButton->hide();
        remoteRefreshButtonClicked();
        break;
    case VisuState::FetchRunning:
        // Adds only the button. The disabled tabs and the visible progress bar come from
        // FetchStarting.
        ui->fetchCancleButton->show();
        break;
    case VisuState::RemoteListFailed:
    case VisuState::RemoteListDone: {
        {
            // Held only for the rebuild, which must not call the progressBar... setters, since
            // they take the same mutex.
            QMutexLocker lock(&remoteMutex);
            rebuildRemoteVersionTable();
        }
        applyIdle();
        break;
    }
    case VisuState::RepositoryOpen:
        // Tab 0 is left out here and in RepositoryClosed, so it stays reachable without a
        // repository.
        for (int tab = 1; tab <= 4; ++tab)
            ui->overviewTabWidget->setTabEnabled(tab, true);
        ui->settingsButton->setEnabled(true);
        ui->verifyButton->setEnabled(true);
        ui->gcButton->setEnabled(true);
        ui->resetUserConfigButton->setEnabled(true);
        ui->factoryResetButton->setEnabled(true);
        break;
    case VisuState::RepositoryClosed:
        for (int tab = 1; tab <= 4; ++tab)
            ui->overviewTabWidget->setTabEnabled(tab, false);
        ui->verifyButton->setEnabled(false);
        ui->gcButton->setEnabled(false);
        ui->resetUserConfigButton->setEnabled(false);
        ui->factoryResetButton->setEnabled(false);
        ui->settingsButton->setEnabled(true);
        break;
    }
}

void MainWindow::progressBarConfig(int min, int max)
{
    QMutexLocker lock(&remoteMutex);
    ui->progressBar->setMinimum(min);
    // With the bar at 57 of 0..100, a call with (0, 1) leaves 57 outside the new range, and Qt
    // resets the bar.
    ui->progressBar->setMaximum(max);
    // Null until initWinTaskBarStuff has run; that method copies the range then.
    if (taskbarProgress) {
        taskbarProgress->setMinimum(min);
        taskbarProgress->setMaximum(max);
    }
    // A new range can reset the bar without a change signal.
    shownProgressValue.store(ui->progressBar->value());
}

void MainWindow::progressBarSetText(QString progressText)
{
    QMutexLocker lock(&remoteMutex);
    ui->progressLabel->setText(progressText);
}

void MainWindow::progressBarSetValue(int value)
{
    QMutexLocker lock(&remoteMutex);
    // valueChanged is emitted with the mutex still held, so a slot called directly from it must
    // not lock remoteMutex.
    ui->progressBar->setValue(value);
}

// Reads the stored copy, so a caller needs neither remoteMutex nor the widget.
int MainWindow::progressBarValue() const { return shownProgressValue.load(); }

void MainWindow::initWinTaskBarStuff()
{
    // One taskbar entry per window: later refreshes reuse it and only bring it up to date.
    if (!taskbarButton) {
        taskbarButton = new TaskbarButton(this);
        taskbarProgress = taskbarButton->progress();
        // Connected once, with the object's creation; repeating it on each refresh would deliver
        // every value several times.
        connectChecked(ui->progressBar, SIGNAL(valueChanged(int)), taskbarProgress, SLOT(setValue(int)));
        if (windowHandle() && isVisible())
            taskbarButton->setWindow(windowHandle());
    }
    taskbarProgress->setVisible(true);
    // The signal carries only later values, so the range and the present value are copied here,
    // the range first so that the value meets the limits it belongs to.
    taskbarProgress->setMaximum(ui->progressBar->maximum());
    taskbarProgress->setMinimum(ui->progressBar->minimum());
    taskbarProgress->setValue(ui->progressBar->value());
}
