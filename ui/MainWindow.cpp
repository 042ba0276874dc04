#include "MainWindow.h"

#include "CheckedConnection.h"
#include "LogLine.h"
#include "RepositoryContext.h"
#include "ReservedRoom.h"
#include "ShellScript.h"
#include "TaskbarProgress.h"
#include "TextFit.h"
#include "Worker.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QMutexLocker>
#include <QScrollBar>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStandardPaths>

// The compiled-in icon lives in a static library; registering it here keeps the linker from
// dropping it and makes it available before the form loads the window icon.
static void registerIconResource()
{
    Q_INIT_RESOURCE(icons);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      remoteModel(new QStandardItemModel(this)),
      remoteProxyModel(new QSortFilterProxyModel(this)),
      versionModel(new QStandardItemModel(this)),
      versionProxyModel(new QSortFilterProxyModel(this))
{
    registerIconResource();
    ui->setupUi(this);

    repositoryOpen = false;
    fetchRemote = nullptr;
    qRegisterMetaType<CreatePayLoad>("CreatePayLoad");

    worker = new Worker(this);

    ui->fetchCancleButton->hide();
    ui->inPatchFileLineEdit->setReadOnly(true);

    // Requests to the worker; queued once the worker lives in its thread.
    connectChecked(this, SIGNAL(doVerify(void *)), worker, SLOT(doVerify(void *)));
    connectChecked(this, SIGNAL(doReset(void *)), worker, SLOT(doReset(void *)));
    connectChecked(this, SIGNAL(doSwitch(void *, void *)), worker, SLOT(doSwitch(void *, void *)));
    connectChecked(this, SIGNAL(doCreateButtonClicked(CreatePayLoad)), worker,
                   SLOT(doCreateButtonClicked(CreatePayLoad)));
    connectChecked(this, SIGNAL(doCheckPatchFile(QString)), worker, SLOT(doCheckPatchFile(QString)));
    connectChecked(this, SIGNAL(doApplyPatch(QString)), worker, SLOT(doApplyPatch(QString)));
    connectChecked(this, SIGNAL(doFetch(QByteArray)), worker, SLOT(doFetch(QByteArray)));
    connectChecked(this, SIGNAL(doGetRemoteVersionList(QByteArray)), worker, SLOT(doGetRemoteVersionList(QByteArray)));

    remoteProxyModel->setDynamicSortFilter(true);
    remoteProxyModel->setSourceModel(remoteModel);
    remoteProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    ui->remoteVersionTableView->setModel(remoteProxyModel);
    connectChecked(ui->lineEditFilter, SIGNAL(textChanged(QString)), remoteProxyModel,
                   SLOT(setFilterFixedString(QString)));

    versionProxyModel->setDynamicSortFilter(true);
    versionProxyModel->setSourceModel(versionModel);
    versionProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    ui->versionTableView->setModel(versionProxyModel);
    connectChecked(ui->lineEditFilterCurrentVersion, SIGNAL(textChanged(QString)), versionProxyModel,
                   SLOT(setFilterFixedString(QString)));

    // Answers of the worker.
    connectChecked(worker, SIGNAL(log(int, QString)), this, SLOT(log(int, QString)));
    connectChecked(worker, SIGNAL(setVisuState(int)), this, SLOT(setVisuState(int)));
    connectChecked(worker, SIGNAL(progressBarSetValue(int)), this, SLOT(progressBarSetValue(int)));
    connectChecked(worker, SIGNAL(progressBarSetText(QString)), this, SLOT(progressBarSetText(QString)));
    connectChecked(worker, SIGNAL(progressBarConfig(int, int)), this, SLOT(progressBarConfig(int, int)));
    connectChecked(worker, SIGNAL(doVerifyFinished()), this, SLOT(doVerifyFinished()));
    connectChecked(worker, SIGNAL(overviewCurrentChanged(int)), this, SLOT(overviewCurrentChanged(int)));
    connectChecked(worker, SIGNAL(upDateVersionInfo(QString)), this, SLOT(upDateVersionInfo(QString)));

    // The worker goes with its thread: when the thread's loop has ended it is deleted there,
    // and with it every request still queued for it.
    worker->moveToThread(&workerThread);
    connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    workerThread.start(QThread::InheritPriority);

    connectChecked(ui->actionAbout, SIGNAL(triggered()), this, SLOT(aboutClicked()));

    // Channels tab and settings dialog. The count of channel-check answers is connected here,
    // before any settings dialog connects to the same answer, so it is counted first.
    connectChecked(ui->fetchCancleButton, SIGNAL(clicked()), this, SLOT(fetchCancleButtonClicked()));
    connectChecked(ui->settingsButton, SIGNAL(clicked()), this, SLOT(settingsClicked()));
    connectChecked(ui->remoteRefreshButton, SIGNAL(clicked()), this, SLOT(remoteRefreshButtonClicked()));
    connectChecked(ui->fetchButton, SIGNAL(clicked()), this, SLOT(fetchButtonClicked()));
    connectChecked(worker, SIGNAL(doVerifyChannelAndCredentialsDone(bool, QString)), this, SLOT(channelCheckAnswered()));

    ui->detailButton->setEnabled(false);

    revList = nullptr;
    ui->closeButton->hide();
    ui->markasDefaultButton->hide();

    ui->versionTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->versionTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->versionTableView->horizontalHeader()->setStretchLastSection(true);
    // The marker column keeps its width; name, hash and description share the rest.
    versionColumns = new ColumnsWithinWidth(ui->versionTableView, {0});

    remoteModel->setHorizontalHeaderLabels({tr("Name")});
    ui->remoteVersionTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->remoteVersionTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->remoteVersionTableView->horizontalHeader()->setStretchLastSection(true);

    ui->progressBar->hide();
    ui->stateLabel->hide();
    // A label that never had a text (or was cleared) asks for another height than one that had
    // any, empty or not: the progress label has one from the start, so its height never changes.
    ui->progressLabel->setText(QStringLiteral(" "));
    ui->progressLabel->setText(QString());
    // The window's smallest height has room for the progress widgets and the cancel button, so
    // showing them never makes the window grow; while they are hidden the log view has it.
    new ReservedRoom(this, ui->verticalLayout_3,
                     {ui->progressLabel, ui->progressBar, ui->fetchCancleButton});

    repoContext = RepositoryContext();

    ui->versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui->versionTableView->sortByColumn(1, Qt::AscendingOrder);

    // The copy of the bar's value that the worker thread reads (progressBarValue).
    connect(ui->progressBar, &QProgressBar::valueChanged, this,
            [this](int value) { shownProgressValue.store(value); });
    progressBarConfig(0, 1);

    settings.reset(createSettings());

    // Current version, version table, verification and repair, garbage collection.
    gitProcess = new QProcess(this);
    gcInterpreter = ShellScript::interpreter();
    connectChecked(ui->checkCaseSensitiveVorbixs, SIGNAL(toggled(bool)), this, SLOT(checkCaseSensitiveVorbixsToggled(bool)));
    connectChecked(ui->checkCaseSensitiveVersion, SIGNAL(toggled(bool)), this, SLOT(checkCaseSensitiveVersionToggled(bool)));
    connectChecked(ui->verifyButton, SIGNAL(clicked()), this, SLOT(verifyClicked()));
    connectChecked(gitProcess, SIGNAL(stateChanged(QProcess::ProcessState)), this,
                   SLOT(gitProcessStateChanged(QProcess::ProcessState)));
    connectChecked(gitProcess, SIGNAL(errorOccurred(QProcess::ProcessError)), this,
                   SLOT(gitProcessError(QProcess::ProcessError)));
    connectChecked(gitProcess, SIGNAL(readyReadStandardError()), this, SLOT(gitProcessReadyReadStandardError()));
    connectChecked(gitProcess, SIGNAL(readyReadStandardOutput()), this, SLOT(gitProcessReadyReadStandardOutput()));
    connectChecked(ui->detailButton, SIGNAL(clicked()), this, SLOT(detailClicked()));
    connectChecked(ui->factoryResetButton, SIGNAL(clicked()), this, SLOT(factoryResetClicked()));
    connectChecked(ui->overviewTabWidget, SIGNAL(currentChanged(int)), this, SLOT(overviewCurrentChanged(int)));
    connectChecked(ui->versionTableView->selectionModel(), SIGNAL(selectionChanged(QItemSelection, QItemSelection)),
                   this, SLOT(versionTableItemSelectionChanged()));
    connectChecked(ui->switchButton, SIGNAL(clicked()), this, SLOT(switchButtonClicked()));
    connectChecked(ui->deleteButton, SIGNAL(clicked()), this, SLOT(deleteButtonClicked()));
    connectChecked(ui->resetUserConfigButton, SIGNAL(clicked()), this, SLOT(resetUserConfigClicked()));
    connectChecked(ui->gcButton, SIGNAL(clicked()), this, SLOT(gcClicked()));

    // Update-package tabs.
    connectChecked(ui->fromComboBox, SIGNAL(currentIndexChanged(int)), this,
                   SLOT(createUpdateComboBoxCurrentIndexChanged(int)));
    connectChecked(ui->toComboBox, SIGNAL(currentIndexChanged(int)), this,
                   SLOT(createUpdateComboBoxCurrentIndexChanged(int)));
    connectChecked(ui->browseOutputButton, SIGNAL(clicked()), this, SLOT(browseOutputClicked()));
    connectChecked(ui->createButton, SIGNAL(clicked()), this, SLOT(createButtonClicked()));
    connectChecked(ui->browseInputButton, SIGNAL(clicked()), this, SLOT(browseInputClicked()));
    connectChecked(ui->inPatchFileLineEdit, SIGNAL(textChanged(QString)), this, SLOT(inPatchFileEditingFinished(QString)));
    connectChecked(ui->applyButton, SIGNAL(clicked()), this, SLOT(applyButtonClicked()));
}

MainWindow::~MainWindow()
{
    // A running garbage collection must not reach a window that is being destroyed: its
    // process is cut off first, then its interpreter is stopped (a git it started finishes on
    // its own).
    QObject::disconnect(gitProcess, nullptr, this, nullptr);
    if (gitProcess->state() != QProcess::NotRunning) {
        gitProcess->kill();
        gitProcess->waitForFinished(5000);
    }

    // A request the worker is running is finished; the queued ones are never run, as the worker
    // is deleted with them when its thread ends. The interruption request only tells a running
    // request that the program is ending.
    workerThread.requestInterruption();
    workerThread.exit(0);
    workerThread.wait();

    releaseRepositoryObjects();
    closeContainer(&repoContext);
    delete ui;
}

QSettings *MainWindow::createSettings()
{
    const QDir directory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    directory.mkpath(QStringLiteral("."));
    return new QSettings(directory.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
}

void MainWindow::log(int Typ, QString Message)
{
    const QString line = formatLogLine(Typ, Message, true);
    QMutexLocker lock(&remoteMutex);
    ui->logTextEdit->append(line);
    // The newest line is the one to read: the view follows it, wherever it was scrolled to.
    QScrollBar *scrollBar = ui->logTextEdit->verticalScrollBar();
    scrollBar->setValue(scrollBar->maximum());
}

void MainWindow::clearLog() { ui->logTextEdit->clear(); }

int MainWindow::execMessageBox(QMessageBox &box) { return runMessageBox ? runMessageBox(box) : box.exec(); }

void MainWindow::quitForError()
{
    quitError = true;
    QCoreApplication::exit(1);
}

void MainWindow::showEvent(QShowEvent *event)
{
    if (taskbarButton)
        taskbarButton->setWindow(windowHandle());
    QMainWindow::showEvent(event);
    event->accept();
}
