// The create-container dialog on offscreen widgets: a new container in an empty directory (its
// layout, configuration, first version, HEAD and index, checked with the git command line),
// refusals that leave the directory as it was, the status line and the directory chooser, and
// the settings dialog's "create new..." running the real dialog and opening what it made.
#include "BuildSettings.h"
#include "CacheFile.h"
#include "ContainerFixture.h"
#include "CreateDialog.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "MainWindow.h"
#include "OrdinaryUser.h"
#include "RepositoryContext.h"
#include "SettingsDialog.h"
#include "TestEnvironment.h"
#include "VersionCommit.h"
#include "ui_createdialog.h"
#include "ui_settingsdialog.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

const QString emptyBlob = QStringLiteral("e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
const QString success = QStringLiteral("New Vorbix instance successfully created");
const QString notEmpty = QStringLiteral("ERROR:Directory has to be empty please delete the content");
const int modalBoundMs = 30000;

QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

QString git(const QString &directory, const QStringList &arguments, int *exitCode = nullptr)
{
    return runProcess(QStringLiteral("git"), arguments, directory, exitCode);
}

QString readCacheFileText()
{
    QFile file(PatchUtils::cacheFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString colourOf(const QLabel *label)
{
    if (label->styleSheet() == QLatin1String("QLabel { color : red}"))
        return QStringLiteral("red");
    if (label->styleSheet() == QLatin1String("QLabel { color : black}"))
        return QStringLiteral("black");
    return label->styleSheet();
}

QString gitObjectId(const QByteArray &type, const QByteArray &body)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(type + ' ' + QByteArray::number(body.size()) + '\0' + body);
    return QString::fromLatin1(hash.result().toHex());
}

// The first version the engine makes for the container's two empty files, in a repository of
// the git command line: its tree and commit ids.
void engineFirstVersion(QString *tree, QString *commit)
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    git(dir.path(), {"init", "-q", dir.path()});
    QDir().mkpath(dir.path() + "/defaultconfig");
    QFile(dir.path() + "/.gitignore").open(QIODevice::WriteOnly);
    QFile(dir.path() + "/defaultconfig/vorbixmanager.ini").open(QIODevice::WriteOnly);
    git(dir.path(), {"add", ".gitignore", "defaultconfig/vorbixmanager.ini"});
    *tree = git(dir.path(), {"write-tree"}).trimmed();

    git_repository *repo = nullptr;
    QCOMPARE(git_repository_open(&repo, QFile::encodeName(dir.path()).constData()), 0);
    const GitRepositoryPtr holder(repo);
    git_oid treeId = {};
    QCOMPARE(git_oid_fromstr(&treeId, tree->toLatin1().constData()), 0);
    git_oid commitId = {};
    QString error;
    QVERIFY2(PatchUtils::commitInitialVersion(repo, &treeId, &commitId, "empty", "empty", &error), qPrintable(error));
    *commit = PatchUtils::oidToString(&commitId);
}

// Calls call; while it runs, action gets the first modal create dialog that opens. A modal
// dialog still open after the bound is rejected, so a test never hangs on one.
void withModalCreateDialog(const std::function<void(CreateDialog *)> &action, const std::function<void()> &call)
{
    bool handled = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<CreateDialog *>(modal)) {
            if (!handled) {
                handled = true;
                action(dialog);
                return;
            }
        }
        if (modal && clock.elapsed() > modalBoundMs) {
            if (auto *stuck = qobject_cast<QDialog *>(modal))
                stuck->reject();
        }
    });
    poll.start();
    call();
    poll.stop();
}

} // namespace

class TestCreateDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_outside; // the process's current directory: no container

private slots:
    void initTestCase()
    {
        TestEnvironment::isolateUserFiles();
        git_libgit2_init();
        m_outside.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX")));
        QVERIFY(m_outside->isValid());
    }
    void cleanupTestCase() { git_libgit2_shutdown(); }

    // A new container: the exact layout, configuration, first version, HEAD and index, whatever
    // form the directory takes (missing with its parents, existing and empty, relative to the
    // current directory, holding only the program's own executable).
    void createsContainer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing with parents") << "missing";
        QTest::newRow("existing empty") << "empty";
        QTest::newRow("relative path") << "relative";
        QTest::newRow("only the program's executable") << "program";
    }
    void createsContainer()
    {
        QFETCH(QString, kind);
        CurrentDirectory cwd(m_outside->path());
        QTemporaryDir base(QDir::tempPath() + QStringLiteral("/vm-create-XXXXXX"));
        QVERIFY(base.isValid());
        QFile::remove(PatchUtils::cacheFilePath());

        QString typed = base.path() + QStringLiteral("/kit");
        const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        if (kind == QLatin1String("missing")) {
            typed = base.path() + QStringLiteral("/a/b/kit");
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(QDir().mkpath(typed));
        } else if (kind == QLatin1String("relative")) {
            QVERIFY(QDir::setCurrent(base.path()));
            typed = QStringLiteral("rel/kit");
        } else if (kind == QLatin1String("program")) {
            QVERIFY(QDir().mkpath(typed));
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), typed + QLatin1Char('/') + programName));
        }
        const QString currentBefore = QDir::currentPath();

        QString result = QStringLiteral("untouched");
        CreateDialog dialog(nullptr, &result);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Create new Container"));
        QCOMPARE(dialog.ui->workingDirInput->text(), QDir::currentPath());
        dialog.show();
        dialog.ui->workingDirInput->setText(typed);
        dialog.ui->createButton->click();

        QCOMPARE(dialog.ui->logLabel->text(), success);
        QCOMPARE(colourOf(dialog.ui->logLabel), QStringLiteral("black"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(result, typed);
        QCOMPARE(QDir::currentPath(), currentBefore); // the dialog never changes it
        const QString d = QFileInfo(typed).absoluteFilePath();

        // Layout.
        QStringList expectedEntries = {".git", ".gitignore", "config", "defaultconfig"};
        if (kind == QLatin1String("program"))
            expectedEntries << programName;
        expectedEntries.sort();
        QStringList entries = QDir(d).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        entries.sort();
        QCOMPARE(entries, expectedEntries);
        QCOMPARE(QFileInfo(d + "/.gitignore").size(), 0);
        QCOMPARE(QDir(d + "/defaultconfig").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"vorbixmanager.ini"}));
        QCOMPARE(QFileInfo(d + "/defaultconfig/vorbixmanager.ini").size(), 0);
        QVERIFY(QFileInfo(d + "/config").isDir());
        QVERIFY(QDir(d + "/config").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(QFileInfo(d + "/.git/devstamp").isFile());
        QCOMPARE(git(d, {"rev-parse", "--is-bare-repository"}).trimmed(), QStringLiteral("false"));

        // Configuration of the repository itself.
        QCOMPARE(git(d, {"config", "--local", "--get", "core.safecrlf"}).trimmed(), QStringLiteral("false"));
        QCOMPARE(git(d, {"config", "--local", "--get", "core.autocrlf"}).trimmed(), QStringLiteral("input"));

        // The first version: exact commit and tag objects with the program's identity at time 0,
        // the same ids as the engine makes for the same two files.
        QString engineTree;
        QString engineCommit;
        engineFirstVersion(&engineTree, &engineCommit);
        const QString identity = QStringLiteral("vorbixmanager <%1> 0 +0000").arg(QLatin1String(VM_COMMITTER_EMAIL));
        const QString commit = git(d, {"rev-parse", "empty^{commit}"}).trimmed();
        const QByteArray commitText =
            ("tree " + engineTree + "\nauthor " + identity + "\ncommitter " + identity + "\n\nempty").toUtf8();
        QCOMPARE(git(d, {"cat-file", "commit", commit}).toUtf8(), commitText);
        QCOMPARE(commit, gitObjectId("commit", commitText));
        QCOMPARE(commit, engineCommit);
        const QByteArray tagText =
            ("object " + commit + "\ntype commit\ntag empty\ntagger " + identity + "\n\nempty").toUtf8();
        QCOMPARE(git(d, {"cat-file", "tag", "empty"}).toUtf8(), tagText);
        QCOMPARE(git(d, {"rev-parse", "refs/tags/empty"}).trimmed(), gitObjectId("tag", tagText));
        QCOMPARE(git(d, {"ls-tree", "-r", "empty"}), QStringLiteral("100644 blob %1\t.gitignore\n"
                                                                  "100644 blob %1\tdefaultconfig/vorbixmanager.ini\n")
                                                       .arg(emptyBlob));

        // HEAD's branch made by the reset at the first version; the index holds the two files.
        const QString branch = git(d, {"symbolic-ref", "HEAD"}).trimmed();
        QVERIFY2(branch.startsWith(QLatin1String("refs/heads/")), qPrintable(branch));
        QCOMPARE(git(d, {"rev-parse", "HEAD"}).trimmed(), commit);
        QCOMPARE(git(d, {"for-each-ref", "--format=%(refname)"}), branch + "\nrefs/tags/empty\n");
        QCOMPARE(git(d, {"ls-files", "--stage"}), QStringLiteral("100644 %1 0\t.gitignore\n"
                                                                "100644 %1 0\tdefaultconfig/vorbixmanager.ini\n")
                                                     .arg(emptyBlob));
        QCOMPARE(git(d, {"status", "--porcelain"}),
                 kind == QLatin1String("program") ? QStringLiteral("?? %1\n").arg(programName) : QString());
        if (kind == QLatin1String("program")) {
            QFile original(QCoreApplication::applicationFilePath());
            QFile copy(d + QLatin1Char('/') + programName);
            QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
            QVERIFY(original.readAll() == copy.readAll());
        }

        // The cache file is written with the current directory; the switch that follows a
        // create in the settings dialog writes it again with the new container.
        QCOMPARE(canonical(readCacheFileText()), canonical(currentBefore));

        // The program opens it as a container.
        RepositoryContext context;
        QCOMPARE(openRepository(&context, QFile::encodeName(d).constData()), 0);
        QVERIFY(isContainerWorkdir(QFile::decodeName(git_repository_workdir(context.repo))));
        closeRepository(&context);
    }

    // A directory that is not empty is refused and stays exactly as it was: visible or hidden
    // entries, an existing repository whose tag and branch must not be replaced. So are a path
    // that cannot become a directory and an empty path.
    void refusesAndChangesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // "%1" stands for the typed path
        QTest::newRow("visible file") << "file" << notEmpty;
        QTest::newRow("subdirectory") << "subdirectory" << notEmpty;
        QTest::newRow("dot-file") << "dotfile" << notEmpty;
        QTest::newRow("empty .git folder") << "gitfolder" << notEmpty;
        QTest::newRow("existing repository") << "repository" << notEmpty;
        QTest::newRow("a file in its place") << "plainfile" << "ERROR:Could not create Workingdirectory: %1";
        QTest::newRow("empty path") << "nopath" << "ERROR:Could not create Workingdirectory: ";
        QTest::newRow("unwritable directory") << "unwritable" << "ERROR:Could not create configdir";
        QTest::newRow("under an unwritable parent") << "unwritableparent"
                                                   << "ERROR:Could not create Workingdirectory: %1";
        QTest::newRow("on a file system without directories") << "procfs"
                                                              << "ERROR:Could not create Workingdirectory: %1";
    }
    void refusesAndChangesNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // Permissions do not bind root: the unwritable places are tried as an ordinary user.
        if (kind.startsWith(QLatin1String("unwritable")))
            RUN_AS_ORDINARY_USER();
        CurrentDirectory cwd(m_outside->path());
        QTemporaryDir base(QDir::tempPath() + QStringLiteral("/vm-refuse-XXXXXX"));
        QVERIFY(base.isValid());
        QString typed = base.path() + QStringLiteral("/kit");
        QVERIFY(QDir().mkpath(typed));
        const auto write = [&](const QString &relative) {
            QFile file(typed + QLatin1Char('/') + relative);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("content") == 7);
        };
        if (kind == QLatin1String("file")) {
            write(QStringLiteral("readme.txt"));
        } else if (kind == QLatin1String("subdirectory")) {
            QVERIFY(QDir().mkpath(typed + QStringLiteral("/sub")));
        } else if (kind == QLatin1String("dotfile")) {
            write(QStringLiteral(".hidden"));
        } else if (kind == QLatin1String("gitfolder")) {
            QVERIFY(QDir().mkpath(typed + QStringLiteral("/.git")));
        } else if (kind == QLatin1String("repository")) {
            // Only hidden entries at the top: a repository whose work is all in ".git".
            git(typed, {"init", "-q", "-b", "main", typed});
            write(QStringLiteral(".keep"));
            git(typed, {"add", ".keep"});
            git(typed, {"commit", "-q", "-m", "mine"});
            git(typed, {"tag", "-a", "empty", "-m", "mine"});
        } else if (kind == QLatin1String("plainfile")) {
            QVERIFY(QDir(typed).removeRecursively());
            QFile file(typed);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        } else if (kind == QLatin1String("nopath")) {
            typed.clear();
        } else if (kind == QLatin1String("unwritable")) {
            QVERIFY(QFile::setPermissions(typed, QFile::ReadOwner | QFile::ExeOwner));
        } else if (kind == QLatin1String("unwritableparent")) {
            QVERIFY(QFile::setPermissions(typed, QFile::ReadOwner | QFile::ExeOwner));
            typed += QStringLiteral("/inner/kit");
        } else if (kind == QLatin1String("procfs")) {
            typed = QStringLiteral("/proc/self/vm-kit");
        }
        const QStringList before = directorySnapshot(base.path());
        const QStringList outsideBefore = directorySnapshot(m_outside->path());
        QFile::remove(PatchUtils::cacheFilePath());

        QString result = QStringLiteral("untouched");
        CreateDialog dialog(nullptr, &result);
        dialog.show();
        dialog.ui->workingDirInput->setText(typed);
        dialog.ui->createButton->click();

        QCOMPARE(dialog.ui->logLabel->text(), message.contains(QLatin1String("%1")) ? message.arg(typed) : message);
        QCOMPARE(colourOf(dialog.ui->logLabel), QStringLiteral("red"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(result, QStringLiteral("untouched"));
        QCOMPARE(directorySnapshot(base.path()), before);
        QCOMPARE(directorySnapshot(m_outside->path()), outsideBefore);
        QVERIFY(!QFileInfo::exists(PatchUtils::cacheFilePath()));
        QVERIFY(kind != QLatin1String("procfs") || !QFileInfo::exists(typed));
        if (kind == QLatin1String("repository"))
            QCOMPARE(git(typed, {"cat-file", "-p", "empty"}).contains(QLatin1String("\n\nmine")), true);

        // The dialog stays usable: another directory succeeds.
        dialog.ui->workingDirInput->setText(base.path() + QStringLiteral("/second"));
        dialog.ui->createButton->click();
        QCOMPARE(dialog.ui->logLabel->text(), success);
        QCOMPARE(result, base.path() + QStringLiteral("/second"));

        QFile::setPermissions(base.path() + QStringLiteral("/kit"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The status line shows outside text as written; browsing fills the path or, cancelled, the
    // current directory, and clears the status line; "close" rejects.
    void statusLineBrowseAndClose()
    {
        CurrentDirectory cwd(m_outside->path());
        CreateDialog dialog(nullptr, nullptr);
        dialog.show();
        QCOMPARE(dialog.ui->logLabel->textFormat(), Qt::PlainText);

        dialog.log(LogLevel::Error, QStringLiteral("<b>bad</b> & path"));
        QCOMPARE(dialog.ui->logLabel->text(), QStringLiteral("ERROR:<b>bad</b> & path"));
        QCOMPARE(colourOf(dialog.ui->logLabel), QStringLiteral("red"));
        dialog.log(LogLevel::Info, QStringLiteral("fine"));
        QCOMPARE(dialog.ui->logLabel->text(), QStringLiteral("fine"));
        QCOMPARE(colourOf(dialog.ui->logLabel), QStringLiteral("black"));

        QStringList asked;
        QString answer = QStringLiteral("/some/where");
        dialog.chooseDirectory = [&](QWidget *parent, const QString &caption) {
            asked << caption + QLatin1Char('|') + (parent == &dialog ? "dialog" : "other");
            return answer;
        };
        dialog.ui->workingDirInput->setText(QStringLiteral("typed"));
        dialog.ui->browseButton->click();
        QCOMPARE(asked, QStringList({"Set Working dir|dialog"}));
        QCOMPARE(dialog.ui->workingDirInput->text(), answer);
        QVERIFY(dialog.ui->logLabel->text().isEmpty());
        QCOMPARE(colourOf(dialog.ui->logLabel), QStringLiteral("black")); // the style sheet stays

        answer.clear();
        dialog.log(LogLevel::Error, QStringLiteral("old"));
        dialog.ui->browseButton->click();
        QCOMPARE(dialog.ui->workingDirInput->text(), QDir::currentPath());
        QVERIFY(dialog.ui->logLabel->text().isEmpty());

        dialog.ui->closeButton->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // At its smallest the dialog leaves the path field room for a useful part of a path, and a
    // message of several lines shows all of them: the dialog grows rather than cut it.
    void smallestSize_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("no message") << QString();
        QTest::newRow("emptiness") << QStringLiteral("Directory has to be empty please delete the content");
        QTest::newRow("long path") << QStringLiteral("Could not create Workingdirectory: ")
                + QStringLiteral("/a rather long path with several words in it").repeated(4);
    }
    void smallestSize()
    {
        QFETCH(QString, message);
        CurrentDirectory cwd(m_outside->path());
        CreateDialog dialog(nullptr, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.size(), QSize(400, 116));
        if (!message.isEmpty())
            dialog.log(LogLevel::Error, message);
        dialog.resize(1, 1);
        QCoreApplication::processEvents();
        QCOMPARE(dialog.size(), dialog.minimumSize());

        const QLineEdit *path = dialog.ui->workingDirInput;
        const int wanted = path->fontMetrics().averageCharWidth() * 20;
        QVERIFY2(path->width() >= wanted, qPrintable(QStringLiteral("%1 < %2").arg(path->width()).arg(wanted)));
        QCOMPARE(path->height(), path->sizeHint().height());
        const QLabel *label = dialog.ui->logLabel;
        QVERIFY(label->wordWrap());
        QVERIFY(label->geometry().right() < dialog.width());
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        for (const QPushButton *button : {dialog.ui->browseButton, dialog.ui->closeButton, dialog.ui->createButton})
            QVERIFY(button->width() >= button->sizeHint().width() && button->height() >= button->sizeHint().height());
    }

    // The settings dialog's "create new..." runs the real dialog modally on the main window;
    // created, the new container is opened and remembered; closed, nothing happens.
    void settingsDialogCreatesAndOpens_data()
    {
        QTest::addColumn<bool>("create");
        QTest::newRow("created") << true;
        QTest::newRow("closed") << false;
    }
    void settingsDialogCreatesAndOpens()
    {
        QFETCH(bool, create);
        CurrentDirectory cwd(m_outside->path());
        QTemporaryDir base(QDir::tempPath() + QStringLiteral("/vm-settings-XXXXXX"));
        QVERIFY(base.isValid());
        const QString target = base.path() + QStringLiteral("/new kit");
        QFile::remove(PatchUtils::cacheFilePath());

        MainWindow window;
        window.runMessageBox = [](QMessageBox &) { return int(QMessageBox::No); };
        SettingsDialog settings(&window);
        settings.show();
        QVERIFY(!window.repositoryOpen);

        QWidget *parentSeen = nullptr;
        QString labelSeen;
        withModalCreateDialog(
            [&](CreateDialog *dialog) {
                parentSeen = dialog->parentWidget();
                if (!create) {
                    dialog->ui->closeButton->click();
                    return;
                }
                dialog->ui->workingDirInput->setText(target);
                dialog->ui->createButton->click();
                labelSeen = dialog->ui->logLabel->text();
            },
            [&] { settings.ui->createButton->click(); });

        QCOMPARE(parentSeen, static_cast<QWidget *>(&window));
        QCOMPARE(window.repositoryOpen, create);
        if (!create) {
            QVERIFY(!QFileInfo::exists(target));
            QCOMPARE(canonical(QDir::currentPath()), canonical(m_outside->path()));
            QVERIFY(!QFileInfo::exists(PatchUtils::cacheFilePath()));
            return;
        }
        QCOMPARE(labelSeen, success);
        QCOMPARE(settings.ui->workingDirInput->text(), target);
        QCOMPARE(canonical(QDir::currentPath()), canonical(target));
        QCOMPARE(canonical(readCacheFileText()), canonical(target));
        QCOMPARE(git(target, {"tag", "-l"}), QStringLiteral("empty\n"));
        QVERIFY(QFileInfo(target + "/.git/devstamp").isFile());
        // Opening wrote core.autocrlf false; core.safecrlf stays as created.
        QCOMPARE(git(target, {"config", "--local", "--get", "core.autocrlf"}).trimmed(), QStringLiteral("false"));
        QCOMPARE(git(target, {"config", "--local", "--get", "core.safecrlf"}).trimmed(), QStringLiteral("false"));
    }
};

VM_TEST_MAIN(TestCreateDialog)
#include "tst_createdialog.moc"
