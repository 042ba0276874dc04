// The program's one main window: owner of the open container, the worker thread with the worker,
// the item models of the two version tables, the settings object and the taskbar progress.
// The data the worker uses from its thread is inherited from WorkerHost.
//
// The class is spread over several files, one topic each: the frame (this header's
// MainWindow.cpp), the visual states and progress (MainWindowStates.cpp), the container opening
// (ContainerOpening.cpp), the about box (AboutBox.cpp), the first two tabs (MainWindowVersions.cpp),
// verification and repair (MainWindowRepair.cpp) and garbage collection (GarbageCollection.cpp).
#pragma once

#include "CreatePayLoad.h"
#include "WorkerHost.h"

#include <QByteArray>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QMessageBox;
class QShowEvent;
class QSortFilterProxyModel;
class QStandardItemModel;
class ColumnsWithinWidth;
class ShellScript;
class TaskbarButton;
class TaskbarProgress;
class Worker;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow, public WorkerHost
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Opens the container that the current directory belongs to and makes its working directory
    // the current directory. 0 on success; libgit2's negative code when no repository opens; -1
    // for every other failure. On failure *errorText gets the reason as plain text.
    int init(QString *errorText);
    // Brings the widgets up to date after an opening.
    void refresh();
    // The temporary folder (tempDir, inherited) and its "data" directory.
    bool createTempFolder();
    // On failure *failure (when given) names the entry that stayed and the system's reason.
    bool removeTempFolder(QString *failure = nullptr);

    // The progress bar's value. Called on the worker thread: it reads a copy that the GUI thread
    // keeps up to date whenever the bar changes, never the widget itself.
    int progressBarValue() const override;

    // A new settings object on "settings.ini" in the per-user application-data folder.
    static QSettings *createSettings();

    // Ends the application because it cannot go on; the main function then returns 1.
    void quitForError();
    bool quitForErrorRequested() const { return quitError; }

    // Runs a modal message box and returns its result. Every box of the window goes through
    // here, so a test can answer it by replacing runMessageBox.
    int execMessageBox(QMessageBox &box);
    std::function<int(QMessageBox &)> runMessageBox;

    Ui::MainWindow *ui;
    QThread workerThread;
    Worker *worker;
    bool repositoryOpen = false;
    std::unique_ptr<QSettings> settings;
    QStandardItemModel *remoteModel;
    QSortFilterProxyModel *remoteProxyModel;
    QStandardItemModel *versionModel;
    QSortFilterProxyModel *versionProxyModel;
    TaskbarButton *taskbarButton = nullptr;
    TaskbarProgress *taskbarProgress = nullptr;

signals:
    void doGetRemoteVersionList(QByteArray remoteName);
    void doVerify(void *pPayLoad);
    void doReset(void *pvMgr);
    void doSwitch(void *pvMgr, void *pTarget);
    void doCreateButtonClicked(CreatePayLoad);
    void doCheckPatchFile(QString inFileName);
    void doApplyPatch(QString patchFileName);
    void doFetch(QByteArray tagName);

public slots:
    void overviewCurrentChanged(int iIndex);
    void log(int Typ, QString Message);
    void setVisuState(int eState);
    void progressBarConfig(int min, int max);
    void progressBarSetText(QString progressText);
    void clearLog();
    void progressBarSetValue(int value);
    void doVerifyFinished();
    void initWinTaskBarStuff();

private slots:
    void aboutClicked();
    void resetUserConfigClicked();
    void remoteRefreshButtonClicked();
    void upDateVersionInfo(QString versionInfo);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyBusy();
    void applyIdle();
    // The four counters of tab 0 show "-": no verification of the open container counted yet.
    void showUnverifiedCounters();
    // The four counters as the open container's context holds them; "-" for one not counted.
    void showContextCounters();
    void refreshCurrentVersion();
    // Rebuilds the channel's version table from remoteVersionList; the caller holds remoteMutex.
    void rebuildRemoteVersionTable();

    std::atomic<int> shownProgressValue{0};
    bool quitError = false;

    // ---- Current version, version table, verification and repair, garbage collection ----
public:
    // Item data of the version table, on every item of a row: the version's index in revList
    // (not the row number, which sorting and filtering change) and whether it is installed.
    enum VersionTableRole : int { VersionIndexRole = Qt::UserRole + 2, VersionActualRole = Qt::UserRole + 3 };

    // Replaces the version list with a new one of the open repository; logs its error text
    // when it is not valid. Returns its validity.
    bool reloadRevList();
    // The first version at or after startIndex whose tag peels to a tree with this id; -1
    // without a valid list or without a match.
    int findRevByTree(const git_oid *treeId, unsigned int startIndex) const;
    // The user configuration directory of the open container; empty when none is open.
    QString configDir() const;

    // Runs garbage collection; a child of the window.
    QProcess *gitProcess;
    // The interpreter that runs the garbage-collection script.
    QString gcInterpreter;

public slots:
    void checkCaseSensitiveVorbixsToggled(bool isToggled);
    void checkCaseSensitiveVersionToggled(bool isToggled);

private slots:
    void gitProcessStateChanged(QProcess::ProcessState state);
    void gitProcessError(QProcess::ProcessError error);
    void gitProcessReadyReadStandardError();
    void gitProcessReadyReadStandardOutput();
    void verifyClicked(bool bClear = true);
    int resetUserConfig(bool bAsk = true);
    void resetFinished();
    void gcClicked();
    void detailClicked();
    void factoryResetClicked();
    void versionTableItemSelectionChanged();
    void deleteButtonClicked();
    void switchButtonClicked();

private:
    // Clears the log, then fills the version table (fillVersionTable).
    void rebuildVersionTable();
    // Builds a new version list and the version table from it; the log is kept.
    void fillVersionTable();
    // After a switch that failed: when the branch names another version than the window showed
    // (the switch stopped after moving it), nothing counted for the old version is offered any
    // more and the version list and table are rebuilt for the version HEAD names now. A switch
    // that stopped before the branch moved leaves everything as it was.
    void settleAfterFailedSwitch();
    // The version of the table's current row as an index into revList; -1 when there is none.
    int chosenVersionIndex() const;
    void logGitProcessOutput(QProcess::ProcessChannel channel, int level);
    void reopenAfterGarbageCollection();

    // Keeps the version table's columns within its width; a child of the table.
    ColumnsWithinWidth *versionColumns = nullptr;
    std::unique_ptr<ShellScript> gcScript;
    QByteArray gcWorkdir; // the working directory the repository is reopened from
    bool gcRunning = false;

    // ---- Channels tab and settings dialog (MainWindowChannels.cpp) ----
public:
    // Item data of the channel's version table.
    enum RemoteVersionRole { RemoteInstalledRole = Qt::UserRole, RemoteRefNameRole = Qt::UserRole + 1 };

    // Refills remoteCombobox and channelList from the credential store and selects the channel
    // last used; lists nothing itself (entering the channels tab lists the selection next).
    void refreshRemoteComboBox();

    // The settings dialog's channel checks: the worker answers them in the order they were sent,
    // and the window counts the answers before any dialog sees them, so a dialog tells the
    // answer to its own check from a late answer to the check of a dialog closed before.
    quint64 channelChecksSent = 0;
    quint64 channelChecksAnswered = 0;

private slots:
    void remoteComboBoxActivated();
    void fetchButtonClicked();
    void fetchCancleButtonClicked();
    void settingsClicked();
    void channelCheckAnswered();

private:
    // What follows the settings dialog: the window brought up to date for the container.
    void refreshAfterSettings();
    // The settings dialog ended while a channel check still ran: the window is busy until the
    // answer, then refreshes.
    bool settingsClosedDuringCheck = false;

    // ---- Update-package tabs: applying a package (tab 2), writing one (tab 3) (MainWindowPackages.cpp) ----
public:
    // The file choosers of the two browse buttons: arguments caption, start directory and filter;
    // the chosen path, empty when cancelled. Unset, QFileDialog's save and open choosers on the
    // window are used; tests set them.
    using FileChooser =
        std::function<QString(const QString &caption, const QString &directory, const QString &filter)>;
    FileChooser chooseSaveFile;
    FileChooser chooseOpenFile;

private slots:
    void createUpdateComboBoxCurrentIndexChanged(int iIndex);
    void browseOutputClicked();
    void createButtonClicked();
    void browseInputClicked();
    void inPatchFileEditingFinished(QString sText);
    void applyButtonClicked();

private:
    // Entering tab 2: forgets the last check and checks the chosen package again.
    void refreshInstallTab();
    // Entering tab 3: fills both version boxes from a new version list.
    void refreshCreateTab();
    // Whether a package may be written under completed, the name given with the package
    // extension added: yes unless the extension was added and names an existing file that the
    // user chooses not to replace.
    bool completedNameMayBeWritten(const QString &given, const QString &completed);
};

