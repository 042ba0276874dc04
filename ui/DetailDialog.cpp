#include "DetailDialog.h"

#include "CheckedConnection.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "MainWindow.h"
#include "RepositoryContext.h"
#include "WorkdirPath.h"
#include "ui_detaildialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>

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

// Creates the directory and its missing parents (file-system names as bytes).
void makeDirectories(const QByteArray &path)
{
    for (int slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0777);
    ::mkdir(path.constData(), 0777);
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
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

    entries.reserve(rows);
    pCheckBoxes.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        Entry entry;
        const git_status_entry *status = git_status_byindex(statusList, static_cast<size_t>(i));
        if (status) {
            entry.status = status->status;
            // The working directory's change when there is one, else the index's.
            const git_diff_delta *delta = status->index_to_workdir ? status->index_to_workdir : status->head_to_index;
            if (delta) {
                if (delta->old_file.path)
                    entry.path = QByteArray(delta->old_file.path);
                git_oid_cpy(&entry.sourceBlob, &delta->old_file.id);
                entry.sourceMode = delta->old_file.mode;
            }
        }
        entries.append(entry);

        ui->stateListTable->setCellWidget(i, 2, plainLabel(pathDisplayText(entry.path)));
        auto *box = new QCheckBox();
        pCheckBoxes.append(box);
        ui->stateListTable->setCellWidget(i, 0, box);
        ui->stateListTable->setCellWidget(i, 1, plainLabel(categoryText(entry.status)));
        if (statusCategory(entry.status) == StatusCategory::IndexOnly)
            box->setEnabled(false);
    }

    setWindowTitle(QStringLiteral("Issue Details"));
    QTableWidget *table = ui->stateListTable;
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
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
        if (entry.status & (GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_NEW))
            removeEntry(entry);
        else
            restoreEntry(entry);
    }
}

QByteArray detailDialog::safePath(const QByteArray &relative) const
{
    const QByteArray path = workdirFilePath(workdir, relative);
    if (path.isEmpty())
        return QByteArray();

    // Every directory on the way that exists must be a directory of its own, not a link that
    // leads somewhere else; the missing ones are created later as plain directories.
    for (int slash = path.indexOf('/', workdir.size()); slash >= 0; slash = path.indexOf('/', slash + 1)) {
        struct stat info;
        if (::lstat(path.left(slash).constData(), &info) != 0)
            break;
        if (S_ISLNK(info.st_mode))
            return QByteArray();
    }
    return path;
}

void detailDialog::removeEntry(const Entry &entry)
{
    const QString shownPath = escapeLogText(pathDisplayText(entry.path));
    const QByteArray path = safePath(entry.path);
    if (path.isEmpty()) {
        log(LogLevel::Error, QStringLiteral("Could not remove file :") + shownPath);
        return;
    }
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return; // nothing there
    if (S_ISLNK(info.st_mode)) {
        // The link itself goes, also a dangling one; what it points to stays.
        if (::unlink(path.constData()) != 0)
            log(LogLevel::Error, QStringLiteral("Could not remove file :") + shownPath);
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        ::chmod(path.constData(), (info.st_mode & 07777) | S_IWUSR);
        if (::unlink(path.constData()) != 0)
            log(LogLevel::Error, QStringLiteral("Could not remove file :") + shownPath);
        return;
    }
    QByteArray failedPath;
    if (!removeDirRecursive(path, &failedPath))
        log(LogLevel::Error,
            QStringLiteral("Could not remove directory :") + escapeLogText(pathDisplayText(failedPath)));
}

void detailDialog::restoreEntry(const Entry &entry)
{
    const QString shownPath = escapeLogText(pathDisplayText(entry.path));
    const QByteArray path = safePath(entry.path);
    // Only regular files are written; a link in the repository is never recreated as a file
    // nor written through.
    const bool regularFile = entry.sourceMode == GIT_FILEMODE_BLOB || entry.sourceMode == GIT_FILEMODE_BLOB_EXECUTABLE;
    if (path.isEmpty() || !regularFile) {
        log(LogLevel::Error, QStringLiteral("Could not restore file: ") + shownPath);
        return;
    }
    const QByteArray parent = path.left(path.lastIndexOf('/'));
    makeDirectories(parent);

    git_blob *blob = nullptr;
    if (!pRepoContext || !pRepoContext->repo || git_blob_lookup(&blob, pRepoContext->repo, &entry.sourceBlob) != 0) {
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
    QByteArray tempPath = parent + "/.vorbixmanager-restore-XXXXXX";
    const int fd = ::mkstemp(tempPath.data());
    if (fd < 0) {
        log(LogLevel::Error, writeFailed);
        return;
    }
    const mode_t mode = entry.sourceMode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0755 : 0644;
    bool written = writeAll(fd, content, size) && ::fchmod(fd, mode) == 0;
    written = ::close(fd) == 0 && written;
    // rename replaces a file or a link at the path in one step.
    if (!written || ::rename(tempPath.constData(), path.constData()) != 0) {
        ::unlink(tempPath.constData());
        log(LogLevel::Error, writeFailed);
    }
}
