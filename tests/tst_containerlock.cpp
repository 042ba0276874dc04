// One program instance per container: the instance lock excludes a second holder, in this process
// and in others, outlives the repository object while the container stays open, goes with the
// container's closing and with a process that dies, and is never passed on to programs started
// meanwhile.
#include "ContainerFixture.h"
#include "ContainerLock.h"
#include "MainWindow.h"
#include "RepositoryContext.h"
#include "SettingsDialog.h"
#include "TestEnvironment.h"
#include "ui_settingsdialog.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

// Run with this variable set, the suite's own program is a second process that takes the lock on
// the file the variable names.
const char holderVariable[] = "VM_HOLD_CONTAINER_LOCK";

// The second process: reports the outcome on one line and keeps the lock until its standard input
// ends or it is killed.
int holdLockUntilInputEnds(const QByteArray &path)
{
    ContainerLock lock;
    const ContainerLock::Outcome outcome = lock.acquire(path);
    std::puts(outcome == ContainerLock::Outcome::Acquired ? "held"
                  : outcome == ContainerLock::Outcome::InUse ? "in use"
                                                             : "failed");
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}

// A second process that tries to take the lock on path; ends with the object (killed).
class OtherProcess
{
public:
    // The outcome the process reports: "held", "in use" or "failed"; empty when it says nothing.
    QString tryLock(const QByteArray &path)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(holderVariable), QFile::decodeName(path));
        m_process.setProcessEnvironment(environment);
        m_process.start(QCoreApplication::applicationFilePath(), QStringList());
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(30000))
                return QString();
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    // Ends the process the hard way, as a crash does, and waits until it is gone.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    ~OtherProcess()
    {
        if (m_process.state() != QProcess::NotRunning)
            kill();
    }

private:
    QProcess m_process;
};

QByteArray lockFileOf(const ContainerFixture &container)
{
    return QFile::encodeName(container.filePath(QStringLiteral(".git/"))) + instanceLockFileName;
}

QString inUseText(const RepositoryContext &opened)
{
    const QString workdir = QString::fromUtf8(git_repository_workdir(opened.repo));
    return QStringLiteral("Container %1 is in use by another instance of the program").arg(QDir::cleanPath(workdir));
}

} // namespace

class TestContainerLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnvironment::isolateUserFiles();
        QVERIFY(git_libgit2_init() > 0);
    }
    void cleanupTestCase() { git_libgit2_shutdown(); }

    void oneHolderAtATime()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("x.lock")));
        ContainerLock first, second;
        QCOMPARE(first.acquire(path), ContainerLock::Outcome::Acquired);
        QVERIFY(first.isHeld() && QFileInfo(QFile::decodeName(path)).isFile());
        QCOMPARE(first.acquire(path), ContainerLock::Outcome::Acquired); // its own hold stays
        QCOMPARE(second.acquire(path), ContainerLock::Outcome::InUse);
        QVERIFY(!second.isHeld() && second.path().isEmpty());

        first.release();
        QVERIFY(!first.isHeld() && QFileInfo(QFile::decodeName(path)).isFile()); // the file stays, the hold goes
        QCOMPARE(second.acquire(path), ContainerLock::Outcome::Acquired);

        // The hold goes with its object.
        const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("y.lock")));
        {
            ContainerLock scoped;
            QCOMPARE(scoped.acquire(other), ContainerLock::Outcome::Acquired);
            QCOMPARE(first.acquire(other), ContainerLock::Outcome::InUse);
        }
        QCOMPARE(first.acquire(other), ContainerLock::Outcome::Acquired);

        // The file name's bytes are used as they are, also where they are no UTF-8.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/x\xff.lock";
        ContainerLock rawLock;
        QCOMPARE(rawLock.acquire(raw), ContainerLock::Outcome::Acquired);
        struct stat info;
        QCOMPARE(::stat(raw.constData(), &info), 0);

        QString reason;
        ContainerLock third;
        QCOMPARE(third.acquire(QFile::encodeName(dir.filePath(QStringLiteral("missing/x.lock"))), &reason), ContainerLock::Outcome::Failed);
        QVERIFY(!reason.isEmpty() && !third.isHeld());
    }

    // Another process is refused while this one holds the lock and the other way round; a holder
    // that is killed leaves nothing behind that blocks.
    void otherProcessesAndCrashes()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("x.lock")));
        {
            ContainerLock mine;
            QCOMPARE(mine.acquire(path), ContainerLock::Outcome::Acquired);
            OtherProcess other;
            QCOMPARE(other.tryLock(path), QStringLiteral("in use"));
        }
        OtherProcess holder;
        QCOMPARE(holder.tryLock(path), QStringLiteral("held"));
        ContainerLock mine;
        QCOMPARE(mine.acquire(path), ContainerLock::Outcome::InUse);
        holder.kill();
        QCOMPARE(mine.acquire(path), ContainerLock::Outcome::Acquired);
    }

    // A program started while the lock is held (git run by the garbage collection) does not keep
    // it once the program itself has let go.
    void programsStartedMeanwhileDoNotInheritIt()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("x.lock")));
        ContainerLock mine;
        QCOMPARE(mine.acquire(path), ContainerLock::Outcome::Acquired);
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(child.waitForStarted());
        mine.release();
        ContainerLock next;
        const ContainerLock::Outcome outcome = next.acquire(path);
        child.kill();
        child.waitForFinished();
        QCOMPARE(outcome, ContainerLock::Outcome::Acquired);
    }

    // A container open in one context is refused to another until it is closed; closing and
    // reopening the repository object in between (a switch, a garbage collection) keeps it.
    void containerStaysWithItsOpener()
    {
        ContainerFixture container;
        const QByteArray path = QFile::encodeName(container.path());
        RepositoryContext first;
        QString refusal;
        QCOMPARE(openContainer(&first, path.constData(), &refusal), 0);
        QVERIFY(refusal.isEmpty());
        QVERIFY(QFileInfo(QFile::decodeName(lockFileOf(container))).isFile());
        const QString expected = inUseText(first);

        // The refused opener writes nothing into the repository.
        container.git({QStringLiteral("config"), QStringLiteral("core.autocrlf"), QStringLiteral("input")});
        auto refused = [&]() {
            RepositoryContext second;
            QString text;
            const int result = openContainer(&second, path.constData(), &text);
            closeContainer(&second);
            return result == GIT_ELOCKED && text == expected;
        };
        QVERIFY(refused());
        QCOMPARE(container.git({QStringLiteral("config"), QStringLiteral("core.autocrlf")}).trimmed(),
                 QStringLiteral("input"));

        closeRepository(&first);
        QVERIFY(refused());
        QCOMPARE(openRepository(&first, path.constData()), 0);
        QVERIFY(refused());
        // Opening the same container again keeps the hold without a gap.
        closeRepository(&first);
        QCOMPARE(openContainer(&first, path.constData(), &refusal), 0);
        QVERIFY(refused());

        closeContainer(&first);
        QVERIFY(!first.instanceLock.isHeld());
        RepositoryContext third;
        QCOMPARE(openContainer(&third, path.constData(), &refusal), 0);
        QVERIFY(refusal.isEmpty());
        closeContainer(&third);
        QVERIFY(QFileInfo(QFile::decodeName(lockFileOf(container))).isFile());
    }

    // Two instances on one container: the second is refused with a message that names the
    // container and goes on as when no container is found; once the first is gone it opens.
    void secondWindowIsRefused()
    {
        ContainerFixture container;
        CurrentDirectory cwd(container.path());
        auto first = std::make_unique<MainWindow>();
        QString error;
        QCOMPARE(first->init(&error), 0);

        MainWindow second;
        QString refusal;
        QCOMPARE(second.init(&refusal), int(GIT_ELOCKED));
        QCOMPARE(refusal, inUseText(first->repoContext));
        QVERIFY(!second.repositoryOpen && !second.repoContext.repo && !second.repoContext.instanceLock.isHeld());

        first.reset();
        QCOMPARE(second.init(&error), 0);
        QVERIFY(second.repositoryOpen);
    }

    // Where the program falls back to when no container opens, the settings dialog, says why.
    void settingsDialogShowsTheRefusal()
    {
        ContainerFixture container;
        RepositoryContext holder;
        QString refusal;
        QCOMPARE(openContainer(&holder, QFile::encodeName(container.path()).constData(), &refusal), 0);
        CurrentDirectory cwd(container.path());
        MainWindow window;
        SettingsDialog dialog(&window);
        QVERIFY(!window.repositoryOpen);
        const QString shown = dialog.ui->logLabelContainer->text();
        QVERIFY2(shown.contains(inUseText(holder)), qPrintable(shown));
        closeContainer(&holder);
    }

    // A window that opens another container lets the first one go; one that finds no container
    // holds none.
    void openingAnotherContainerReleasesTheFirst()
    {
        ContainerFixture first, second;
        QTemporaryDir empty(QDir::tempPath() + QStringLiteral("/vm-empty-XXXXXX"));
        MainWindow window;
        QString error;
        {
            CurrentDirectory cwd(first.path());
            QCOMPARE(window.init(&error), 0);
        }
        ContainerLock probe;
        QCOMPARE(probe.acquire(lockFileOf(first)), ContainerLock::Outcome::InUse);
        {
            CurrentDirectory cwd(second.path());
            QCOMPARE(window.init(&error), 0);
        }
        QCOMPARE(probe.acquire(lockFileOf(first)), ContainerLock::Outcome::Acquired);
        QCOMPARE(probe.acquire(lockFileOf(second)), ContainerLock::Outcome::InUse);
        {
            CurrentDirectory cwd(empty.path());
            QVERIFY(window.init(&error) < 0);
        }
        QVERIFY(!window.repoContext.instanceLock.isHeld());
        QCOMPARE(probe.acquire(lockFileOf(second)), ContainerLock::Outcome::Acquired);
    }

    // A git repository that is no container (a clone of the program's own sources, say) is
    // refused without a lock file being left in it; a lock file someone else made stays as it
    // was, and a container opened before is let go.
    void repositoryThatIsNoContainerKeepsNoLockFile_data()
    {
        QTest::addColumn<bool>("foreignLockFile");
        QTest::addColumn<bool>("containerBefore");
        QTest::newRow("plain repository") << false << false;
        QTest::newRow("someone else's lock file") << true << false;
        QTest::newRow("after a container") << false << true;
    }
    void repositoryThatIsNoContainerKeepsNoLockFile()
    {
        QFETCH(bool, foreignLockFile);
        QFETCH(bool, containerBefore);
        ContainerFixture plain;
        plain.removePath(QStringLiteral("defaultconfig"));
        plain.removePath(QStringLiteral(".git/devstamp"));
        const QString lockFile = QFile::decodeName(lockFileOf(plain));
        if (foreignLockFile) {
            QFile file(lockFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("theirs");
        }
        ContainerFixture container;
        MainWindow window;
        QString error;
        if (containerBefore) {
            CurrentDirectory cwd(container.path());
            QCOMPARE(window.init(&error), 0);
            QVERIFY(window.repoContext.instanceLock.isHeld());
        }
        {
            CurrentDirectory cwd(plain.path());
            QCOMPARE(window.init(&error), -1);
        }
        QCOMPARE(error, QStringLiteral("Could not find vorbix!!"));
        QVERIFY(!window.repositoryOpen && !window.repoContext.instanceLock.isHeld());
        if (foreignLockFile) {
            QFile file(lockFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("theirs"));
        } else {
            QVERIFY(!QFileInfo::exists(lockFile));
        }
        ContainerLock probe;
        QCOMPARE(probe.acquire(lockFileOf(container)), ContainerLock::Outcome::Acquired);
    }
};

int main(int argc, char *argv[])
{
    const QByteArray heldPath = qgetenv(holderVariable);
    if (!heldPath.isEmpty())
        return holdLockUntilInputEnds(heldPath);
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    TestContainerLock tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_containerlock.moc"
