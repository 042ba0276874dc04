// The channels tab: the stored channels in the combo box, the channel last used in the settings
// file, the listing and fetch requests, the channel's version table and stopping a fetch; and
// the settings button, which runs the settings dialog.
#include "MainWindow.h"

#include "CheckedConnection.h"
#include "CredentialManager.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "SettingsDialog.h"
#include "VisuState.h"
#include "ui_mainwindow.h"

#include <git2.h>

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

namespace {

const QString lastUsedRemoteKey = QStringLiteral("Last_Used_Remote");
const QString tagPrefix = QStringLiteral("refs/tags/");

} // namespace

void MainWindow::refreshRemoteComboBox()
{
    QObject::disconnect(ui->remoteCombobox, SIGNAL(activated(int)), this, SLOT(remoteComboBoxActivated()));
    ui->remoteCombobox->clear();

    QList<VorbixManager::ChannelDetails> stored;
    try {
        stored = VorbixManager::browseCredentials(VorbixManager::credentialTargetPrefix());
    } catch (const VorbixManager::CredentialManagerException &e) {
        log(LogLevel::Error, QStringLiteral("Could not browse credentials: ") + escapeLogText(QString::fromUtf8(e.what())));
        connectChecked(ui->remoteCombobox, SIGNAL(activated(int)), this, SLOT(remoteComboBoxActivated()));
        return;
    }

    // A channel whose URL carries a password is not offered: its text would show the password
    // in the box and write it into the settings file. The program never stores such a channel.
    QVector<VorbixManager::ChannelDetails> offered;
    for (const VorbixManager::ChannelDetails &channel : stored) {
        if (VorbixManager::urlCarriesPassword(channel.url())) {
            log(LogLevel::Warning, QStringLiteral("Channel %1 is not offered: its URL contains a password")
                                       .arg(escapeLogText(channel.name())));
            continue;
        }
        offered.append(channel);
    }
    channelList = offered;

    for (const VorbixManager::ChannelDetails &channel : qAsConst(channelList)) {
        const QString text = channel.toString();
        ui->remoteCombobox->addItem(text, text);
    }

    connectChecked(ui->remoteCombobox, SIGNAL(activated(int)), this, SLOT(remoteComboBoxActivated()));

    const QString lastUsed = settings->value(lastUsedRemoteKey).toString();
    const int index = ui->remoteCombobox->findText(lastUsed, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui->remoteCombobox->setCurrentIndex(index >= 0 ? index : 0);
}

void MainWindow::remoteComboBoxActivated()
{
    clearLog();
    settings->setValue(lastUsedRemoteKey, ui->remoteCombobox->currentText());
    if (ui->remoteCombobox->count() > 0)
        remoteRefreshButtonClicked();
    else
        log(LogLevel::Error, QStringLiteral("No Vorbix channels found."));
}

void MainWindow::remoteRefreshButtonClicked()
{
    remoteModel->clear();

    if (!repoContext.repo) {
        ui->fetchButton->setEnabled(false);
        log(LogLevel::Error, QStringLiteral("No Vorbix container open."));
        return;
    }
    if (ui->remoteCombobox->currentIndex() < 0) {
        ui->fetchButton->setEnabled(false);
        log(LogLevel::Error, QStringLiteral("No Vorbix channel selected."));
        return;
    }
    ui->fetchButton->setEnabled(true);
    const QByteArray channel = ui->remoteCombobox->currentData(Qt::UserRole).toString().toUtf8();

    setVisuState(VisuState::RemoteListRunning);
    {
        QMutexLocker lock(&remoteMutex);
        ui->progressLabel->setText(QStringLiteral("Connect to Server"));
    }
    QCoreApplication::processEvents();

    currentChannel = channel;
    emit doGetRemoteVersionList(channel);
}

void MainWindow::rebuildRemoteVersionTable()
{
    // The caller holds remoteMutex: nothing here logs or touches the progress widgets.
    int row = 0;
    for (const RemoteVersion &version : qAsConst(remoteVersionList)) {
        // Drops the peeled "^{}" entries of annotated tags, among other invalid names.
        int valid = 0;
        if (git_reference_name_is_valid(&valid, version.name.constData()) != 0 || !valid)
            continue;
        const QString name = QString::fromUtf8(version.name);
        if (!name.startsWith(tagPrefix))
            continue;
        QString shortName = name;
        shortName.remove(tagPrefix);
        if (shortName.startsWith(QLatin1Char('_')))
            continue;

        // Installed: the container has a reference of exactly this name. Without an open
        // repository nothing counts as installed.
        bool installed = false;
        if (repoContext.repo) {
            git_reference *rawReference = nullptr;
            installed = git_reference_lookup(&rawReference, repoContext.repo, version.name.constData()) == 0;
            GitReferencePtr reference(rawReference);
        }

        auto *item = new QStandardItem(shortName);
        item->setData(installed ? 1 : 0, RemoteInstalledRole);
        if (installed) {
            item->setText(shortName + QStringLiteral(" (already installed) "));
            // The newest version under its moving name can always be fetched again.
            if (!item->text().contains(QLatin1String("LATEST_QUINTEL")))
                item->setEnabled(false);
        }
        item->setData(version.name, RemoteRefNameRole);

        remoteModel->setRowCount(row + 1);
        remoteModel->setItem(row, 0, item);
        remoteModel->setHorizontalHeaderLabels({tr("Name")});
        remoteProxyModel->sort(0, Qt::AscendingOrder);
        ++row;
    }
}

void MainWindow::fetchButtonClicked()
{
    const QModelIndex current = remoteProxyModel->mapToSource(ui->remoteVersionTableView->currentIndex());
    const QStandardItem *item = remoteModel->itemFromIndex(current);
    // An installed version cannot be selected for fetching (except the "LATEST" one).
    if (!item || !item->isEnabled())
        return;
    const QByteArray refName = item->data(RemoteRefNameRole).toByteArray();

    setVisuState(VisuState::FetchStarting);
    emit doFetch(refName);
}

void MainWindow::fetchCancleButtonClicked()
{
    // Under the lock the worker swaps and frees the remote with; logged after it is released.
    QString errorText;
    if (stopFetch(&errorText) != 0)
        log(LogLevel::Error, QStringLiteral("Could not stop the fetch ") + escapeLogText(errorText));
}

void MainWindow::settingsClicked()
{
    {
        SettingsDialog dialog(this);
        dialog.exec();
    }
    // A channel check still running uses the repository: the window stays busy, reads nothing
    // and opens no dialog until its answer has come (channelCheckAnswered).
    if (channelChecksAnswered != channelChecksSent) {
        applyBusy();
        settingsClosedDuringCheck = true;
        return;
    }
    refreshAfterSettings();
}

void MainWindow::refreshAfterSettings()
{
    refresh();
    setWindowTitle(QDir::currentPath());
    ui->detailButton->setEnabled(false);
}

void MainWindow::channelCheckAnswered()
{
    ++channelChecksAnswered;
    if (settingsClosedDuringCheck && channelChecksAnswered == channelChecksSent) {
        settingsClosedDuringCheck = false;
        applyIdle();
        refreshAfterSettings();
    }
}
