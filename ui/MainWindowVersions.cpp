// The first two tabs: the installed version (tab 0) and the table of every version (tab 1) with
// switching to and deleting a version; and the one slot that refreshes a tab when it becomes
// current.
#include "MainWindow.h"

#include "ExplainGitError.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "RepositoryContext.h"
#include "RevList.h"
#include "TextFit.h"
#include "VisuState.h"
#include "ui_mainwindow.h"

#include <QBrush>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QMutexLocker>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

namespace {

const QColor installedColour(0x51, 0xDB, 0x8F);

// The tree a version's tag object peels to; null (with libgit2's error set) when it does not.
GitObjectPtr peelTo(git_object *object, git_object_t type)
{
    git_object *peeled = nullptr;
    if (git_object_peel(&peeled, object, type) != 0)
        return GitObjectPtr();
    return GitObjectPtr(peeled);
}

} // namespace

void MainWindow::overviewCurrentChanged(int iIndex)
{
    switch (iIndex) {
    case 0:
        refreshCurrentVersion();
        break;
    case 1:
        rebuildVersionTable();
        break;
    case 2:
        refreshInstallTab();
        break;
    case 3:
        refreshCreateTab();
        break;
    case 4:
        refreshRemoteComboBox();
        remoteRefreshButtonClicked();
        break;
    default:
        break;
    }
}

bool MainWindow::reloadRevList()
{
    dropVersionList();
    revList = new RevList(&repoContext);
    if (!revList->valid)
        log(LogLevel::Error, escapeLogText(revList->errorText));
    return revList->valid;
}

int MainWindow::findRevByTree(const git_oid *treeId, unsigned int startIndex) const
{
    if (!revList || !revList->valid || !treeId || startIndex >= revList->count)
        return -1;
    for (quint32 i = startIndex; i < revList->count; ++i) {
        const GitObjectPtr tree = peelTo(revList->tagObjects[i], GIT_OBJECT_TREE);
        if (tree && git_oid_equal(git_object_id(tree.get()), treeId))
            return static_cast<int>(i);
    }
    return -1;
}

void MainWindow::refreshCurrentVersion()
{
    const QString unknown = QStringLiteral("-");
    ui->logTextEdit->clear();
    const auto showUnknown = [this, &unknown] {
        ui->versionLabel->setText(unknown);
        ui->versionNameLabel->setText(unknown);
        ui->verionInfoLabel->setText(unknown);
    };
    if (!repoContext.repo) {
        log(LogLevel::Warning, QStringLiteral("Repository not open."));
        showUnknown();
        return;
    }
    if (!reloadRevList()) {
        log(LogLevel::Warning, QStringLiteral("Repository revision list is not valid."));
        showUnknown();
        return;
    }

    git_oid headTree;
    QString headMessage;
    PatchUtils::readHeadInfo(&repoContext, &headTree, &headMessage);
    const int installed = findRevByTree(&headTree, 0);

    ui->versionLabel->setText(PatchUtils::oidToString(&headTree));
    if (installed >= 0) {
        git_tag *tag = revList->tags[installed];
        ui->versionNameLabel->setText(QString::fromUtf8(git_tag_name(tag)));
        ui->verionInfoLabel->setText(QString::fromUtf8(git_tag_message(tag)));
    } else {
        ui->versionNameLabel->setText(unknown);
        ui->verionInfoLabel->setText(headMessage);
    }
}

void MainWindow::rebuildVersionTable()
{
    ui->logTextEdit->clear();
    fillVersionTable();
}

void MainWindow::fillVersionTable()
{
    ui->switchButton->setEnabled(false);
    if (!reloadRevList())
        return;

    versionModel->clear();
    versionModel->setHorizontalHeaderLabels({tr("Actual"), tr("Name"), tr("Versionhash"), tr("Description")});
    const git_oid *headTreeId = revList->headTree ? git_tree_id(revList->headTree) : nullptr;

    int row = 0;
    for (quint32 i = 0; i < revList->count; ++i) {
        const GitObjectPtr tag = peelTo(revList->tagObjects[i], GIT_OBJECT_TAG);
        if (!tag) {
            log(LogLevel::Warning, QStringLiteral("Could not peel tag ") + escapeLogText(gitLastErrorText()));
            continue;
        }
        const GitObjectPtr tree = peelTo(revList->tagObjects[i], GIT_OBJECT_TREE);
        if (!tree) {
            log(LogLevel::Warning, QStringLiteral("Could not peel tree ") + escapeLogText(gitLastErrorText()));
            continue;
        }
        const git_oid *treeId = git_object_id(tree.get());
        const bool installed = headTreeId && git_oid_equal(headTreeId, treeId);
        // Each cell's whole text as its tool tip, where a narrow column cuts it.
        const QStringList toolTips = {QString(), QString::fromUtf8(git_tag_name(revList->tags[i])),
                                      PatchUtils::oidToString(treeId),
                                      QString::fromUtf8(git_tag_message(revList->tags[i])).trimmed()};
        const QStringList texts = {installed ? QStringLiteral("*") : QString(),
                                   QString::fromUtf8(git_tag_name(revList->tags[i])),
                                   PatchUtils::oidToString(treeId),
                                   firstLineOf(QString::fromUtf8(git_tag_message(revList->tags[i])))};

        versionModel->setRowCount(row + 1);
        for (int column = 0; column < texts.size(); ++column) {
            auto *item = new QStandardItem(texts[column]);
            item->setData(QBrush(installed ? installedColour : QColor(Qt::white)), Qt::BackgroundRole);
            if (!toolTips[column].isEmpty())
                item->setData(plainToolTip(toolTips[column]), Qt::ToolTipRole);
            item->setData(static_cast<unsigned int>(i), VersionIndexRole);
            item->setData(installed, VersionActualRole);
            item->setEditable(false);
            versionModel->setItem(row, column, item);
        }
        ++row;
    }
    versionProxyModel->sort(1, Qt::AscendingOrder);
    versionProxyModel->setFilterKeyColumn(1);

    // The columns share the table's width: none pushes another behind a scroll bar.
    versionColumns->fit();
    QCoreApplication::processEvents();
}

int MainWindow::chosenVersionIndex() const
{
    const QModelIndex source = versionProxyModel->mapToSource(ui->versionTableView->currentIndex());
    if (!source.isValid() || !revList)
        return -1;
    const QStandardItem *item = versionModel->itemFromIndex(source);
    if (!item)
        return -1;
    bool ok = false;
    const unsigned int index = item->data(VersionIndexRole).toUInt(&ok);
    if (!ok || index >= revList->count)
        return -1;
    return static_cast<int>(index);
}

void MainWindow::versionTableItemSelectionChanged()
{
    ui->logTextEdit->clear();
    if (!revList) {
        log(LogLevel::Warning, QStringLiteral("Repository revision list is not available."));
        return;
    }
    if (!revList->valid) {
        log(LogLevel::Warning, QStringLiteral("Repository revision list is not valid."));
        return;
    }
    const int index = chosenVersionIndex();
    if (index < 0)
        return;

    const GitObjectPtr tree = peelTo(revList->tagObjects[index], GIT_OBJECT_TREE);
    if (!tree) {
        log(LogLevel::Error, QStringLiteral("Could not peel selected Object"));
        return;
    }
    if (!peelTo(revList->tagObjects[index], GIT_OBJECT_COMMIT)) {
        log(LogLevel::Warning, QStringLiteral("Tag does not contain a commit"));
        return;
    }
    if (revList->headTree && git_oid_equal(git_tree_id(revList->headTree), git_object_id(tree.get()))) {
        // The installed version: nothing to switch to.
        ui->switchButton->setEnabled(false);
        return;
    }
    ui->switchButton->setEnabled(true);
    ui->deleteButton->setEnabled(true);
}

void MainWindow::switchButtonClicked()
{
    if (!revList) {
        // The list went with a garbage collection; this click only builds it again.
        revList = new RevList(&repoContext);
        return;
    }
    if (!revList->valid) {
        log(LogLevel::Error, QStringLiteral("Revlist not valid "));
        return;
    }
    if (chosenVersionIndex() < 0)
        return;

    ui->logTextEdit->clear();
    setVisuState(VisuState::SwitchRunning);
    QCoreApplication::processEvents();
    {
        QMutexLocker lock(&remoteMutex);
        ui->progressLabel->setText(QStringLiteral("Prepare Reset"));
    }
    // Pending events ran just now: take the version again from the list as it is now.
    const int index = chosenVersionIndex();
    if (!revList || !revList->valid || index < 0) {
        setVisuState(VisuState::SwitchFailed);
        return;
    }
    emit doSwitch(&repoContext, revList->tagObjects[index]);
}

void MainWindow::settleAfterFailedSwitch()
{
    // The version list is still the one the table was built from (only a switch that completes
    // releases it): its HEAD tree is what the window showed as installed.
    if (!repoContext.repo || !revList || !revList->valid)
        return;
    const git_oid shownHeadTree = revList->headTree ? *git_tree_id(revList->headTree) : git_oid{};
    git_oid headTree;
    QString headMessage;
    PatchUtils::readHeadInfo(&repoContext, &headTree, &headMessage);
    if (git_oid_equal(&headTree, &shownHeadTree))
        return;

    // The branch and the index name the new version, the working directory is only partly
    // updated. The last verification counted the old version: its counts go, and so does its
    // status list, whose entries the issue details would restore with the old version's content.
    git_status_list_free(repoContext.statusList);
    repoContext.statusList = nullptr;
    repoContext.newCount = repoContext.modifiedCount = repoContext.deletedCount = repoContext.indexCount = -1;
    showContextCounters();
    ui->detailButton->setEnabled(false);
    // The worker's lines about the failure stay in the log.
    fillVersionTable();
}

void MainWindow::deleteButtonClicked()
{
    if (!revList || !revList->valid) {
        log(LogLevel::Error, QStringLiteral("Revlist not valid "));
        return;
    }
    const int index = chosenVersionIndex();
    if (index < 0)
        return;
    if (!repoContext.repo) {
        log(LogLevel::Error, QStringLiteral("Repository no open"));
        return;
    }

    // A copy: the list and its tags are rebuilt after the deletion.
    const QByteArray name(git_tag_name(revList->tags[index]));
    QMessageBox question(QMessageBox::Question, QStringLiteral("Delete"),
                         QStringLiteral("Delete Container Version %1 ? ").arg(QString::fromUtf8(name)),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setTextFormat(Qt::PlainText);
    if (execMessageBox(question) != QMessageBox::Yes)
        return;

    if (git_tag_delete(repoContext.repo, name.constData()) != 0) {
        log(LogLevel::Error, QStringLiteral("Could not delete version ")
                + escapeLogText(PatchUtils::explainGitFailure(gitLastErrorText())));
        return;
    }
    overviewCurrentChanged(1);
}

void MainWindow::checkCaseSensitiveVersionToggled(bool isToggled)
{
    versionProxyModel->setFilterCaseSensitivity(isToggled ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

void MainWindow::checkCaseSensitiveVorbixsToggled(bool isToggled)
{
    remoteProxyModel->setFilterCaseSensitivity(isToggled ? Qt::CaseSensitive : Qt::CaseInsensitive);
}
