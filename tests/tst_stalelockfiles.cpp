// Lock files that a program which ended abnormally left in the repository: every operation they
// block says which file is in the way and what may be done about it, removes nothing and
// changes nothing else.
#include "ContainerFixture.h"
#include "CredentialManager.h"
#include "ExplainGitError.h"
#include "GitHolders.h"
#include "GitHttpServer.h"
#include "MainWindow.h"
#include "PackageWorkerRig.h"
#include "RepositoryContext.h"
#include "TestEnvironment.h"
#include "VisuState.h"
#include "Worker.h"
#include "WorkerHost.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>

#include <memory>

using namespace VorbixManager;

namespace {

const QString advice = QStringLiteral(
    "a program that ended abnormally may have left it; it may be removed when no other program uses the container");

const QString channelUser = QStringLiteral("fixture-user");
const QString channelPassword = QStringLiteral("stale lock password");

// A worker on the test thread: its requests run to their end inside the call, and its answers
// arrive at once.
struct DirectWorker {
    WorkerHost host;
    Worker worker{&host};
    QStringList errors;
    int lastState = -1;

    explicit DirectWorker(const QString &containerPath)
    {
        if (openRepository(&host.repoContext, QFile::encodeName(containerPath).constData()) != 0
            || addContainerIgnoreRules(host.repoContext.repo) != 0)
            qFatal("cannot open the container");
        QObject::connect(&worker, &Worker::log, [this](int level, const QString &message) {
            if (level == 3)
                errors << message;
        });
        QObject::connect(&worker, &Worker::setVisuState, [this](int state) { lastState = state; });
    }
    ~DirectWorker()
    {
        host.replaceFetchRemote(nullptr);
        host.dropVersionList();
        closeRepository(&host.repoContext);
    }
};

// Deletes a version the way the user does: chosen in the version table, confirmed, and the
// window's log returned.
QString deleteVersionInWindow(const ContainerFixture &container, const QString &name)
{
    CurrentDirectory cwd(container.path());
    MainWindow window;
    window.runMessageBox = [](QMessageBox &) { return static_cast<int>(QMessageBox::Yes); };
    QString error;
    if (window.init(&error) != 0)
        qFatal("cannot open the container: %s", qPrintable(error));
    window.ui->overviewTabWidget->setCurrentIndex(1);
    const QSortFilterProxyModel *proxy = window.versionProxyModel;
    for (int row = 0; row < proxy->rowCount(); ++row) {
        if (proxy->index(row, 1).data().toString() == name)
            window.ui->versionTableView->setCurrentIndex(proxy->index(row, 2));
    }
    window.ui->deleteButton->click();
    return window.ui->logTextEdit->toPlainText();
}

} // namespace

class TestStaleLockFiles : public QObject
{
    Q_OBJECT
    std::unique_ptr<ContainerFixture> m_source;
    std::unique_ptr<GitHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_packages;

private slots:
    void initTestCase()
    {
        TestEnvironment::isolateUserFiles();
        QVERIFY(git_libgit2_init() > 0);
        m_packages = std::make_unique<QTemporaryDir>();
        QVERIFY(m_packages->isValid());

        // A channel that offers the version "X", which the containers below do not have.
        m_source = std::make_unique<ContainerFixture>();
        m_source->writeFile(QStringLiteral("kit/tool.txt"), "X\n");
        m_source->commitVersion(QStringLiteral("X"));
        m_server = std::make_unique<GitHttpServer>();
        m_server->addUser(channelUser, channelPassword);
        m_server->addRepository(QStringLiteral("channel.git"), m_source->path());
        QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        writeCredentials(ChannelDetails(QStringLiteral("stable"), url), ChannelCredentials(channelUser, channelPassword),
                         credentialTargetPrefix());
    }
    void cleanupTestCase()
    {
        m_server.reset();
        git_libgit2_shutdown();
    }

    void explainsFailures_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("gitDir");
        QTest::addColumn<QString>("explained");
        const QString master = QStringLiteral("/c/.git/refs/heads/master.lock");
        const QString indexLocked = QString::fromLatin1(PatchUtils::indexLockedText);
        const QString odd = QStringLiteral("/a b/it's/.git/refs/tags/v 1.lock");
        QTest::newRow("lock found, reason left empty")
            << QStringLiteral("failed to lock file '%1' for writing: ").arg(master) << QString()
            << QStringLiteral("failed to lock file '%1' for writing - the lock file %1 is in the way: ").arg(master) + advice;
        QTest::newRow("lock made meanwhile")
            << QStringLiteral("failed to create locked file '%1': File exists").arg(master) << QString()
            << QStringLiteral("failed to create locked file '%1': File exists - the lock file %1 is in the way: ").arg(master)
                + advice;
        QTest::newRow("blanks and quotes in the path")
            << QStringLiteral("failed to lock file '%1' for writing: ").arg(odd) << QStringLiteral("/c/.git/")
            << QStringLiteral("failed to lock file '%1' for writing - the lock file %1 is in the way: ").arg(odd) + advice;
        // libgit2 names no file for the index: the repository's git directory gives it.
        QTest::newRow("index locked") << indexLocked << QStringLiteral("/a b/it's/.git/")
                                      << indexLocked + QStringLiteral(" - the lock file /a b/it's/.git/index.lock is in the way: ")
                + advice;
        QTest::newRow("index locked, repository unknown") << indexLocked << QString() << indexLocked;
        QTest::newRow("empty reason, no lock") << QStringLiteral("failed to write out file: ") << QStringLiteral("/c/.git/")
                                               << QStringLiteral("failed to write out file");
        QTest::newRow("other failure") << QStringLiteral("reference 'refs/tags/x' not found") << QStringLiteral("/c/.git/")
                                       << QStringLiteral("reference 'refs/tags/x' not found");
        QTest::newRow("no text") << QString() << QString() << QString();
    }
    void explainsFailures()
    {
        QFETCH(QString, text);
        QFETCH(QString, gitDir);
        QFETCH(QString, explained);
        QCOMPARE(PatchUtils::explainGitFailure(text, gitDir), explained);
    }

    // A stale lock file on the reference an operation must write: the operation fails, its log
    // line names the file and explains it, and the container is exactly as it was, lock file
    // included.
    void blockedOperationNamesTheLockFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("lockFile"); // in the git directory; {branch}: HEAD's branch
        QTest::addColumn<int>("failedState");  // -1: a window operation without a state
        QTest::newRow("switch") << "switch" << "refs/heads/{branch}.lock" << int(VisuState::SwitchFailed);
        // The index's lock stops a switch before the branch moves or a file changes, and a reset
        // before its checkout.
        QTest::newRow("switch, index") << "switch" << "index.lock" << int(VisuState::SwitchFailed);
        QTest::newRow("reset, index") << "reset" << "index.lock" << int(VisuState::ResetFailed);
        QTest::newRow("apply") << "apply" << "refs/tags/B.lock" << int(VisuState::ApplyFailed);
        QTest::newRow("tag deletion") << "delete" << "refs/tags/A.lock" << -1;
        QTest::newRow("fetch") << "fetch" << "refs/tags/X.lock" << int(VisuState::FetchFailed);
    }
    void blockedOperationNamesTheLockFile()
    {
        QFETCH(QString, operation);
        QFETCH(QString, lockFile);
        QFETCH(int, failedState);

        ContainerFixture container;
        container.writeFile(QStringLiteral("a.txt"), "A\n");
        container.writeFile(QStringLiteral("only-in-a.txt"), "A only\n");
        container.commitVersion(QStringLiteral("A"));
        container.removePath(QStringLiteral("only-in-a.txt"));
        container.writeFile(QStringLiteral("a.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        // Something for a reset to restore and something for a switch's link sweep to remove
        // (a link where the version A has a file).
        container.writeFile(QStringLiteral("a.txt"), "local change\n");
        container.makeLink(QStringLiteral("only-in-a.txt"), QStringLiteral("a.txt"));
        const QString package = m_packages->filePath(QStringLiteral("%1.vup").arg(QTest::currentDataTag()));
        if (operation == QLatin1String("apply")) {
            // The package of B, applied again after B's tag went: only the tag is to be written.
            DirectWorker writer(container.path());
            writer.worker.doCreateButtonClicked(payloadFor(container, QStringLiteral("A"), QStringLiteral("B"), package));
            QCOMPARE(writer.errors, QStringList());
            container.git({QStringLiteral("tag"), QStringLiteral("-d"), QStringLiteral("B")});
        }

        // HEAD reads "ref: refs/heads/NAME".
        const QString branch = QString::fromUtf8(container.readFile(QStringLiteral(".git/HEAD")).trimmed().mid(16));
        lockFile.replace(QStringLiteral("{branch}"), branch);
        container.writeFile(QStringLiteral(".git/") + lockFile, QByteArray());
        const QString lockPath = QFileInfo(container.path()).canonicalFilePath() + QStringLiteral("/.git/") + lockFile;
        const QStringList before = container.snapshot();

        QStringList errors;
        if (operation == QLatin1String("delete")) {
            for (const QString &line : deleteVersionInWindow(container, QStringLiteral("A")).split(QLatin1Char('\n'))) {
                if (line.contains(QLatin1String("ERROR")))
                    errors << line;
            }
        } else {
            DirectWorker direct(container.path());
            if (operation == QLatin1String("switch")) {
                git_object *target = nullptr;
                QCOMPARE(git_revparse_single(&target, direct.host.repoContext.repo, "refs/tags/A"), 0);
                GitObjectPtr targetHolder(target);
                direct.worker.doSwitch(&direct.host.repoContext, target);
            } else if (operation == QLatin1String("reset")) {
                direct.worker.doReset(&direct.host.repoContext);
            } else if (operation == QLatin1String("apply")) {
                direct.worker.doApplyPatch(package);
            } else {
                const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
                direct.host.channelList = {ChannelDetails(QStringLiteral("stable"), url)};
                direct.host.currentChannel = (QStringLiteral("stable#") + url).toUtf8();
                direct.worker.doFetch(QByteArray("refs/tags/X"));
            }
            QCOMPARE(direct.lastState, failedState);
            errors = direct.errors;
        }

        const QString explanation = QStringLiteral("the lock file %1 is in the way: ").arg(lockPath) + advice;
        // The first error line is the failure's (the window may add its general hint after it).
        QVERIFY2(!errors.isEmpty() && errors.first().contains(explanation), qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY2(!errors.first().contains(QLatin1String(": ,")) && !errors.first().contains(QLatin1String(": )"))
                     && !errors.first().trimmed().endsWith(QLatin1Char(':')),
                 qPrintable(errors.first()));
        QVERIFY(QFileInfo(lockPath).isFile());
        QCOMPARE(container.snapshot(), before);
    }
};

VM_TEST_MAIN(TestStaleLockFiles)
#include "tst_stalelockfiles.moc"
