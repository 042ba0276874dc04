/*
 * Drives a garbage collection run through the window's button and checks what the run closes,
 * changes and puts back. Where git is to run, the container fixture gets a fake kit git that
 * writes one line per command to a record file and, if given a release file, holds gc until that
 * file appears, so a test can look at the window in the middle of a run. Guards come first, then
 * the fixture, then the window, then the click. Results are read from the record, the log, the
 * search path, leftover scripts and libgit2's reference count.
 */
#include "ContainerFixture.h"
#include "MainWindow.h"
#include "RepositoryContext.h"
#include "RevList.h"
#include "TestEnvironment.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QTemporaryDir>

#include <memory>

namespace {

// Tests declare it before the fixture and the window, so it is destroyed after them and the
// process has left the container only once both are gone.
struct CurrentDirGuard {
    QString saved = QDir::currentPath();
    ~CurrentDirGuard() { QDir::setCurrent(saved); }
};

// Garbage collection changes the process's search path for good; every test gets its own back.
struct EnvironmentGuard {
    // Both values are taken at construction, so the guard has to exist before the click or any
    // qputenv in the test. TMPDIR is then already the private folder set by initTestCase.
    QByteArray path = qgetenv("PATH");
    QByteArray tmpdir = qgetenv("TMPDIR");
    // Callable early, so a test can end a broken environment before its checks; the destructor's
    // second call just writes the same values again.
    void restore()
    {
        qputenv("PATH", path);
        qputenv("TMPDIR", tmpdir);
    }
    ~EnvironmentGuard() { restore(); }
};

// Resolves links, so a container reached through a linked temporary folder still compares equal to
// the directory in the record. A path that does not exist gives an empty string.
QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

// A file that does not exist yet reads as no lines, which lets tests poll the record before git
// has started and take an empty list as "git never ran". Skipping empty parts drops the piece
// after the last newline: "a\nb\n" gives two lines.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// libgit2's count of initialisations: every open repository holds one.
int libgit2References()
{
    // git_libgit2_init returns the count including this call, and the shutdown takes that one
    // back. With two initialisations held it returns 3, and the result is 2.
    const int count = git_libgit2_init();
    git_libgit2_shutdown();
    return count - 1;
}

// A window on an open container with its version list built; boxes are answered by
// recording them.
struct OpenWindow {
    MainWindow window;
    QStringList boxes; // "title|text|icon|has parent"
    explicit OpenWindow(const ContainerFixture &container)
    {
        // init is given no path, so the working directory has to be the container before it runs.
        // The caller's CurrentDirGuard undoes the change.
        QDir::setCurrent(container.path());
        QString error;
        if (window.init(&error) != 0)
            qFatal("cannot open the container: %s", qPrintable(error));
        // Replaces the modal box, which would block the test waiting for a click. The lambda keeps
        // a pointer to this object, so an OpenWindow must not be copied or moved.
        window.runMessageBox = [this](QMessageBox &box) {
            // The two strings are filled in one pass, then the numbers. A critical box without a
            // parent ends in "|3|0".
            boxes << QStringLiteral("%1|%2|%3|%4")
                         .arg(box.windowTitle(), box.text())
                         .arg(static_cast<int>(box.icon()))
                         .arg(box.parentWidget() != nullptr);
            return static_cast<int>(QMessageBox::Ok);
        };
        // Built after init, which sets up the context it points to. Tests need it non-null before
        // the click to see whether a run drops it.
        window.revList = new RevList(&window.repoContext);
    }
    QString log() const { return window.ui->logTextEdit->toPlainText(); }
    bool tabsEnabled() const { return window.ui->overviewTabWidget->isEnabled(); }
};

// True when another opener of the container is refused, because the window still holds it.
bool refusedToOthers(const ContainerFixture &container)
{
    RepositoryContext other;
    QString refusal;
    const int result = openContainer(&other, QFile::encodeName(container.path()).constData(), &refusal);
    // Closed even after a refusal: should the opening succeed after all, the second hold must not
    // outlive this check and disturb the window's own.
    closeContainer(&other);
    return result == GIT_ELOCKED && !refusal.isEmpty();
}

QStringList scriptsIn(const QString &directory)
{
    return QDir(directory).entryList({QStringLiteral("gc-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

// m_tmp serves as TMPDIR for all tests, so a "gc-*" file in it comes from a run here. Records and
// release files live apart from it and from the containers.
class TestGarbageCollection : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<QTemporaryDir> m_records;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Both folders are made before TMPDIR changes, because QDir::tempPath() follows that
        // variable and m_records would otherwise end up inside m_tmp.
        m_tmp.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vm-gctmp-XXXXXX")));
        m_records.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vm-gcrec-XXXXXX")));
        QVERIFY(m_tmp->isValid() && m_records->isValid());
        qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    }

    // While git runs the program holds nothing of the repository and the window is busy; the
    // kit's git runs in the working directory, status before gc; afterwards the repository is
    // open again, with the container's ignore rules, and the script is gone.
    void runWithTheKitsGit()
    {
        CurrentDirGuard dirGuard;
        EnvironmentGuard environment;
        ContainerFixture container;
        const QString record = m_records->filePath(QStringLiteral("normal.txt"));
        const QString release = m_records->filePath(QStringLiteral("normal.go"));
        // In order: the record file, the exit code of status, the release file that gc waits for
        // (empty for no wait), and whether the interpreter is killed.
        container.installFakeKitGit({record, 0, release, false});
        container.writeFile(QStringLiteral(".vorbixmanager/data/old.bin"), "old");

        OpenWindow open(container);
        // Counted with the window open, so its repository is included. The same number after the
        // run means one close was matched by one opening; a second opening would leave it higher.
        const int references = libgit2References();
        // Has to be read before the click, which changes PATH in this very process.
        const QByteArray pathBefore = qgetenv("PATH");

        open.window.ui->gcButton->click();

        // git waits in "gc": the run is under way.
        QTRY_COMPARE_WITH_TIMEOUT(readLines(record).size(), 2, 10000);
        QVERIFY(!open.window.repoContext.repo);
        QVERIFY(!open.window.revList);
        QVERIFY(!open.tabsEnabled());
        // The repository is closed, the container is not: no other instance gets in meanwhile.
        QVERIFY(refusedToOthers(container));
        QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral(".vorbixmanager/data/old.bin"))));
        QVERIFY(QFileInfo(container.filePath(QStringLiteral(".vorbixmanager"))).isDir());

        // The kit's directories come first on the search path, in order, then the old value.
        const QString workdir = container.path();
        const QStringList kitDirectories = {workdir + "/base/toolchain/mingw/bin", workdir + "/base/modul/qlum/msys/bin",
                                            workdir + "/base/modul/qlum/git/bin", workdir + "/base/modul/qlum/git/lib",
                                            workdir + "/base/modul/qlum/git/libexec/git-core"};
        const QByteArray expectedPath = QFile::encodeName(kitDirectories.join(QLatin1Char(':'))) + ':' + pathBefore;
        QCOMPARE(qgetenv("PATH"), expectedPath);

        // One script, private to its owner, that names no path.
        const QStringList scripts = scriptsIn(m_tmp->path());
        QCOMPARE(scripts.size(), 1);
        const QString scriptPath = m_tmp->filePath(scripts.first());
        // Qt reports the current user's rights a second time as the User flags, so these are
        // masked out. Any right for group or others, or to execute, still fails the comparison.
        QCOMPARE(QFileInfo(scriptPath).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile script(scriptPath);
        QVERIFY(script.open(QIODevice::ReadOnly));
        // Without a path in the script, the working directory alone selects the repository. The &&
        // chain is what skips gc when status fails.
        QCOMPARE(script.readAll(),
                 QByteArray("echo please wait this can last serveral minutes... && git status && git gc --prune=now\n"));

        // Creating the file is the whole signal to the waiting gc; it stays empty.
        QFile go(release);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(open.tabsEnabled() && open.window.repoContext.repo, 20000);

        const QString where = canonical(workdir);
        // A record line is the directory git ran in, a bar, then its arguments.
        QCOMPARE(readLines(record), QStringList({where + "|status", where + "|gc --prune=now"}));
        QCOMPARE(libgit2References(), references);
        QVERIFY(refusedToOthers(container));
        // Reopening brings back the repository but not the version list, which stays null.
        QVERIFY(!open.window.revList);
        QVERIFY(scriptsIn(m_tmp->path()).isEmpty());
        QVERIFY(open.boxes.isEmpty());
        QVERIFY(!open.window.quitForErrorRequested());
        // The call's return value only says that the lookup worked; the answer arrives here, so it
        // starts at 0 and must become 1.
        int ignored = 0;
        QCOMPARE(git_ignore_path_is_ignored(&ignored, open.window.repoContext.repo, "config/user.ini"), 0);
        QCOMPARE(ignored, 1);

        // git's output reaches the log as text, standard error as errors.
        QTRY_VERIFY(open.log().contains(QStringLiteral("INFO - ")));
        const QString log = open.log();
        QVERIFY2(log.contains(QStringLiteral("please wait this can last serveral minutes...")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("kit git status <out>")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("kit git gc <out>")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("ERROR - ")) && log.contains(QStringLiteral("kit git status err")), qPrintable(log));
        // Inserted as HTML, "<out>" would vanish as an unknown tag; the escaped form shows that it
        // was added as plain text.
        QVERIFY(open.window.ui->logTextEdit->toHtml().contains(QStringLiteral("&lt;out&gt;")));
    }

    // However the run ends, the repository is opened again exactly once.
    void everyEndReopensOnce_data()
    {
        QTest::addColumn<int>("statusExit");
        QTest::addColumn<bool>("killInterpreter");
        QTest::addColumn<bool>("missingInterpreter");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("processError"); // -1: none

        QTest::newRow("ends normally") << 0 << false << false << QStringList({"status", "gc --prune=now"}) << -1;
        QTest::newRow("status fails, gc skipped") << 1 << false << false << QStringList({"status"}) << -1;
        // The last column is the QProcess::ProcessError value expected in the log: 1 is Crashed
        // here, 0 is FailedToStart in the next row.
        QTest::newRow("interpreter crashes") << 0 << true << false << QStringList({"status", "gc --prune=now"}) << 1;
        QTest::newRow("interpreter does not start") << 0 << false << true << QStringList() << 0;
    }
    void everyEndReopensOnce()
    {
        QFETCH(int, statusExit);
        QFETCH(bool, killInterpreter);
        QFETCH(bool, missingInterpreter);
        QFETCH(QStringList, commands);
        QFETCH(int, processError);

        CurrentDirGuard dirGuard;
        EnvironmentGuard environment;
        ContainerFixture container;
        // Named after the row, since m_records outlives a row and a shared file would mix the
        // lines of several runs.
        const QString record = m_records->filePath(QStringLiteral("%1.txt").arg(QTest::currentDataTag()));
        container.installFakeKitGit({record, statusExit, QString(), killInterpreter});

        OpenWindow open(container);
        const int references = libgit2References();
        if (missingInterpreter)
            open.window.gcInterpreter = container.filePath(QStringLiteral("no/such/sh"));
        open.window.ui->gcButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(open.tabsEnabled() && open.window.repoContext.repo, 20000);
        // Late state changes would open it a second time.
        QTest::qWait(100);

        QCOMPARE(libgit2References(), references);
        const QString where = canonical(container.path());
        QStringList expected;
        for (const QString &command : commands)
            expected << where + QLatin1Char('|') + command;
        // A killed interpreter can end the run for the window before the fake git's last line is
        // in the record, so only this case polls.
        if (killInterpreter)
            QTRY_COMPARE(readLines(record), expected);
        else
            QCOMPARE(readLines(record), expected);
        const QString errorLine = QStringLiteral("Could not execute external git command Error %1 ");
        if (processError >= 0)
            QVERIFY2(open.log().contains(errorLine.arg(processError)), qPrintable(open.log()));
        else
            QVERIFY2(!open.log().contains(QStringLiteral("Could not execute")), qPrintable(open.log()));
        QVERIFY(scriptsIn(m_tmp->path()).isEmpty());
        QVERIFY(!open.window.quitForErrorRequested());
    }

    // An empty search path gets the kit's directories and no empty entry, which would stand
    // for the current directory.
    void emptySearchPath()
    {
        CurrentDirGuard dirGuard;
        EnvironmentGuard environment;
        ContainerFixture container;
        const QString record = m_records->filePath(QStringLiteral("emptypath.txt"));
        container.installFakeKitGit({record, 0, QString(), false});
        OpenWindow open(container);

        qputenv("PATH", QByteArray());
        open.window.ui->gcButton->click();
        // Read right after the click, as the search path is already set when the click returns.
        const QByteArray path = qgetenv("PATH");
        QTRY_VERIFY_WITH_TIMEOUT(open.tabsEnabled() && open.window.repoContext.repo, 20000);
        environment.restore();

        QVERIFY(!path.startsWith(':') && !path.endsWith(':') && !path.contains("::"));
        // Five kit directories give five parts; a leading, trailing or doubled colon would add a
        // sixth, empty one.
        QCOMPARE(path.split(':').size(), 5);
        QVERIFY(path.endsWith("/base/modul/qlum/git/libexec/git-core"));
        QCOMPARE(readLines(record).size(), 2);
    }

    // The temporary folder, or its "data", as a link to a folder elsewhere: nothing there is
    // removed or made. A linked temporary folder stops the run before git starts, with the link
    // named; a linked "data" stays and the run goes on.
    void temporaryFolderThroughALink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target"); // below the outside folder
        QTest::addColumn<bool>("gitRuns");

        QTest::newRow(".vorbixmanager") << ".vorbixmanager" << "" << false;
        // The target has no "data" of its own, so this row catches a folder being made through the
        // link, while the row above catches files being removed.
        QTest::newRow(".vorbixmanager to a folder without data") << ".vorbixmanager" << "data/deeper" << false;
        QTest::newRow("data") << ".vorbixmanager/data" << "data" << true;
    }
    void temporaryFolderThroughALink()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(bool, gitRuns);

        CurrentDirGuard dirGuard;
        EnvironmentGuard environment;
        ContainerFixture container;
        const QString record = m_records->filePath(QStringLiteral("link-%1.txt").arg(QTest::currentDataTag()));
        container.installFakeKitGit({record, 0, QString(), false});
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        QVERIFY(writePreciousFiles(outside.path(), {QStringLiteral("data/precious.txt"),
                                                    QStringLiteral("data/deeper/more.txt")}));
        OpenWindow open(container);
        // The link comes after the opening, which has its own test.
        container.removePath(QStringLiteral(".vorbixmanager"));
        container.makeLink(link, target.isEmpty() ? outside.path() : outside.filePath(target));
        // Taken after the link is in place and before the click, so any difference comes from the
        // run.
        const QStringList outsideBefore = directorySnapshot(outside.path());

        open.window.ui->gcButton->click();
        // When the link stops the run, that happens within the click, so the checks below need no
        // wait.
        if (gitRuns)
            QTRY_VERIFY_WITH_TIMEOUT(readLines(record).size() == 2 && open.tabsEnabled() && open.window.repoContext.repo,
                                     20000);

        QCOMPARE(directorySnapshot(outside.path()), outsideBefore);
        QVERIFY(QFileInfo(container.filePath(link)).isSymLink());
        QVERIFY(open.tabsEnabled());
        QVERIFY(open.window.repoContext.repo);
        // absoluteFilePath keeps the link's own name, as the log shows it; a canonical path would
        // name the outside folder instead.
        const QString shownLink = QFileInfo(container.filePath(link)).absoluteFilePath();
        const QString log = open.log();
        if (gitRuns) {
            QVERIFY2(log.contains(QStringLiteral("Temp folder not emptied: ") + shownLink + QStringLiteral(" is a link")),
                     qPrintable(log));
        } else {
            QVERIFY2(log.contains(QStringLiteral("Could not create temp folder (") + shownLink + QStringLiteral(" is a link)")),
                     qPrintable(log));
            QVERIFY(readLines(record).isEmpty());
            QCOMPARE(open.window.gitProcess->state(), QProcess::NotRunning);
        }
    }

    // No script: nothing was closed, nothing dropped.
    void scriptCannotBeCreated()
    {
        CurrentDirGuard dirGuard;
        EnvironmentGuard environment;
        ContainerFixture container;
        OpenWindow open(container);
        // Kept to compare addresses afterwards: the same objects must still be there, not equal
        // ones built anew.
        RevList *list = open.window.revList;
        git_repository *repo = open.window.repoContext.repo;

        // A temporary folder that does not exist makes creating the script fail.
        qputenv("TMPDIR", QFile::encodeName(container.filePath(QStringLiteral("no/such/dir"))));
        open.window.ui->gcButton->click();
        environment.restore();

        QVERIFY(open.log().contains(QStringLiteral("Could not create gc.bat")));
        QCOMPARE(open.window.repoContext.repo, repo);
        QCOMPARE(open.window.revList, list);
        QVERIFY(open.tabsEnabled());
        QCOMPARE(open.window.gitProcess->state(), QProcess::NotRunning);
    }

    // A repository that cannot be opened again ends the program with an error.
    void reopeningFails()
    {
        CurrentDirGuard dirGuard;
        EnvironmentGuard environment;
        ContainerFixture container;
        const QString record = m_records->filePath(QStringLiteral("reopen.txt"));
        const QString release = m_records->filePath(QStringLiteral("reopen.go"));
        container.installFakeKitGit({record, 0, release, false});
        OpenWindow open(container);

        open.window.ui->gcButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(readLines(record).size(), 2, 10000);
        // Moved while gc is held and the window has the repository closed. Releasing gc first
        // could let the reopening succeed before the rename.
        QVERIFY(QDir(container.path()).rename(QStringLiteral(".git"), QStringLiteral("moved-git")));
        QFile go(release);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(open.window.quitForErrorRequested(), 20000);
        QVERIFY(QDir(container.path()).rename(QStringLiteral("moved-git"), QStringLiteral(".git")));

        // Comparing the whole list also proves that just one box was shown.
        QCOMPARE(open.boxes, QStringList({QStringLiteral("internal error|Internal please restart Application|%1|0")
                                              .arg(static_cast<int>(QMessageBox::Critical))}));
        QVERIFY(!open.window.repoContext.repo);
    }

    // The window is used without init, so there is no container. The click must stop before it
    // touches the search path or starts a process.
    void noRepositoryOpen()
    {
        EnvironmentGuard environment;
        MainWindow window;
        const QByteArray path = qgetenv("PATH");
        window.ui->gcButton->click();
        QVERIFY(window.ui->logTextEdit->toPlainText().contains(QStringLiteral("Repository no open")));
        QCOMPARE(qgetenv("PATH"), path);
        QCOMPARE(window.gitProcess->state(), QProcess::NotRunning);
    }

    // Closing the window during a run ends it without touching the destroyed window.
    void windowClosedWhileRunning()
    {
        CurrentDirGuard dirGuard;
        EnvironmentGuard environment;
        ContainerFixture container;
        const QString record = m_records->filePath(QStringLiteral("closed.txt"));
        const QString release = m_records->filePath(QStringLiteral("closed.go"));
        container.installFakeKitGit({record, 0, release, false});
        // Counted before the window exists, unlike in the other tests: once the window is gone
        // nothing of it may remain, neither its first repository nor one reopened during
        // destruction.
        const int references = libgit2References();
        {
            // The block destroys the window while gc is still waiting for the release file.
            OpenWindow open(container);
            open.window.ui->gcButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(readLines(record).size(), 2, 10000);
        }
        QCOMPARE(libgit2References(), references);
        // Lets a fake gc that is still waiting come to its end after the window is gone.
        QFile go(release);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
    }
};

VM_TEST_MAIN(TestGarbageCollection)
#include "tst_garbagecollection.moc"
