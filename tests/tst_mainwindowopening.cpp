/*
 * Runs MainWindow::init() in real directories made for each test and checks what it returns, what
 * it leaves on disk and what the window still holds. Each test follows the same path: build a
 * container or repository, make a directory the process's current one, open, then inspect. Since
 * init() looks for the repository from the current directory, the directory change must come
 * before the call. Folders outside the container act as witnesses: links lead into them, and their
 * content must outlast the opening. The window's members, labels and log are read directly, so the
 * tests depend on exact message texts.
 */
#include "ContainerFixture.h"
#include "MainWindow.h"
#include "OrdinaryUser.h"
#include "RevList.h"
#include "TestEnvironment.h"
#include "ui_mainwindow.h"

#include <QTemporaryDir>

namespace {

// Restores the process's current directory when a test ends, however it ends.
QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

} // namespace

class TestMainWindowOpening : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so no window is made before the user files are
    // isolated.
    void initTestCase()
    {
        TestEnvironment::isolateUserFiles();
    }

    // Qt Test calls this before layouts() and then runs layouts() once per row. QFETCH finds
    // columns by name and type, so a renamed or retyped column must change in both places.
    void layouts_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("startIn");
        QTest::addColumn<int>("expectedCode"); // 1 stands for any negative libgit2 code
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<bool>("repositoryKept");

        QTest::newRow("container by defaultconfig") << "defaultconfig" << "" << 0 << "" << true;
        QTest::newRow("container by .git/devstamp") << "devstamp" << "" << 0 << "" << true;
        QTest::newRow("container, started below it") << "both" << "sub/deeper" << 0 << "" << true;
        // A failed opening may still keep its repository: this row expects -1 together with
        // repositoryKept true. The repository pointer alone therefore doesn't tell whether a
        // container is open; repositoryOpen does.
        QTest::newRow("defaultconfig is a file") << "defaultconfig file" << "" << -1 << "Could not find vorbix!!" << true;
        QTest::newRow("plain git repository") << "plain" << "" << -1 << "Could not find vorbix!!" << true;
        QTest::newRow("bare repository") << "bare" << "" << -1 << "Could not find repository !!" << true;
        // Needs a temporary directory with no git repository above it, because the opening climbs
        // to parent directories, as the "started below it" row shows.
        QTest::newRow("no repository") << "none" << "" << 1 << "" << false;
        // The %1 is filled in layouts(), because the container's path is known only once the
        // fixture exists.
        QTest::newRow("undeletable entry in data") << "locked data" << "" << -1
                                                   << "Could not remove temp folder !! %1: Permission denied" << true;
    }
    // Builds the row's layout, opens it, and then compares return code, error text, window state,
    // current directory and files, in that order. The later file checks rely on the earlier
    // comparison of the code having passed.
    void layouts()
    {
        QFETCH(QString, layout);
        QFETCH(QString, startIn);
        QFETCH(int, expectedCode);
        QFETCH(QString, expectedError);
        QFETCH(bool, repositoryKept);

        // Root can remove every entry: the undeletable one is made and met as an ordinary user.
        if (layout == QLatin1String("locked data"))
            RUN_AS_ORDINARY_USER();

        CurrentDirectory guard(QDir::currentPath());
        // Stays null for "plain", "bare" and "none". The uses after the opening are reached only
        // for "locked data" or with code 0, and a row without a container that returned 0 would
        // already have stopped at the check of its code.
        std::unique_ptr<ContainerFixture> container;
        QTemporaryDir plainDir(QDir::tempPath() + QStringLiteral("/vm-plain-XXXXXX"));
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        QString workdir;
        if (layout == QLatin1String("plain") || layout == QLatin1String("bare") || layout == QLatin1String("none")) {
            workdir = plainDir.path();
            if (layout != QLatin1String("none")) {
                QStringList arguments = {QStringLiteral("init"), QStringLiteral("-q")};
                if (layout == QLatin1String("bare"))
                    arguments << QStringLiteral("--bare");
                int code = 0;
                runProcess(QStringLiteral("git"), arguments, workdir, &code);
                QCOMPARE(code, 0);
            }
        } else {
            container.reset(new ContainerFixture);
            workdir = container->path();
            // Each of these rows takes away one of the two markers, so that the other alone must
            // identify the container. The "both" row matches no branch and keeps the two.
            if (layout == QLatin1String("defaultconfig"))
                container->removePath(QStringLiteral(".git/devstamp"));
            if (layout == QLatin1String("devstamp"))
                container->removePath(QStringLiteral("defaultconfig"));
            // The directory has to go before a file can take its name. With .git/devstamp gone as
            // well, only the plain file is left, and it must not count as a marker.
            if (layout == QLatin1String("defaultconfig file")) {
                container->removePath(QStringLiteral(".git/devstamp"));
                container->removePath(QStringLiteral("defaultconfig"));
                container->writeFile(QStringLiteral("defaultconfig"), "not a directory");
            }
            // Working files of an earlier run, and a link out of the container that the
            // removal must not follow.
            container->writeFile(QStringLiteral(".vorbixmanager/data/part/file.bin"), "x");
            container->writeFile(QStringLiteral(".vorbixmanager/keep.txt"), "kept");
            QFile outsideFile(outside.filePath(QStringLiteral("precious.txt")));
            QVERIFY(outsideFile.open(QIODevice::WriteOnly));
            outsideFile.write("precious");
            outsideFile.close();
            container->makeLink(QStringLiteral(".vorbixmanager/data/link"), outside.path());
            // Without permissions on "locked", an ordinary user can neither list it nor delete
            // inner.txt, so the directory can't be emptied or removed. The file is written first
            // because nothing could be created in there afterwards.
            if (layout == QLatin1String("locked data")) {
                container->writeFile(QStringLiteral(".vorbixmanager/data/locked/inner.txt"), "x");
                QVERIFY(QFile::setPermissions(container->filePath(QStringLiteral(".vorbixmanager/data/locked")),
                                              QFileDevice::Permissions()));
            }
        }
        // An empty startIn yields the working directory itself, for which mkpath() succeeds
        // without making anything.
        QVERIFY(QDir().mkpath(QDir(workdir).filePath(startIn)));
        QVERIFY(QDir::setCurrent(QDir(workdir).filePath(startIn)));
        // Read back from the system instead of reusing the composed path: if the temporary
        // directory is reached through a link, the two spellings can differ, and the error text is
        // compared with this one.
        const QString startDir = QDir::currentPath();

        MainWindow window;
        // Put there so that init() has a list to drop; without it the null check after the opening
        // would prove nothing.
        window.revList = new RevList(&window.repoContext);
        // A marker text shows that a successful opening leaves the string alone, which an empty
        // start value couldn't tell apart from a cleared one.
        QString error = QStringLiteral("untouched");
        const int code = window.init(&error);

        // The version list goes on every path, before the repository it was made from.
        QVERIFY(!window.revList);
        if (expectedCode == 1) {
            QVERIFY2(code < 0, qPrintable(QString::number(code)));
            const QString lead = QStringLiteral("Could not find vorbix working dir ") + startDir + QStringLiteral(" (");
            // The size check demands a reason between the brackets. The lead already ends in "(",
            // so "()" gives exactly lead.size() + 1 and fails, while "(x)" gives lead.size() + 2
            // and passes.
            QVERIFY2(error.startsWith(lead) && error.endsWith(QLatin1Char(')')) && error.size() > lead.size() + 1,
                     qPrintable(error));
        } else {
            QCOMPARE(code, expectedCode);
            // The temporary folder's failure names the entry that stayed and the system's reason.
            if (layout == QLatin1String("locked data"))
                expectedError = expectedError.arg(canonical(container->filePath(QStringLiteral(".vorbixmanager/data/locked"))));
            QCOMPARE(error, expectedCode == 0 ? QStringLiteral("untouched") : expectedError);
        }
        // The two states are checked separately because they differ: in the "plain" row
        // repositoryOpen is false while the repository pointer is still set.
        QCOMPARE(window.repositoryOpen, code == 0);
        QCOMPARE(window.repoContext.repo != nullptr, repositoryKept);

        // Neither layout has a working directory to move to, so the process must stay where it
        // started.
        if (layout == QLatin1String("none") || layout == QLatin1String("bare")) {
            QCOMPARE(QDir::currentPath(), startDir);
        } else {
            // The working directory became the current directory.
            QCOMPARE(canonical(QDir::currentPath()), canonical(workdir));
        }

        if (code == 0) {
            // Both markers must exist after a successful opening, whichever one the row removed:
            // "defaultconfig" started without the file, "devstamp" without the directory.
            QVERIFY(QFileInfo(container->filePath(QStringLiteral(".git/devstamp"))).isFile());
            QCOMPARE(container->readFile(QStringLiteral(".git/devstamp")), QByteArray());
            QVERIFY(QFileInfo(container->filePath(QStringLiteral("defaultconfig"))).isDir());
            // Only "data" is emptied away. Its sibling keep.txt stays, and precious.txt shows that
            // the link inside "data" was removed as a link, without deleting what it led to.
            QVERIFY(!QFileInfo::exists(container->filePath(QStringLiteral(".vorbixmanager/data"))));
            QCOMPARE(container->readFile(QStringLiteral(".vorbixmanager/keep.txt")), QByteArray("kept"));
            QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("precious.txt"))));
        }
        if (layout == QLatin1String("locked data")) {
            const QString locked = canonical(container->filePath(QStringLiteral(".vorbixmanager/data/locked")));
            // Permissions come back before the log is checked, so that a failing check there
            // doesn't leave a directory that the fixture's cleanup can't delete.
            QFile::setPermissions(container->filePath(QStringLiteral(".vorbixmanager/data/locked")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            const QString log = window.ui->logTextEdit->toPlainText();
            // In the log the path follows "folder" directly, without the " !! " that the error
            // string has, so the two texts are matched separately.
            QVERIFY2(log.contains(QStringLiteral("Could not remove temp folder") + locked + QStringLiteral(": Permission denied")),
                     qPrintable(log));
        }
    }

    // A version may carry the temporary folder, or its "data", as a link to a folder elsewhere.
    // Opening never empties what such a link leads to: the link stays, is named in the log, and
    // the container opens.
    void temporaryFolderThroughALink_data()
    {
        // In all rows the path .vorbixmanager/data ends up at the outside folder's "data". An
        // empty target links .vorbixmanager to the outside folder itself, whose "data" is then
        // found through it; the other rows link "data" directly.
        QTest::addColumn<QString>("link");     // the link in the working directory
        QTest::addColumn<QString>("target");   // what it points to, below the outside folder
        QTest::addColumn<bool>("committed");   // the version tracks the link

        QTest::newRow(".vorbixmanager, tracked") << ".vorbixmanager" << "" << true;
        QTest::newRow(".vorbixmanager, untracked") << ".vorbixmanager" << "" << false;
        QTest::newRow("data, tracked") << ".vorbixmanager/data" << "data" << true;
        QTest::newRow("data, untracked") << ".vorbixmanager/data" << "data" << false;
    }
    void temporaryFolderThroughALink()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(bool, committed);

        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture container;
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        QVERIFY(writePreciousFiles(outside.path(), {QStringLiteral("data/precious.txt"),
                                                    QStringLiteral("data/deeper/more.txt")}));
        container.makeLink(link, target.isEmpty() ? outside.path() : outside.filePath(target));
        if (committed) {
            // The ignore rule for ".vorbixmanager/" is the program's own; git adds the link.
            container.git({QStringLiteral("add"), QStringLiteral("-f"), link});
            container.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("link")});
        }
        // Taken after the link and its commit, so that any difference found later comes from the
        // opening alone.
        const QStringList outsideBefore = directorySnapshot(outside.path());
        const QStringList workdirBefore = container.workingDirectorySnapshot();

        QVERIFY(QDir::setCurrent(container.path()));
        MainWindow window;
        QString error = QStringLiteral("untouched");
        QCOMPARE(window.init(&error), 0);
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(window.repositoryOpen);

        QCOMPARE(directorySnapshot(outside.path()), outsideBefore);
        QCOMPARE(container.workingDirectorySnapshot(), workdirBefore);
        QVERIFY(QFileInfo(container.filePath(link)).isSymLink());
        const QString log = window.ui->logTextEdit->toPlainText();
        // Uses absoluteFilePath() because canonicalFilePath() would resolve the link and give its
        // target, whereas the log must name the link itself.
        QVERIFY2(log.contains(QStringLiteral("Temp folder not emptied: ")
                              + QFileInfo(container.filePath(link)).absoluteFilePath() + QStringLiteral(" is a link")),
                 qPrintable(log));
    }

    // A dangling link in the marker's place: the opening makes no file where it points.
    void markerNeverWrittenThroughALink()
    {
        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture container;
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        container.removePath(QStringLiteral(".git/devstamp"));
        // The target made.txt doesn't exist. Opening the marker for writing would follow the link
        // and create it, which the snapshot of the outside folder would show. The container is
        // still recognised by its defaultconfig.
        container.makeLink(QStringLiteral(".git/devstamp"), outside.filePath(QStringLiteral("made.txt")));
        const QStringList outsideBefore = directorySnapshot(outside.path());

        QVERIFY(QDir::setCurrent(container.path()));
        MainWindow window;
        QString error;
        QCOMPARE(window.init(&error), 0);
        QCOMPARE(directorySnapshot(outside.path()), outsideBefore);
        QVERIFY(QFileInfo(container.filePath(QStringLiteral(".git/devstamp"))).isSymLink());
    }

    // A second opening closes the first container and everything made from it.
    void secondOpeningReleasesTheFirst()
    {
        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture first, second;
        QTemporaryDir empty(QDir::tempPath() + QStringLiteral("/vm-empty-XXXXXX"));
        MainWindow window;
        QString error;

        QVERIFY(QDir::setCurrent(first.path()));
        QCOMPARE(window.init(&error), 0);
        window.revList = new RevList(&window.repoContext);
        // A remote on the repository, made as the worker makes a channel's.
        git_remote_create_options remoteOptions;
        QCOMPARE(git_remote_create_options_init(&remoteOptions, GIT_REMOTE_CREATE_OPTIONS_VERSION), 0);
        remoteOptions.repository = window.repoContext.repo;
        remoteOptions.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF;
        // Creating a remote only builds the object and connects to nothing, so no server has to
        // listen at this URL.
        QCOMPARE(git_remote_create_with_opts(&window.fetchRemote, "http://127.0.0.1:9/none", &remoteOptions), 0);

        QVERIFY(QDir::setCurrent(second.path()));
        QCOMPARE(window.init(&error), 0);
        // The remote and the list were both made from the first repository, so neither may outlive
        // it. The next check shows that the repository now held is the second container's.
        QVERIFY(!window.revList && !window.fetchRemote);
        QCOMPARE(canonical(QString::fromUtf8(git_repository_workdir(window.repoContext.repo))), canonical(second.path()));

        window.revList = new RevList(&window.repoContext);
        QVERIFY(QDir::setCurrent(empty.path()));
        // A failing opening must release the previous container too, instead of leaving the window
        // on the second one.
        QVERIFY(window.init(&error) < 0);
        QVERIFY(!window.revList && !window.repoContext.repo && !window.repositoryOpen);
    }

    // The counters of a verification belong to the container it verified: after another opening
    // (as when the settings dialog chooses another container) they show "-" until the next one.
    void openingForgetsTheCounters()
    {
        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture first, second;
        first.writeFile(QStringLiteral("new.txt"), "new");
        MainWindow window;
        const auto counters = [&window] {
            return QStringList({window.ui->newFileLabel->text(), window.ui->modFileLabel->text(),
                                window.ui->removedFileLabel->text(), window.ui->indexFileLabel->text()});
        };
        QString error;
        QVERIFY(QDir::setCurrent(first.path()));
        QCOMPARE(window.init(&error), 0);
        // Builds by hand the status list that doVerifyFinished() counts. Without the untracked
        // flag libgit2 would leave out new.txt, and the first counter would show 0 instead of 1.
        git_status_options options = GIT_STATUS_OPTIONS_INIT;
        options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
        QCOMPARE(git_status_list_new(&window.repoContext.statusList, window.repoContext.repo, &options), 0);
        window.doVerifyFinished();
        QCOMPARE(counters(), QStringList({"1", "0", "0", "0"}));

        QVERIFY(QDir::setCurrent(second.path()));
        QCOMPARE(window.init(&error), 0);
        QCOMPARE(counters(), QStringList({"-", "-", "-", "-"}));
    }

    // Asks libgit2 by path, so none of these files has to exist. The return value reports only
    // whether the query worked; the answer is in "ignored". The last path is the counter-example,
    // proving that the rules don't cover everything.
    void openedRepositoryIgnoresTheProgramsOwnFiles()
    {
        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture container;
        QVERIFY(QDir::setCurrent(container.path()));
        MainWindow window;
        QString error;
        QCOMPARE(window.init(&error), 0);
        int ignored = 0;
        QCOMPARE(git_ignore_path_is_ignored(&ignored, window.repoContext.repo, ".vorbixmanager/data/x"), 0);
        QCOMPARE(ignored, 1);
        QCOMPARE(git_ignore_path_is_ignored(&ignored, window.repoContext.repo, "vorbixmanager.exe"), 0);
        QCOMPARE(ignored, 1);
        QCOMPARE(git_ignore_path_is_ignored(&ignored, window.repoContext.repo, "tools/readme.txt"), 0);
        QCOMPARE(ignored, 0);
    }

    // Walks the folder through its life: refused without a repository, absent after the opening,
    // made on request, then emptied. Removal deletes only "data" and keeps .vorbixmanager itself,
    // as the check after removeTempFolder() requires.
    void temporaryFolder()
    {
        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture container;
        QVERIFY(QDir::setCurrent(container.path()));
        MainWindow window;

        // Without a repository there is no temporary folder, and nothing is removed anywhere.
        QVERIFY(!window.createTempFolder());
        QVERIFY(!window.removeTempFolder());
        QVERIFY(window.ui->logTextEdit->toPlainText().contains(QStringLiteral("Could not create temp folder")));
        QVERIFY(window.ui->logTextEdit->toPlainText().contains(QStringLiteral("Could not remove temp folder")));

        QString error;
        QCOMPARE(window.init(&error), 0);
        QCOMPARE(QFileInfo(window.tempDir()).fileName(), QStringLiteral(".vorbixmanager"));
        QCOMPARE(canonical(QFileInfo(window.tempDir()).path()), canonical(container.path()));
        QVERIFY(!QFileInfo::exists(window.tempDir()));
        QVERIFY(window.createTempFolder());
        QVERIFY(QFileInfo(window.tempDir()).isDir());
        container.writeFile(QStringLiteral(".vorbixmanager/data/a/b.txt"), "b");
        QVERIFY(window.removeTempFolder());
        QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral(".vorbixmanager/data"))));
        QVERIFY(QFileInfo(window.tempDir()).isDir());
        // A missing data directory counts as removed.
        QVERIFY(window.removeTempFolder());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included here;
// without it the meta-object that lists the test slots would be undefined at link time.
VM_TEST_MAIN(TestMainWindowOpening)
#include "tst_mainwindowopening.moc"
