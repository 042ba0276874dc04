// The issue details: every entry of the last verification with its category and path; ticked
// entries are reset to the repository's state (new files and directories removed, changed and
// deleted files written again from the repository).
//
// The dialog copies what it needs of the status list when it is built, so nothing it does later
// depends on that list still being there. Every path is taken relative to the repository's
// working directory, never to the process's current directory, and nothing is written or
// removed through a symbolic link. Paths stay the bytes git gives (they need not be UTF-8):
// files are found by those bytes, and their text is only shown.
#pragma once

#include <git2.h>

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QVector>

class MainWindow;
class QCheckBox;
struct RepositoryContext;

namespace Ui {
class detailDialog;
}

class detailDialog : public QDialog
{
    Q_OBJECT
public:
    explicit detailDialog(MainWindow *mainWindow);
    ~detailDialog() override;

    // Appends one log line to the dialog's log view.
    void log(int level, const QString &text);
    // Whether a reset went to the working directory for at least one entry, whatever came of it.
    bool changedFiles() const { return resetAttempted; }

    RepositoryContext *pRepoContext;
    // One box per entry, entry i = row i = box i; empty without a status list.
    QVector<QCheckBox *> pCheckBoxes;
    Ui::detailDialog *ui;

private slots:
    void clearLog();
    void resetClicked();
    void selectAllClicked();
    void unselectAllClicked();

private:
    // One entry of the status list as it was when the dialog was built.
    struct Entry {
        unsigned int status = 0;
        QByteArray path;     // relative to the working directory; "/" at the end for a directory
        // The file the version HEAD names has at path (a mode of 0: it has none there), which
        // "reset to default" writes whatever the index holds: after a switch that stopped part
        // way, the index may still hold the previous version.
        git_oid sourceBlob{};
        quint16 sourceMode = 0;
    };

    void setAllChecked(bool checked);
    void removeEntry(const Entry &entry);
    void restoreEntry(const Entry &entry);

    QVector<Entry> entries;
    bool resetAttempted = false;
    bool versionKnown = false; // whether HEAD's tree could be read (Entry::sourceMode)
    QByteArray workdir; // the file-system name, ends in "/"
};
