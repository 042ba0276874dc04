/*
 * Drives the main window through its own buttons and checks verification, factory reset, removal
 * of the user configuration and the details dialog against temporary containers on disk.
 * OpenWindow makes the container the current directory, opens it and answers question boxes with a
 * preset button. Verification and factory reset finish on a worker thread, so the tests wait until
 * the tabs are enabled again and the log shows the result before they compare labels, counts and
 * files. The current directory belongs to the whole process, so tests that change it first create
 * a CurrentDirGuard.
 */
#include "ContainerFixture.h"
#include "DetailDialog.h"
#include "LogLevel.h"
#include "MainWindow.h"
#include "OrdinaryUser.h"
#include "TestEnvironment.h"
#include "VisuState.h"
#include "ui_detaildialog.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

// Remembers the directory at construction, so it must exist before the first setCurrent. Declared
// first in a test, it is destroyed last, also when a failed check returns early.
struct CurrentDirGuard {
    QString saved = QDir::currentPath();
    ~CurrentDirGuard() { QDir::setCurrent(saved); }
};

// A window with its real worker thread on an open container. Question boxes are answered with
// `answer` and recorded.
struct OpenWindow {
    MainWindow window;
    QStringList questions;
    // Read anew for each box, so a test can set it after the window has been opened. The default
    // declines.
    int answer = QMessageBox::No;

    OpenWindow()
    {
        // Replaces running the box, which would otherwise block the test waiting for a user. The
        // lambda keeps `this`, so the object has to stay where it was created.
        window.runMessageBox = [this](QMessageBox &box) {
            questions << box.windowTitle() + QLatin1Char('|') + box.text();
            return answer;
        };
    }
    // Delegates to the default constructor so that the replacement for question boxes is in place
    // before init runs.
    explicit OpenWindow(const ContainerFixture &container) : OpenWindow()
    {
        // init is given no path; the container is found through the current directory, so this has
        // to come first.
        QDir::setCurrent(container.path());
        QString error;
        if (window.init(&error) != 0)
            qFatal("cannot open the container: %s", qPrintable(error));
    }
    QString log() const { return window.ui->logTextEdit->toPlainText(); }
    bool tabsEnabled() const { return window.ui->overviewTabWidget->isEnabled(); }
    // Same order as counts(): new, modified, removed, index. The labels and the numbers behind
    // them can be compared side by side.
    QStringList counters() const
    {
        const Ui::MainWindow *ui = window.ui;
        return {ui->newFileLabel->text(), ui->modFileLabel->text(), ui->removedFileLabel->text(),
                ui->indexFileLabel->text()};
    }
    QList<int> counts() const
    {
        const RepositoryContext &ctx = window.repoContext;
        return {ctx.newCount, ctx.modifiedCount, ctx.deletedCount, ctx.indexCount};
    }
    // Clicks Verify and waits until the worker's answer has been counted.
    bool verify()
    {
        // click() returns before the worker's answer can be handled, as that needs the event loop;
        // this is why the busy state can be seen below.
        window.ui->verifyButton->click();
        // Busy from the click on, before the worker has answered.
        if (tabsEnabled() || !window.ui->newFileLabel->text().startsWith(QLatin1Char('-')))
            return false;
        // Waiting runs the event loop that delivers the answer. The enabled tabs show that this
        // run is over; the log line alone could come from an earlier one. After 20 seconds it
        // gives up and returns false.
        return QTest::qWaitFor([this] { return tabsEnabled() && log().contains(QStringLiteral("Verification DONE")); },
                               20000);
    }
};

// A container whose first version holds five files.
void commitFiveFiles(ContainerFixture &container)
{
    // Each file holds its own name and a newline, which the factory reset test relies on when it
    // checks restored content.
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        container.writeFile(QString::fromLatin1(name), QByteArray(name) + "\n");
    container.commitVersion(QStringLiteral("v1"));
}

} // namespace

class TestRepair : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_tmp;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_tmp.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vm-repairtmp-XXXXXX")));
        QVERIFY(m_tmp->isValid());
        // Set after m_tmp is created: from here on QDir::tempPath() points into it, so temporary
        // folders made by later tests are removed together with it.
        qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    }

    // Each category counted by the one rule; the program's own files and the user
    // configuration are not differences.
    void countsEveryCategory()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        commitFiveFiles(container);
        container.writeFile(QStringLiteral("new1.txt"), "new");
        container.writeFile(QStringLiteral("newdir/x.txt"), "new dir, one entry");
        container.writeFile(QStringLiteral("a.txt"), "changed");
        container.writeFile(QStringLiteral("staged-new.txt"), "staged");
        container.git({QStringLiteral("add"), QStringLiteral("staged-new.txt")});
        container.writeFile(QStringLiteral("staged-new.txt"), "staged, then changed"); // index and workdir bits
        container.removePath(QStringLiteral("b.txt"));
        container.writeFile(QStringLiteral("c.txt"), "staged only");
        container.git({QStringLiteral("add"), QStringLiteral("c.txt")});
        container.writeFile(QStringLiteral("config/user.ini"), "user");
        container.writeFile(QStringLiteral(".vorbixmanager/data/tmp.bin"), "tmp");

        OpenWindow open(container);
        QVERIFY(open.verify());
        // New: new1.txt and newdir. Modified: a.txt and staged-new.txt, whose change on disk
        // outweighs its staged state. Removed: b.txt. Index: c.txt, which is staged and not
        // touched again. The two files under config and .vorbixmanager appear in no count.
        QCOMPARE(open.counts(), QList<int>({2, 2, 1, 1}));
        QCOMPARE(open.counters(), QStringList({"2", "2", "1", "1"}));
        QVERIFY(open.window.ui->detailButton->isEnabled());
        QVERIFY(open.window.ui->verifyButton->isEnabled());
        // isHidden() reads the bar's own flag; isVisible() would also be false merely because the
        // window is not shown.
        QVERIFY(open.window.ui->progressBar->isHidden());
        QVERIFY(open.log().contains(QStringLiteral("WARN - ")));
        QVERIFY(open.log().contains(QStringLiteral("Verification DONE Issues found")));
    }

    void cleanWorkingDirectory()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        commitFiveFiles(container);
        OpenWindow open(container);
        // Switched on by hand, so that finding it off afterwards proves the verification did it.
        open.window.ui->detailButton->setEnabled(true);
        QVERIFY(open.verify());
        QCOMPARE(open.counts(), QList<int>({0, 0, 0, 0}));
        QCOMPARE(open.counters(), QStringList({"0", "0", "0", "0"}));
        QVERIFY(!open.window.ui->detailButton->isEnabled());
        QVERIFY(open.log().contains(QStringLiteral("INFO - ")));
        QVERIFY(open.log().contains(QStringLiteral("Verification DONE installation VALID")));
    }

    // The details list at most 30 entries; the counts are shown either way.
    void detailsCutOff_data()
    {
        QTest::addColumn<int>("newFiles");
        QTest::newRow("30 entries") << 30;
        QTest::newRow("31 entries") << 31;
    }
    void detailsCutOff()
    {
        QFETCH(int, newFiles);
        CurrentDirGuard guard;
        ContainerFixture container;
        // The files lie side by side at the top, because a new folder would count as one entry
        // however many files it held.
        for (int i = 0; i < newFiles; ++i)
            container.writeFile(QStringLiteral("new%1.txt").arg(i), "x");
        OpenWindow open(container);
        QVERIFY(open.verify());
        QCOMPARE(open.counts(), QList<int>({newFiles, 0, 0, 0}));
        QCOMPARE(open.window.ui->newFileLabel->text(), QString::number(newFiles));
        // The limit is inclusive: 30 entries leave the button on, 31 switch it off, while the
        // count is right in both cases.
        QCOMPARE(open.window.ui->detailButton->isEnabled(), newFiles <= 30);
    }

    // Without a status list the counters stay uncounted and the window is usable again.
    void verificationWithoutRepository()
    {
        MainWindow window;
        window.ui->verifyButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.ui->overviewTabWidget->isEnabled(), 20000);
        // -1 means not counted and is shown as "-"; a 0 would claim that no differences were
        // found.
        QCOMPARE(window.repoContext.newCount, -1);
        QCOMPARE(window.repoContext.indexCount, -1);
        QCOMPARE(window.ui->newFileLabel->text(), QStringLiteral("-"));
        QVERIFY(window.ui->progressBar->isHidden());
        QVERIFY(!window.ui->logTextEdit->toPlainText().contains(QStringLiteral("Verification DONE")));
    }

    // "Reset Workingdir": the worker resets, the user is asked about the configuration, then a
    // new verification runs below the reset's lines.
    void factoryReset_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("configuration removed") << static_cast<int>(QMessageBox::Yes);
        QTest::newRow("configuration kept") << static_cast<int>(QMessageBox::No);
    }
    void factoryReset()
    {
        QFETCH(int, answer);
        CurrentDirGuard guard;
        ContainerFixture container;
        commitFiveFiles(container);
        container.writeFile(QStringLiteral("a.txt"), "changed");
        container.removePath(QStringLiteral("b.txt"));
        container.writeFile(QStringLiteral("stray.txt"), "new");
        container.writeFile(QStringLiteral("config/user.ini"), "user");

        OpenWindow open(container);
        // Must be set before the click, since the question comes up while the test is already
        // waiting.
        open.answer = answer;
        open.window.ui->factoryResetButton->click();
        QVERIFY(!open.tabsEnabled());
        // The second condition bridges the gap between the two stages: "Verification DONE" is
        // logged only by the verification that follows the reset.
        QTRY_VERIFY_WITH_TIMEOUT(open.tabsEnabled() && open.log().contains(QStringLiteral("Verification DONE")), 20000);

        QCOMPARE(open.questions,
                 QStringList({QStringLiteral("Reset Userconfig|Reset Userconfig (press \"yes\" if you are not sure)?")}));
        QCOMPARE(container.readFile(QStringLiteral("a.txt")), QByteArray("a.txt\n"));
        QCOMPARE(container.readFile(QStringLiteral("b.txt")), QByteArray("b.txt\n"));
        QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("stray.txt"))));
        // Both stray.txt and config/user.ini are unknown to git, yet only the second depends on
        // the answer.
        const bool removed = answer == QMessageBox::Yes;
        QCOMPARE(QFileInfo::exists(container.filePath(QStringLiteral("config/user.ini"))), !removed);

        const QString log = open.log();
        const int resetLine = log.indexOf(QStringLiteral("Reset Reset ..."));
        const int verifyLine = log.indexOf(QStringLiteral("Verification DONE installation VALID"));
        QVERIFY2(resetLine >= 0 && verifyLine > resetLine, qPrintable(log));
        QCOMPARE(log.contains(QStringLiteral("Userconfig reset ")), removed);
        if (removed)
            QVERIFY(log.indexOf(QStringLiteral("Userconfig reset ")) < verifyLine);
        // Zero even when the configuration was kept, because it does not count as a difference.
        QCOMPARE(open.counts(), QList<int>({0, 0, 0, 0}));
    }

    // "Reset Userconfig" removes the open container's "config" and nothing else.
    void resetUserConfig_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("answer");
        // The slot's return value: 0 when no configuration is left, also if there was none; -2
        // when the user declines; -1 when it fails. Without an open repository it fails before
        // asking.
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("asked");

        const int yes = QMessageBox::Yes;
        QTest::newRow("removed") << "plain" << yes << 0 << true;
        QTest::newRow("not confirmed") << "plain" << static_cast<int>(QMessageBox::No) << -2 << true;
        QTest::newRow("no configuration yet") << "missing" << yes << 0 << true;
        QTest::newRow("configuration is a link out") << "link" << yes << 0 << true;
        QTest::newRow("link out inside the configuration") << "inner link" << yes << 0 << true;
        QTest::newRow("locked entry") << "locked" << yes << -1 << true;
        QTest::newRow("no repository open") << "closed" << yes << -1 << false;
    }
    void resetUserConfig()
    {
        QFETCH(QString, layout);
        QFETCH(int, answer);
        QFETCH(int, result);
        QFETCH(bool, asked);
        // Root can remove every entry: the locked one is made and met as an ordinary user.
        if (layout == QLatin1String("locked"))
            RUN_AS_ORDINARY_USER();

        CurrentDirGuard guard;
        ContainerFixture container;
        // `outside` is where the links lead and `decoy` becomes the current directory. Neither may
        // lose a file, whatever the layout.
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        QTemporaryDir decoy(QDir::tempPath() + QStringLiteral("/vm-decoy-XXXXXX"));
        QVERIFY(QDir().mkpath(decoy.filePath(QStringLiteral("config"))));
        QFile decoyFile(decoy.filePath(QStringLiteral("config/decoy.ini")));
        QVERIFY(decoyFile.open(QIODevice::WriteOnly));
        decoyFile.close();
        QFile outsideFile(outside.filePath(QStringLiteral("precious.ini")));
        QVERIFY(outsideFile.open(QIODevice::WriteOnly));
        outsideFile.close();

        if (layout == QLatin1String("plain") || layout == QLatin1String("locked"))
            container.writeFile(QStringLiteral("config/sub/user.ini"), "user");
        if (layout == QLatin1String("link"))
            container.makeLink(QStringLiteral("config"), outside.path());
        if (layout == QLatin1String("inner link")) {
            container.writeFile(QStringLiteral("config/user.ini"), "user");
            container.makeLink(QStringLiteral("config/sub"), outside.path());
        }
        const QStringList outsideBefore = directorySnapshot(outside.path());
        // The inner file has to be written before the folder loses all its permissions. The name
        // starts with "zz" so that it sorts behind "sub", which is expected to be gone by the time
        // removal stops here.
        if (layout == QLatin1String("locked")) {
            container.writeFile(QStringLiteral("config/zz-locked/inner.ini"), "x");
            QVERIFY(QFile::setPermissions(container.filePath(QStringLiteral("config/zz-locked")), QFileDevice::Permissions()));
        }

        std::unique_ptr<OpenWindow> open(layout == QLatin1String("closed") ? new OpenWindow : new OpenWindow(container));
        open->answer = answer;
        // The current directory is somewhere else; it has a "config" of its own.
        QVERIFY(QDir::setCurrent(decoy.path()));

        // A value that is not among the expected results, so a call that returned nothing would be
        // noticed.
        int returned = 1000;
        // The slot is called by name. Window and test share a thread, so the call is direct and
        // the return value is there at once.
        QVERIFY(QMetaObject::invokeMethod(&open->window, "resetUserConfig", Q_RETURN_ARG(int, returned), Q_ARG(bool, true)));
        QCOMPARE(returned, result);
        QCOMPARE(open->questions.size(), asked ? 1 : 0);

        // The button repeats the action with an empty log. Where the first call removed the
        // configuration, this one finds none and must still report success; a refusal or a locked
        // entry repeats itself.
        open->window.clearLog();
        open->window.ui->resetUserConfigButton->click();
        const QString log = open->log();
        QCOMPARE(log.contains(QStringLiteral("Userconfig reset ")), result == 0);

        QVERIFY(QFileInfo::exists(decoy.filePath(QStringLiteral("config/decoy.ini"))));
        QCOMPARE(directorySnapshot(outside.path()), outsideBefore);
        if (layout == QLatin1String("closed"))
            QVERIFY(log.contains(QStringLiteral("Repository no open")));
        if (layout == QLatin1String("locked")) {
            const QString locked = container.filePath(QStringLiteral("config/zz-locked"));
            // Permissions are given back so that the container can be deleted at the end of the
            // test.
            QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QVERIFY2(log.contains(QStringLiteral("Could not remove file (")) && log.contains(QStringLiteral(") access denied"))
                         && log.contains(QStringLiteral("zz-locked")),
                     qPrintable(log));
            // What went before the locked entry stays removed.
            QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("config/sub"))));
        }
        // exists() follows links and the link's target is still there, so a link left behind at
        // "config" would be noticed.
        if (result == 0)
            QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("config"))));
        if (result == -2)
            QVERIFY(QFileInfo::exists(container.filePath(QStringLiteral("config/sub/user.ini"))));
    }

    // The details dialog opens on the last verification; afterwards the button is off until
    // the next one.
    void detailsDialogOpensOnTheList()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        commitFiveFiles(container);
        container.writeFile(QStringLiteral("a.txt"), "changed");
        container.writeFile(QStringLiteral("new.txt"), "new");
        OpenWindow open(container);
        QVERIFY(open.verify());
        QVERIFY(open.window.ui->detailButton->isEnabled());

        int rows = -1;
        QString title;
        bool seen = false;
        // A std::function and not a plain lambda, because it passes itself to the timer again. It
        // holds the locals by reference, which works as click() does not return while the dialog
        // is open.
        std::function<void()> closeDialog = [&] {
            auto *dialog = qobject_cast<detailDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                // The dialog may not be up yet; look again in 10 ms.
                QTimer::singleShot(10, closeDialog);
                return;
            }
            seen = true;
            // Copied while the dialog still exists; the comparisons follow after it has closed.
            rows = dialog->ui->stateListTable->rowCount();
            title = dialog->windowTitle();
            QCOMPARE(dialog->parentWidget(), &open.window);
            dialog->reject();
        };
        // Has to be scheduled before the click, which blocks in the dialog's own event loop; the
        // timer fires inside that loop and closes the dialog.
        QTimer::singleShot(0, closeDialog);
        open.window.ui->detailButton->click();
        QVERIFY(seen);
        // One row each for a.txt and new.txt.
        QCOMPARE(rows, 2);
        QCOMPARE(title, QStringLiteral("Issue Details"));
        QVERIFY(!open.window.ui->detailButton->isEnabled());
    }

    // Without an open repository the button tries to open one and shows no dialog.
    void detailsWithoutRepository()
    {
        CurrentDirGuard guard;
        QTemporaryDir empty(QDir::tempPath() + QStringLiteral("/vm-empty-XXXXXX"));
        QVERIFY(QDir::setCurrent(empty.path()));
        MainWindow window;
        // A disabled button ignores click(), so it is switched on by hand first.
        window.ui->detailButton->setEnabled(true);
        window.ui->detailButton->click();
        const QString log = window.ui->logTextEdit->toPlainText();
        // The two messages follow each other in the log without a separator, so they are searched
        // for as one text.
        QVERIFY2(log.contains(QStringLiteral("Repository no openCould not find vorbix working dir ")), qPrintable(log));
        QVERIFY(!window.ui->detailButton->isEnabled());
        QVERIFY(!QApplication::activeModalWidget());
    }
};

VM_TEST_MAIN(TestRepair)
#include "tst_repair.moc"
