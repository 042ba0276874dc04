#include "DetailDialog.h"

#include "CheckedConnection.h"
#include "ContainerPaths.h"
#include "FileIo.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "MainWindow.h"
#include "RepositoryContext.h"
#include "TextFit.h"
#include "WorkdirPath.h"
#include "ui_detaildialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStyle>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

QString categoryText(unsigned int status)
{
    switch (statusCategory(status)) {
    case StatusCategory::IndexOnly:
        return QStringLiteral("index (resolve with factory reset )");
    case StatusCategory::New:
        return QStringLiteral("new");
    case StatusCategory::Deleted:
        return QStringLiteral("deleted");
    case StatusCategory::Modified:
        return QStringLiteral("modified");
    }
    return QString();
}

// A cell's text as plain text, inset like the text of an ordinary cell, so the column fitted to
// its contents leaves room between one column's text and the next.
QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    const int inset = label->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, label) + 1;
    label->setContentsMargins(inset, 0, inset, 0);
    return label;
}

// A path cell: one line inset like plainLabel, cut with "…" in the middle where the column is
// narrower than the path, so the file name at its end stays in sight, and the whole path as its
// tool tip.
QLabel *pathLabel(const QString &path)
{
    auto *label = new ElidedLabel();
    label->setElideMode(Qt::ElideMiddle);
    const int inset = label->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, label) + 1;
    label->setContentsMargins(inset, 0, inset, 0);
    label->setText(path);
    label->setToolTip(plainToolTip(path));
    return label;
}

// " (<link> is a link)" when the outcome refused a link, otherwise empty.
QString linkReason(const ContainerPaths::Outcome &outcome)
{
    if (outcome.status != ContainerPaths::Outcome::Link)
        return QString();
    return QStringLiteral(" (") + escapeLogText(pathDisplayText(outcome.path)) + QStringLiteral(" is a link)");
}

} // namespace

detailDialog::detailDialog(MainWindow *mainWindow)
    : QDialog(mainWindow), pRepoContext(nullptr), ui(new Ui::detailDialog)
{
    ui->setupUi(this);
    connectChecked(ui->resetButton, SIGNAL(clicked()), this, SLOT(resetClicked()));
    connectChecked(ui->selectAllButton, SIGNAL(clicked()), this, SLOT(selectAllClicked()));
    connectChecked(ui->unselectAllButton, SIGNAL(clicked()), this, SLOT(unselectAllClicked()));

    pRepoContext = mainWindow ? &mainWindow->repoContext : nullptr;
    if (!pRepoContext || !pRepoContext->repo || !pRepoContext->statusList)
        return;
    const char *repoWorkdir = git_repository_workdir(pRepoContext->repo);
    if (!repoWorkdir)
        return;
    workdir = QByteArray(repoWorkdir);
    if (!workdir.endsWith('/'))
        workdir += '/';

    git_status_list *statusList = pRepoContext->statusList;
    const size_t total = git_status_list_entrycount(statusList);
    const int rows = total > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(total);

    ui->stateListTable->setHorizontalHeaderLabels({QString(), tr("State"), tr("Path")});
    ui->stateListTable->setRowCount(rows);
    ui->stateListTable->setSelectionBehavior(QAbstractItemView::SelectRows);

    // The version HEAD names: what a restored file gets. Without one nothing can be restored.
    git_object *headTree = nullptr;
    if (git_revparse_single(&headTree, pRepoContext->repo, "HEAD^{tree}") != 0)
        git_error_clear();
    const GitObjectPtr headTreeHolder(headTree);
    versionKnown = headTree != nullptr;

    entries.reserve(rows);
    pCheckBoxes.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        Entry entry;
        const git_status_entry *status = git_status_byindex(statusList, static_cast<size_t>(i));
        if (status) {
            entry.status = status->status;
            // The working directory's change when there is one, else the index's.
            const git_diff_delta *delta = status->index_to_workdir ? status->index_to_workdir : status->head_to_index;
            if (delta && delta->old_file.path)
                entry.path = QByteArray(delta->old_file.path);
        }
        git_tree_entry *inVersion = nullptr;
        if (headTree && !entry.path.isEmpty()
            && git_tree_entry_bypath(&inVersion, reinterpret_cast<git_tree *>(headTree), entry.path.constData()) == 0) {
            const GitTreeEntryPtr inVersionHolder(inVersion);
            git_oid_cpy(&entry.sourceBlob, git_tree_entry_id(inVersion));
            entry.sourceMode = static_cast<quint16>(git_tree_entry_filemode(inVersion));
        } else {
            git_error_clear();
        }
        entries.append(entry);

        ui->stateListTable->setCellWidget(i, 2, pathLabel(pathDisplayText(entry.path)));
        auto *box = new QCheckBox();
        pCheckBoxes.append(box);
        ui->stateListTable->setCellWidget(i, 0, box);
        ui->stateListTable->setCellWidget(i, 1, plainLabel(categoryText(entry.status)));
        if (statusCategory(entry.status) == StatusCategory::IndexOnly)
            box->setEnabled(false);
    }

    setWindowTitle(QStringLiteral("Issue Details"));
    QTableWidget *table = ui->stateListTable;
    // The paths take the width the check boxes and states leave: a long path is cut in its cell
    // (its tool tip shows it whole) instead of pushing the table behind a scroll bar.
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(1);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // Never so narrow that the states are cut: the check boxes, the states and a useful part of
    // the paths stay in view.
    const int pathPart = table->fontMetrics().averageCharWidth() * 24;
    table->setMinimumWidth(table->verticalHeader()->sizeHint().width() + table->columnWidth(0) + table->columnWidth(1)
                           + pathPart + table->verticalScrollBar()->sizeHint().width() + 2 * table->frameWidth());
}

detailDialog::~detailDialog() { delete ui; }

void detailDialog::log(int level, const QString &text) { ui->logTextEdit->append(formatLogLine(level, text, true)); }

void detailDialog::clearLog() { ui->logTextEdit->clear(); }

void detailDialog::selectAllClicked() { setAllChecked(true); }

void detailDialog::unselectAllClicked() { setAllChecked(false); }

void detailDialog::setAllChecked(bool checked)
{
    ui->selectAllButton->setEnabled(false);
    ui->unselectAllButton->setEnabled(false);
    ui->resetButton->setEnabled(false);
    QCoreApplication::processEvents();
    // Boxes of index-only rows too, although the user cannot tick them one by one.
    for (QCheckBox *box : qAsConst(pCheckBoxes))
        box->setChecked(checked);
    ui->selectAllButton->setEnabled(true);
    ui->unselectAllButton->setEnabled(true);
    ui->resetButton->setEnabled(true);
}

void detailDialog::resetClicked()
{
    ui->logTextEdit->clear();
    for (int i = 0; i < pCheckBoxes.size(); ++i) {
        if (!pCheckBoxes[i]->isChecked())
            continue;
        ui->stateListTable->hideRow(i);
        resetAttempted = true;
        const Entry &entry = entries[i];
        // What the version has no file for goes; anything else gets the version's content.
        if ((entry.status & (GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_NEW)) || (versionKnown && entry.sourceMode == 0))
            removeEntry(entry);
        else
            restoreEntry(entry);
    }
}

void detailDialog::removeEntry(const Entry &entry)
{
    const QString shownPath = escapeLogText(pathDisplayText(entry.path));
    // The entry itself goes, a link included (never what it points to); a link among the
    // directories on the way is never passed.
    const ContainerPaths::Outcome removed =
        ContainerPaths::removeBelow(workdir, entry.path, ContainerPaths::LinkAtEnd::Remove);
    if (removed.ok())
        return;
    const QByteArray path = workdirFilePath(workdir, entry.path);
    if (removed.status == ContainerPaths::Outcome::Failed && !path.isEmpty() && removed.path.startsWith(path + '/'))
        log(LogLevel::Error, QStringLiteral("Could not remove directory :") + escapeLogText(pathDisplayText(removed.path)));
    else
        log(LogLevel::Error, QStringLiteral("Could not remove file :") + shownPath + linkReason(removed));
}

void detailDialog::restoreEntry(const Entry &entry)
{
    const QString shownPath = escapeLogText(pathDisplayText(entry.path));
    const QByteArray path = workdirFilePath(workdir, entry.path);
    // Only regular files are written; a link in the repository is never recreated as a file
    // nor written through.
    const bool regularFile = entry.sourceMode == GIT_FILEMODE_BLOB || entry.sourceMode == GIT_FILEMODE_BLOB_EXECUTABLE;
    if (path.isEmpty() || !regularFile) {
        log(LogLevel::Error, QStringLiteral("Could not restore file: ") + shownPath);
        return;
    }
    const QByteArray relative = path.mid(workdir.size());
    const int slash = relative.lastIndexOf('/');
    const QByteArray parentRelative = slash < 0 ? QByteArray() : relative.left(slash);
    const QByteArray name = relative.mid(slash + 1);

    // The directories on the way are opened, or made, one by one without passing a link.
    ContainerPaths::Outcome opened;
    const int parentFd = ContainerPaths::openDirectoryBelow(workdir, parentRelative, true, &opened);
    if (parentFd < 0) {
        log(LogLevel::Error, QStringLiteral("Could not restore file: ") + shownPath + linkReason(opened));
        return;
    }

    git_blob *blob = nullptr;
    if (!pRepoContext || !pRepoContext->repo || git_blob_lookup(&blob, pRepoContext->repo, &entry.sourceBlob) != 0) {
        ::close(parentFd);
        log(LogLevel::Error, QStringLiteral("Could not restore file: ") + shownPath);
        return;
    }
    const GitBlobPtr blobHolder(blob);
    // The stored bytes, without any line-ending or other conversion.
    const char *content = static_cast<const char *>(git_blob_rawcontent(blob));
    const qint64 size = static_cast<qint64>(git_blob_rawsize(blob));

    // The new content goes into a file of its own next to the path and then takes the path's
    // place: whatever stood there, a link included, is replaced and never written through,
    // and a failed write leaves the old file as it was.
    const QString writeFailed = QStringLiteral("Could write file: ") + shownPath;
    const mode_t mode = entry.sourceMode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0755 : 0644;
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = QByteArrayLiteral(".vorbixmanager-restore-")
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::openat(parentFd, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        ::close(parentFd);
        log(LogLevel::Error, writeFailed);
        return;
    }
    bool written = FileIo::writeAll(fd, content, static_cast<size_t>(size)) && ::fchmod(fd, mode) == 0;
    written = ::close(fd) == 0 && written;
    // renameat replaces a file or a link at the path in one step.
    if (!written || ::renameat(parentFd, tempName.constData(), parentFd, name.constData()) != 0) {
        ::unlinkat(parentFd, tempName.constData(), 0);
        log(LogLevel::Error, writeFailed);
    }
    ::close(parentFd);
}
