// The update-package tabs: applying a package offline (tab 2) and writing the difference between
// two versions as a package (tab 3). The window checks what it can before a request and sends
// the request; the worker writes, checks and applies and answers with log lines and states.
#include "MainWindow.h"

#include "GitHolders.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "RevList.h"
#include "VisuState.h"
#include "TextFit.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalBlocker>

namespace {

const int installTab = 2;

// A version's item in the From and To boxes: its name and the first line of its description,
// as the version table shows it; the whole message is the item's tool tip.
QString versionItemText(const git_tag *tag)
{
    return QString::fromUtf8(git_tag_name(tag)) + QStringLiteral(" : ") + firstLineOf(QString::fromUtf8(git_tag_message(tag)));
}

// The tree of version index of the list; null when there is no such version or its tag does not
// peel to a tree (libgit2's error is then set).
GitObjectPtr versionTree(const RevList *list, int index)
{
    if (!list || index < 0 || static_cast<quint32>(index) >= list->count)
        return GitObjectPtr();
    git_object *tree = nullptr;
    if (git_object_peel(&tree, list->tagObjects[index], GIT_OBJECT_TREE) != 0)
        return GitObjectPtr();
    return GitObjectPtr(tree);
}

QString packageFilter() { return QCoreApplication::translate("MainWindow", "VorbixManager (*.mgr)"); }

// The title of the package save chooser and of its replace question.
QString saveCaption() { return QCoreApplication::translate("MainWindow", "Save UpdatePackage"); }

const QString chooserStart = QStringLiteral("../");

const QString packageSuffix = QStringLiteral("mgr");

// The path a package is written to. The open chooser lists "*.mgr" files only, so a file name
// given without that extension gets it; an empty path and one that names no file stay as given.
QString withPackageSuffix(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.endsWith(QLatin1Char('.') + packageSuffix, Qt::CaseInsensitive))
        return path;
    return path + QLatin1Char('.') + packageSuffix;
}

// The save chooser: Qt's own dialog adds the default suffix to a typed name itself (and asks
// about replacing the file of that name); a native one may leave that to the caller.
QString runPackageSaveDialog(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    QFileDialog dialog(parent, caption, directory, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(packageSuffix);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

} // namespace

void MainWindow::refreshCreateTab()
{
    ui->logTextEdit->clear();
    ui->createButton->setEnabled(false);
    // The boxes are filled without running their change slot for every item: that slot builds
    // the version list anew, and the list is read here while the boxes are filled.
    {
        const QSignalBlocker fromBlocker(ui->fromComboBox);
        const QSignalBlocker toBlocker(ui->toComboBox);
        ui->fromComboBox->clear();
        ui->toComboBox->clear();
    }
    if (!reloadRevList())
        return;

    QStringList items;
    for (quint32 i = 0; i < revList->count; ++i)
        items << versionItemText(revList->tags[i]);
    {
        const QSignalBlocker fromBlocker(ui->fromComboBox);
        const QSignalBlocker toBlocker(ui->toComboBox);
        ui->fromComboBox->addItems(items);
        ui->toComboBox->addItems(items);
        for (quint32 i = 0; i < revList->count; ++i) {
            const QString whole = plainToolTip(QString::fromUtf8(git_tag_name(revList->tags[i])) + QStringLiteral(" : ")
                                               + QString::fromUtf8(git_tag_message(revList->tags[i])).trimmed());
            ui->fromComboBox->setItemData(static_cast<int>(i), whole, Qt::ToolTipRole);
            ui->toComboBox->setItemData(static_cast<int>(i), whole, Qt::ToolTipRole);
        }
        ui->fromComboBox->setCurrentIndex(0);
        ui->toComboBox->setCurrentIndex(items.size() > 1 ? 1 : 0);
    }
    ui->outPatchFileLineEdit->clear();
    createUpdateComboBoxCurrentIndexChanged(ui->toComboBox->currentIndex());
}

void MainWindow::createUpdateComboBoxCurrentIndexChanged(int)
{
    ui->logTextEdit->clear();
    if (ui->fromComboBox->count() == 0 || ui->toComboBox->count() == 0)
        return;
    if (!reloadRevList())
        return;

    const GitObjectPtr fromTree = versionTree(revList, ui->fromComboBox->currentIndex());
    const GitObjectPtr toTree = versionTree(revList, ui->toComboBox->currentIndex());
    if (!fromTree || !toTree) {
        setVisuState(VisuState::CreateDisabled);
        return;
    }
    if (git_oid_equal(git_object_id(fromTree.get()), git_object_id(toTree.get()))) {
        setVisuState(VisuState::CreateDisabled);
        log(LogLevel::Info, QStringLiteral("Selected versions have the same treeid"));
        return;
    }
    setVisuState(VisuState::CreateEnabled);
}

void MainWindow::browseOutputClicked()
{
    const QString caption = saveCaption();
    QString path;
    for (;;) {
        const QString chosen = chooseSaveFile ? chooseSaveFile(caption, chooserStart, packageFilter())
                                              : runPackageSaveDialog(this, caption, chooserStart, packageFilter());
        path = withPackageSuffix(chosen);
        // Otherwise the chooser comes back.
        if (completedNameMayBeWritten(chosen, path))
            break;
    }
    ui->outPatchFileLineEdit->setText(path);
}

bool MainWindow::completedNameMayBeWritten(const QString &given, const QString &completed)
{
    // A name completed here replaces an existing file only when the user says so, as with a
    // name the file chooser completed itself.
    if (completed == given || !QFileInfo::exists(completed))
        return true;
    QMessageBox question(QMessageBox::Warning, saveCaption(),
                         tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(completed).fileName()),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    return execMessageBox(question) == QMessageBox::Yes;
}

void MainWindow::createButtonClicked()
{
    ui->logTextEdit->clear();
    if (ui->fromComboBox->count() == 0) {
        log(LogLevel::Error, QStringLiteral("No origin version selected"));
        return;
    }
    if (ui->toComboBox->count() == 0) {
        log(LogLevel::Error, QStringLiteral("Target Version selected"));
        return;
    }
    if (!revList || !revList->valid) {
        log(LogLevel::Error, QStringLiteral("Version list no valid"));
        return;
    }

    const int fromIndex = ui->fromComboBox->currentIndex();
    const int toIndex = ui->toComboBox->currentIndex();
    const GitObjectPtr fromTree = versionTree(revList, fromIndex);
    if (!fromTree) {
        log(LogLevel::Error, QStringLiteral("Could not peel FromObj ") + escapeLogText(gitLastErrorText()));
        return;
    }
    const GitObjectPtr toTree = versionTree(revList, toIndex);
    if (!toTree) {
        log(LogLevel::Error, QStringLiteral("Could not peel ToObj ") + escapeLogText(gitLastErrorText()));
        return;
    }
    if (git_oid_equal(git_object_id(fromTree.get()), git_object_id(toTree.get()))) {
        log(LogLevel::Error, QStringLiteral("Can not create update from the same tree"));
        return;
    }

    CreatePayLoad payload;
    git_oid_cpy(&payload.originTreeId, git_object_id(fromTree.get()));
    git_oid_cpy(&payload.targetTreeId, git_object_id(toTree.get()));
    git_oid_cpy(&payload.targetTagId, git_tag_id(revList->tags[toIndex]));
    // A typed path gets the package extension too; the field shows the path written.
    const QString typed = ui->outPatchFileLineEdit->text();
    const QString completed = withPackageSuffix(typed);
    if (!completedNameMayBeWritten(typed, completed))
        return;
    ui->outPatchFileLineEdit->setText(completed);
    payload.outFileName = completed;

    // The writing shows the same busy window as a switch.
    setVisuState(VisuState::SwitchRunning);
    emit doCreateButtonClicked(payload);
}

void MainWindow::browseInputClicked()
{
    const QString caption = tr("Open UpdatePackage");
    const QString path = chooseOpenFile ? chooseOpenFile(caption, chooserStart, packageFilter())
                                        : QFileDialog::getOpenFileName(this, caption, chooserStart, packageFilter());
    // An unchanged text sends no change signal: choosing the same file again checks nothing.
    ui->inPatchFileLineEdit->setText(path);
}

void MainWindow::refreshInstallTab()
{
    ui->logTextEdit->clear();
    setVisuState(VisuState::PatchFileInvalid);
    if (!ui->inPatchFileLineEdit->text().isEmpty())
        inPatchFileEditingFinished(QString());
}

void MainWindow::inPatchFileEditingFinished(QString)
{
    const QString path = ui->inPatchFileLineEdit->text();
    ui->logTextEdit->clear();
    if (ui->overviewTabWidget->currentIndex() != installTab) {
        setVisuState(VisuState::PatchFileInvalid);
        return;
    }
    if (path.isEmpty()) {
        ui->headerLabel->setText(QStringLiteral("-"));
        setVisuState(VisuState::PatchFileInvalid);
        return;
    }
    setVisuState(VisuState::PatchFileChecking);
    QCoreApplication::processEvents();
    emit doCheckPatchFile(path);
}

void MainWindow::applyButtonClicked()
{
    ui->logTextEdit->clear();
    log(LogLevel::Info, QStringLiteral("Prepare apply state..."));
    setVisuState(VisuState::ApplyRunning);
    QCoreApplication::processEvents();
    emit doApplyPatch(ui->inPatchFileLineEdit->text());
}

void MainWindow::upDateVersionInfo(QString versionInfo)
{
    // The package's own text, shown as written: the label takes plain text only.
    ui->headerLabel->setTextFormat(Qt::PlainText);
    ui->headerLabel->setText(versionInfo);
}
