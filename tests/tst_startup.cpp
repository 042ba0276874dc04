/*
 * Checks how the program finds its container at start-up, once from outside and once from inside.
 * One group of rows starts the real executable as a child process from a prepared directory and
 * judges it by traces on disk: the marker and data directory of a fixture container, and the
 * per-user cache file. The other groups call runWindowMode in the test process, where a repeating
 * timer looks for the visible window or dialog, records its state and closes it so that the call
 * can return. The user files must be isolated before the cache file path is used, and a second
 * timer bounds each in-process run.
 */
#include "ContainerFixture.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "Startup.h"
#include "TaskbarProgress.h"
#include "TestEnvironment.h"
#include "ui_mainwindow.h"
#include "ui_settingsdialog.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Resolves symbolic links so that two spellings of one directory compare equal. QFileInfo gives an
// empty string for a path that does not exist, so two missing paths would compare equal too.
QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

// The cache file as the started program sees it: the program runs without Qt's test mode, so
// its per-user cache location follows XDG_CACHE_HOME, which the test environment points into
// the temporary HOME.
QString cacheFilePath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + QStringLiteral("/vorbixmanager/vorbixmanager.cache");
}

// The directory is made first because QFile::open does not create missing parents. A failed
// QVERIFY returns from this helper only: the test function that called it runs on, already marked
// as failed.
void writeCacheFile(const QByteArray &content)
{
    QDir().mkpath(QFileInfo(cacheFilePath()).absolutePath());
    QFile file(cacheFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The main window that runWindowMode shows, once it is up.
MainWindow *shownMainWindow()
{
    // Visibility is required because a window object can exist before it is shown. Callers get
    // null until then and ask again on a later timer tick.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<MainWindow *>(widget))
            if (window->isVisible())
                return window;
    return nullptr;
}

// The settings dialog that start-up runs modally, once it is up.
SettingsDialog *shownSettingsDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<SettingsDialog *>(widget))
            if (dialog->isVisible())
                return dialog;
    return nullptr;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnvironment::isolateUserFiles();
        QVERIFY2(QFileInfo(TestEnvironment::programPath()).isExecutable(), "VM_PROGRAM names no program");
    }

    // Runs before each data row, so a cache file written by the "cached" row cannot lead a later
    // "outside" row to a container.
    void init() { QFile::remove(cacheFilePath()); }

    // The program started without arguments, as a process of its own.
    void programStart_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("windowShown"); // false: the settings dialog is shown instead
        QTest::newRow("inside a container") << "inside" << true;
        QTest::newRow("below a container") << "below" << true;
        QTest::newRow("outside, cache file names a container") << "cached" << true;
        QTest::newRow("outside, cache file names no container") << "stale cache" << false;
        QTest::newRow("outside, no cache file") << "outside" << false;
        QTest::newRow("plain git repository") << "plain" << false;
    }
    void programStart()
    {
        QFETCH(QString, layout);
        QFETCH(bool, windowShown);

        ContainerFixture container;
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        // The opening recreates the marker and empties the working files: both show that the
        // program opened this container.
        container.removePath(QStringLiteral(".git/devstamp"));
        container.writeFile(QStringLiteral(".vorbixmanager/data/old.bin"), "x");

        QString startDir = outside.path();
        if (layout == QLatin1String("inside"))
            startDir = container.path();
        if (layout == QLatin1String("below")) {
            startDir = container.filePath(QStringLiteral("tools/bin"));
            // The directory must exist before the start, since a child process cannot be started
            // in a missing working directory.
            QVERIFY(QDir().mkpath(startDir));
        }
        if (layout == QLatin1String("cached"))
            writeCacheFile(QFile::encodeName(container.path()));
        // The entry "gone" is never created, so the cache file holds a well-formed path that leads
        // nowhere.
        if (layout == QLatin1String("stale cache"))
            writeCacheFile(QFile::encodeName(outside.filePath(QStringLiteral("gone"))));
        if (layout == QLatin1String("plain")) {
            int code = 0;
            runProcess(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")}, startDir, &code);
            QCOMPARE(code, 0);
        }

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child gets the same temporary directory as this process, and the offscreen platform
        // lets it show windows without a display.
        environment.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(startDir);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(TestEnvironment::programPath(), QStringList());
        QVERIFY(program.waitForStarted(10000));

        if (windowShown) {
            // Polls for both traces together, for up to 30 seconds. On failure the macro returns
            // from the function, and the destructor of QProcess then kills the child.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(container.filePath(QStringLiteral(".git/devstamp"))).isFile()
                                         && !QFileInfo::exists(container.filePath(QStringLiteral(".vorbixmanager/data"))),
                                     30000);
            // What follows the opening is the window and its event loop: the program stays.
            QTest::qWait(1000);
            QCOMPARE(program.state(), QProcess::Running);
            // The polite request comes first; kill follows only if the program has not ended
            // within 10 seconds, so a hanging child cannot outlive its row.
            program.terminate();
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished(10000);
            }
            if (layout == QLatin1String("cached"))
                QVERIFY(QFileInfo::exists(cacheFilePath()));
        } else {
            // No container opens: the program waits in the settings dialog for the user (how
            // closing it ends the program is checked in this process, below).
            if (layout == QLatin1String("stale cache"))
                QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(cacheFilePath()), 30000);
            // Staying in the dialog leaves no trace to poll for, so a fixed second is given in
            // which a program that gave up would have ended.
            QTest::qWait(1000);
            QCOMPARE(program.state(), QProcess::Running);
            program.terminate();
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished(10000);
            }
            // Checked after the program has ended, when it can no longer write. The marker removed
            // above is still missing, so the fixture container was not opened, and no cache file
            // was left or newly made.
            QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral(".git/devstamp"))));
            QVERIFY(!QFileInfo::exists(cacheFilePath()));
        }
    }

    // In this process: the window comes up titled with the working directory and the event
    // loop's end is the result.
    void windowMode_data()
    {
        QTest::addColumn<bool>("quitForError");
        QTest::addColumn<int>("expectedResult");
        QTest::newRow("window closed") << false << 0;
        QTest::newRow("quit for an error") << true << 1;
    }
    void windowMode()
    {
        QFETCH(bool, quitForError);
        QFETCH(int, expectedResult);
        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture container;
        const QString below = container.filePath(QStringLiteral("tools"));
        QVERIFY(QDir().mkpath(below));
        QVERIFY(QDir::setCurrent(below));

        QString title, currentDir;
        bool sawWindow = false, tabsUsable = false, taskbarMade = false;
        QTimer inspect;
        inspect.setInterval(20);
        // runWindowMode blocks until its event loop ends, so the window can be inspected only from
        // a timer running inside that loop. The timer is stopped at the first sighting, so the
        // window is recorded and closed once.
        connect(&inspect, &QTimer::timeout, this, [&] {
            MainWindow *window = shownMainWindow();
            if (!window)
                return;
            inspect.stop();
            sawWindow = true;
            title = window->windowTitle();
            currentDir = QDir::currentPath();
            tabsUsable = window->ui->overviewTabWidget->isTabEnabled(1) && window->ui->verifyButton->isEnabled();
            taskbarMade = window->taskbarProgress && window->taskbarProgress->isVisible();
            if (quitForError)
                window->quitForError();
            else
                window->close();
        });
        inspect.start();
        QTimer bound;
        bound.setSingleShot(true);
        // A run that hangs ends after 30 seconds with 99, which neither row expects (they want 0
        // or 1).
        connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        bound.start(30000);

        const int result = runWindowMode();
        inspect.stop();
        bound.stop();

        QVERIFY(sawWindow);
        QCOMPARE(result, expectedResult);
        // The start was in "tools" below the container, yet title and working directory must both
        // be the container's root: start-up has moved up one level. The comparison with the
        // fixture's path is canonical because the temporary path may contain links.
        QCOMPARE(title, currentDir);
        QCOMPARE(canonical(title), canonical(container.path()));
        QVERIFY(tabsUsable);
        QVERIFY(taskbarMade);
    }

    // Without a container start-up shows the settings dialog, which tells why the current
    // directory did not open. Closed without a container, the program ends with 1 and the
    // window is never shown; a container created there opens in the window.
    void windowModeWithoutContainer_data()
    {
        QTest::addColumn<bool>("createInDialog");
        QTest::newRow("dialog closed") << false;
        QTest::newRow("container created in the dialog") << true;
    }
    void windowModeWithoutContainer()
    {
        QFETCH(bool, createInDialog);
        CurrentDirectory guard(QDir::currentPath());
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        QVERIFY(QDir::setCurrent(outside.path()));
        ContainerFixture created;

        QString containerLine;
        // Starts as true although the test demands false, so a run in which the dialog was never
        // inspected cannot pass; the empty containerLine fails in the same way.
        bool channelAreaEnabled = true, windowOpenWhileDialog = false;
        QString title;
        QTimer inspect;
        inspect.setInterval(20);
        connect(&inspect, &QTimer::timeout, this, [&] {
            if (SettingsDialog *dialog = shownSettingsDialog()) {
                // A dialog that is visible but still disabled or not yet modal is left for a later
                // tick.
                if (!dialog->isEnabled() || !dialog->isModal())
                    return;
                containerLine = dialog->ui->logLabelContainer->text();
                channelAreaEnabled = dialog->ui->groupBox->isEnabled();
                windowOpenWhileDialog = shownMainWindow() != nullptr;
                if (createInDialog) {
                    // Replaces the dialog's creation step: it reports the ready-made fixture
                    // container as the new directory and returns true. The hook must be set before
                    // the click, which runs the button's handlers before it returns.
                    dialog->createContainer = [&](QWidget *, QString *directory) {
                        *directory = created.path();
                        return true;
                    };
                    dialog->ui->createButton->click();
                }
                // Both rows reject the dialog, so what separates result 0 with a window from
                // result 1 without one is the container chosen above, not the way the dialog was
                // closed. The timer keeps running, because in the creation row it must still catch
                // the window.
                dialog->reject();
                return;
            }
            if (MainWindow *window = shownMainWindow()) {
                inspect.stop();
                title = window->windowTitle();
                window->close();
            }
        });
        inspect.start();
        QTimer bound;
        bound.setSingleShot(true);
        // A dialog still open after 30 seconds is closed first; then 99 is requested as the exit
        // code, which neither row expects.
        connect(&bound, &QTimer::timeout, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            QCoreApplication::exit(99);
        });
        bound.start(30000);

        const int result = runWindowMode();
        inspect.stop();
        bound.stop();

        // Only the beginning is compared, since the rest of the line varies with the temporary
        // directory.
        QVERIFY2(containerLine.startsWith(QLatin1String("ERROR: Could not find vorbix working dir ")), qPrintable(containerLine));
        QVERIFY(!channelAreaEnabled);
        QVERIFY(!windowOpenWhileDialog);
        if (createInDialog) {
            QCOMPARE(result, 0);
            QCOMPARE(canonical(title), canonical(created.path()));
        } else {
            QCOMPARE(result, 1);
            // The title is filled only when a tick finds the main window, so an empty one means
            // that no tick saw it.
            QVERIFY(title.isEmpty());
        }
        QVERIFY(!shownMainWindow());
    }
};

VM_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
