// The worker's verify, reset and switch requests, run on a real worker thread against real
// containers; every answer is recorded in the order it reaches the requesting thread.
#include "CheckoutMoveAside.h"
#include "ContainerFixture.h"
#include "FileSizeLimit.h"
#include "FileSizeSignal.h"
#include "FolderNesting.h"
#include "GitHolders.h"
#include "GitTwin.h"
#include "ImmutableEntry.h"
#include "OrdinaryUser.h"
#include "SmallDisk.h"
#include "SubMount.h"
#include "RepositoryContext.h"
#include "RevList.h"
#include "NonFileEntryMaker.h"
#include "TestEnvironment.h"
#include "TestShard.h"
#include "Worker.h"
#include "WorkerHost.h"
#include "WorkerRequestRig.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <git2/sys/index.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace {

const QString verifyStartLine = QStringLiteral(
    "log 1 Start verification depending on the internal state this can last serveral minutes. "
    "to optimize database run garbage collector");


// Replaces the block of checkout progress reports (its range, its text, then values) by one
// line "checkout progress" after checking its shape: the range comes first, values never go
// back and end at the total.
QStringList withCheckoutProgressFolded(const QStringList &answers, QString *problem)
{
    QStringList folded;
    for (int i = 0; i < answers.size(); ++i) {
        const bool afterPrepare = i >= 3 && answers[i - 3] == QLatin1String("text Prepare Checkout");
        if (!afterPrepare || !answers[i].startsWith(QLatin1String("range 0.."))) {
            folded << answers[i];
            continue;
        }
        const int total = answers[i].mid(9).toInt();
        if (i + 1 >= answers.size() || answers[i + 1] != QLatin1String("text Checkout Files")) {
            *problem = QStringLiteral("checkout range not followed by its text");
            return answers;
        }
        int last = -1;
        int j = i + 2;
        for (; j < answers.size() && answers[j].startsWith(QLatin1String("value ")); ++j) {
            const int value = answers[j].mid(6).toInt();
            if (value < last || value > total) {
                *problem = QStringLiteral("checkout value %1 out of order (total %2)").arg(value).arg(total);
                return answers;
            }
            last = value;
        }
        if (last != total) {
            *problem = QStringLiteral("checkout progress ended at %1 of %2").arg(last).arg(total);
            return answers;
        }
        folded << QStringLiteral("checkout progress");
        i = j - 1;
    }
    return folded;
}

// "git status --porcelain" without the user configuration and the temporary folders, which the
// program keeps out of version control by its own in-memory rules.
QStringList porcelainOutsideKeptDirs(const ContainerFixture &container)
{
    QStringList lines;
    for (const QString &line : container.porcelain()) {
        if (line == QLatin1String("?? config/") || line.endsWith(QLatin1String(".vorbixmanager/")))
            continue;
        lines << line;
    }
    return lines;
}

// Every index entry whose recorded size or modification time differs from the file in the
// working directory, one line each; empty when a verification can trust the index without
// reading a single file.
QStringList indexEntriesWithStaleStat(const ContainerFixture &container)
{
    QStringList stale;
    git_index *index = nullptr;
    const QByteArray indexPath = QFile::encodeName(container.filePath(QStringLiteral(".git/index")));
    if (git_index_open(&index, indexPath.constData()) != 0)
        return {QStringLiteral("cannot read the index")};
    GitIndexPtr holder(index);
    for (size_t i = 0; i < git_index_entrycount(index); ++i) {
        const git_index_entry *entry = git_index_get_byindex(index, i);
        struct stat info;
        const QByteArray path = QFile::encodeName(container.path()) + '/' + entry->path;
        if (::lstat(path.constData(), &info) != 0 || entry->file_size != uint32_t(info.st_size)
            || entry->mtime.seconds != int32_t(info.st_mtim.tv_sec)
            || entry->mtime.nanoseconds != uint32_t(info.st_mtim.tv_nsec)) {
            stale << QString::fromUtf8(entry->path);
        }
    }
    return stale;
}

// A relative path of count folders, each named "n".
QString nestedNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("n");
    return names.join(QLatin1Char('/'));
}

const QStringList resetSuccess = {
    QStringLiteral("text Prepare Reset"),  QStringLiteral("range 0..100"),
    QStringLiteral("value 0"),             QStringLiteral("log 1 Prepare Reset DONE"),
    QStringLiteral("text Prepare Checkout"), QStringLiteral("range 0..100"),
    QStringLiteral("value 0"),             QStringLiteral("checkout progress"),
    QStringLiteral("log 1 Checkout Files DONE"), QStringLiteral("state 5"),
};

const QStringList switchUpToCheckoutDone = {
    QStringLiteral("log 1 Prepare Reset DONE"), QStringLiteral("text Prepare Checkout"),
    QStringLiteral("range 0..100"),           QStringLiteral("value 0"),
    QStringLiteral("checkout progress"),      QStringLiteral("log 1 Checkout Files DONE"),
};

const QStringList switchSuccess = switchUpToCheckoutDone
    + QStringList{QStringLiteral("overview 1"), QStringLiteral("log 1 Version switch DONE"), QStringLiteral("state 8")};

const QStringList switchReopenFailed = switchUpToCheckoutDone
    + QStringList{QStringLiteral("log 3 Could not reopen repository"), QStringLiteral("state 8")};

QStringList verifyAnswers(const QStringList &tail)
{
    return QStringList{QStringLiteral("state 2"), QStringLiteral("text Verify"), QStringLiteral("range 0..100"),
                       QStringLiteral("value 0"), verifyStartLine}
        + tail;
}

// Untracked files and directories, the user configuration and temporary folders.
void addUntrackedAndKept(ContainerFixture &container)
{
    container.writeFile(QStringLiteral("junk.txt"), "untracked\n");
    container.writeFile(QStringLiteral("junkdir/one/two.txt"), "untracked too\n");
    container.writeFile(QStringLiteral("config/user.ini"), "user=1\n");
    container.writeFile(QStringLiteral(".vorbixmanager/data/work.bin"), "temp\n");
    container.writeFile(QStringLiteral("lib/.vorbixmanager/nested.bin"), "nested temp\n");
}

// A container with a version "A" holding files, nested directories and an executable.
// The rows of a test that runs once as a reset and once as a switch (column "switching").
void addResetAndSwitchRows()
{
    QTest::addColumn<bool>("switching");
    QTest::newRow("reset") << false;
    QTest::newRow("switch") << true;
}

void buildVersionA(ContainerFixture &container)
{
    container.writeFile(QStringLiteral("top.txt"), "top A\n");
    container.writeFile(QStringLiteral("bin/tool"), "#!/bin/sh\necho A\n", true);
    container.writeFile(QStringLiteral("lib/a.txt"), "a\n");
    container.writeFile(QStringLiteral("lib/sub/b.txt"), "b\n");
    container.writeFile(QStringLiteral("linked/file.txt"), "tracked file\n");
    container.writeFile(QStringLiteral("linked/dir/inner.txt"), "tracked inner\n");
    container.writeFile(QStringLiteral("deep/er/est.txt"), "deepest\n");
    container.commitVersion(QStringLiteral("A"));
}

// Local changes of every kind on the paths of version "A", plus the user configuration and the
// temporary folders.
void messUp(ContainerFixture &container)
{
    container.writeFile(QStringLiteral("top.txt"), "changed\n");
    container.removePath(QStringLiteral("lib/a.txt"));
    container.writeFile(QStringLiteral("lib/sub/b.txt"), "staged\n");
    container.git({QStringLiteral("add"), QStringLiteral("lib/sub/b.txt")});
    container.writeFile(QStringLiteral("lib/sub/b.txt"), "staged then changed\n");
    container.writeFile(QStringLiteral("bin/tool"), "#!/bin/sh\necho A\n", false);
    container.writeFile(QStringLiteral("deep/er/new.txt"), "untracked in a tracked directory\n");
    addUntrackedAndKept(container);
}

// A directory outside the container with a file and a directory that links point to.
struct OutsideTree {
    OutsideTree() : dir(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"))
    {
        write(QStringLiteral("target.txt"), "outside file\n");
        write(QStringLiteral("targetdir/inner.txt"), "outside inner\n");
        write(QStringLiteral("targetdir/other.txt"), "outside other\n");
        write(QStringLiteral("deepdir/est.txt"), "outside deep\n");
    }
    void write(const QString &relative, const QByteArray &content)
    {
        const QString full = dir.path() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(full));
    }
    // Every file below the directory with its content, to compare before and after.
    QStringList snapshot() const
    {
        QStringList lines;
        QDirIterator it(dir.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            const QByteArray content = QFileInfo(path).isDir() ? QByteArray("<dir>")
                : file.open(QIODevice::ReadOnly)               ? file.readAll()
                                                               : QByteArray("<unreadable>");
            lines << path.mid(dir.path().size()) + QLatin1Char('=') + QString::fromUtf8(content);
        }
        lines.sort();
        return lines;
    }
    QString path(const QString &relative) const { return dir.path() + QLatin1Char('/') + relative; }
    QTemporaryDir dir;
};

// Replaces tracked paths of version "A" by links into the outside tree.
void linkTrackedPathsOutside(ContainerFixture &container, const OutsideTree &outside)
{
    container.removePath(QStringLiteral("linked/file.txt"));
    container.makeLink(QStringLiteral("linked/file.txt"), outside.path(QStringLiteral("target.txt")));
    container.removePath(QStringLiteral("linked/dir"));
    container.makeLink(QStringLiteral("linked/dir"), outside.path(QStringLiteral("targetdir")));
    container.removePath(QStringLiteral("deep/er"));
    container.makeLink(QStringLiteral("deep/er"), outside.path(QStringLiteral("deepdir")));
    container.makeLink(QStringLiteral("untracked-link"), outside.path(QStringLiteral("targetdir")));
}

// A container's versions, built on a fresh container; HEAD ends on the version the operation
// starts from, with a clean working directory.
using BuildVersions = std::function<void(ContainerFixture &)>;
// Working-directory changes made before the operation; outside: a directory of the test's own
// outside the container.
using ChangeWorkdir = std::function<void(ContainerFixture &, const QString &outside)>;

// Sets the file's access and modification times to 2001-01-01.
bool setOldTimes(const QString &path)
{
    const struct timespec oldTime[2] = {{978307200, 0}, {978307200, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), oldTime, AT_SYMLINK_NOFOLLOW) == 0;
}

bool hardLink(const QString &existing, const QString &newPath)
{
    QFile::remove(newPath);
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(newPath).constData()) == 0;
}

QByteArray readFileAt(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
}

bool isRealDir(const QString &path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isDir();
}


// A status list as "git status --porcelain" lines, sorted (no renames).
QStringList statusListAsPorcelain(git_status_list *list)
{
    QStringList lines;
    for (size_t i = 0; i < git_status_list_entrycount(list); ++i) {
        const git_status_entry *entry = git_status_byindex(list, i);
        const unsigned status = entry->status;
        const git_diff_delta *delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
        const QString path = QString::fromUtf8(delta->new_file.path);
        if (status & GIT_STATUS_WT_NEW) {
            lines << QStringLiteral("?? ") + path;
            continue;
        }
        const char x = (status & GIT_STATUS_INDEX_NEW) ? 'A'
            : (status & GIT_STATUS_INDEX_MODIFIED)     ? 'M'
            : (status & GIT_STATUS_INDEX_DELETED)      ? 'D'
            : (status & GIT_STATUS_INDEX_TYPECHANGE)   ? 'T'
                                                       : ' ';
        const char y = (status & GIT_STATUS_WT_MODIFIED) ? 'M'
            : (status & GIT_STATUS_WT_DELETED)           ? 'D'
            : (status & GIT_STATUS_WT_TYPECHANGE)        ? 'T'
                                                         : ' ';
        lines << QString(QLatin1Char(x)) + QLatin1Char(y) + QLatin1Char(' ') + path;
    }
    lines.sort();
    return lines;
}
} // namespace

Q_DECLARE_METATYPE(BuildVersions)
Q_DECLARE_METATYPE(ChangeWorkdir)

// Compares recorded answers and shows all of them when they differ.
#define COMPARE_ANSWERS(actual, expected)                                                          \
    do {                                                                                           \
        const QStringList recorded = (actual);                                                     \
        if (recorded != (expected))                                                                \
            qWarning().noquote() << "recorded answers:\n" + recorded.join(QLatin1Char('\n'));      \
        QCOMPARE(recorded, (expected));                                                            \
    } while (false)

class TestWorker : public QObject
{
    Q_OBJECT
private slots:
    void init() { SKIP_ROWS_OF_OTHER_SHARDS(); }

    void initTestCase()
    {
        // The program holds one libgit2 initialisation for its whole run; so does this suite, so
        // that closing a repository never shuts libgit2 down between two steps.
        QVERIFY(git_libgit2_init() > 0);
    }
    void cleanupTestCase() { git_libgit2_shutdown(); }

    void verifyListsTheDifferences()
    {
        ContainerFixture container;
        buildVersionA(container);
        messUp(container);
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));

        WorkerRig rig(&host);
        emit rig.requester.doVerify(&host.repoContext);
        QVERIFY(rig.waitForFinalAnswers(1));
        COMPARE_ANSWERS(rig.recorder.answers, verifyAnswers({QStringLiteral("verifyFinished")}));
        QVERIFY(host.repoContext.statusList);
        QCOMPARE(int(git_status_list_entrycount(host.repoContext.statusList)),
                 porcelainOutsideKeptDirs(container).size());
    }

    void requestOnMissingRepositoryStillAnswers_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("nullContext");
        QTest::addColumn<QStringList>("expected");
        const QString notOpen = QStringLiteral("log 3 Repository not open");
        const QStringList verify = verifyAnswers({notOpen, QStringLiteral("verifyFinished")});
        const QStringList reset = {QStringLiteral("text Prepare Reset"), QStringLiteral("range 0..100"),
                                   QStringLiteral("value 0"), notOpen, QStringLiteral("state 4")};
        const QStringList switching = {notOpen, QStringLiteral("state 7")};
        QTest::newRow("verify, null context") << "verify" << true << verify;
        QTest::newRow("verify, closed context") << "verify" << false << verify;
        QTest::newRow("reset, null context") << "reset" << true << reset;
        QTest::newRow("reset, closed context") << "reset" << false << reset;
        QTest::newRow("switch, null context") << "switch" << true << switching;
        QTest::newRow("switch, closed context") << "switch" << false << switching;
    }
    void requestOnMissingRepositoryStillAnswers()
    {
        QFETCH(QString, request);
        QFETCH(bool, nullContext);
        QFETCH(QStringList, expected);
        ContainerHost host;
        RepositoryContext *ctx = nullContext ? nullptr : &host.repoContext;
        WorkerRig rig(&host);
        if (request == QLatin1String("verify"))
            emit rig.requester.doVerify(ctx);
        else if (request == QLatin1String("reset"))
            emit rig.requester.doReset(ctx);
        else
            emit rig.requester.doSwitch(ctx, nullptr);
        QVERIFY(rig.waitForFinalAnswers(1));
        COMPARE_ANSWERS(rig.recorder.answers, expected);
    }

    void resetRestoresHeadAndKeepsUserData()
    {
        ContainerFixture container;
        buildVersionA(container);
        const QString headBefore = container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        const QString treeA = container.headTree();
        messUp(container);
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));

        WorkerRig rig(&host);
        emit rig.requester.doReset(&host.repoContext);
        QVERIFY(rig.waitForFinalAnswers(1));
        QString problem;
        COMPARE_ANSWERS(withCheckoutProgressFolded(rig.recorder.answers, &problem), resetSuccess);
        QCOMPARE(problem, QString());

        QCOMPARE(container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), headBefore);
        QCOMPARE(container.headTree(), treeA);
        QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
        QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("junkdir"))));
        QCOMPARE(container.readFile(QStringLiteral("config/user.ini")), QByteArray("user=1\n"));
        QCOMPARE(container.readFile(QStringLiteral(".vorbixmanager/data/work.bin")), QByteArray("temp\n"));
        QCOMPARE(container.readFile(QStringLiteral("lib/.vorbixmanager/nested.bin")), QByteArray("nested temp\n"));
        QVERIFY(QFileInfo(container.filePath(QStringLiteral("bin/tool"))).isExecutable());
    }

    void resetPutsTheIndexBackOnHead_data()
    {
        QTest::addColumn<QString>("indexState");
        QTest::newRow("staged change") << "staged";
        QTest::newRow("unresolved conflict") << "conflict";
        QTest::newRow("index file removed") << "removed";
        // The entries equal HEAD's tree, but the index keeps more than the tree.
        QTest::newRow("record of a resolved conflict") << "resolve-undo";
        QTest::newRow("names of a conflict") << "conflict-names";
        QTest::newRow("entry skipped in the working directory") << "skip-worktree";
        QTest::newRow("entry to be added later") << "intent-to-add";
        // The index equals HEAD's tree: the interrupted git operation still ends.
        QTest::newRow("interrupted cherry-pick") << "cherry-pick";
    }
    void resetPutsTheIndexBackOnHead()
    {
        QFETCH(QString, indexState);
        ContainerFixture container;
        buildVersionA(container);
        container.git({QStringLiteral("status"), QStringLiteral("--porcelain")}); // fresh stat data
        const QString blob = container.git({QStringLiteral("rev-parse"), QStringLiteral("A:top.txt")}).trimmed();
        const QString unmerged = QStringLiteral("0 %1\ttop.txt\n100644 %2 1\ttop.txt\n100644 %2 2\ttop.txt\n")
                                     .arg(QString(40, QLatin1Char('0')), blob);
        QFile pickHead(container.path() + QStringLiteral("/.git/CHERRY_PICK_HEAD"));
        if (indexState == QLatin1String("staged")) {
            container.writeFile(QStringLiteral("lib/a.txt"), "staged\n");
            container.git({QStringLiteral("add"), QStringLiteral("lib/a.txt")});
        } else if (indexState == QLatin1String("conflict")) {
            container.gitWithInput({QStringLiteral("update-index"), QStringLiteral("--index-info")}, unmerged.toLatin1());
        } else if (indexState == QLatin1String("removed")) {
            QVERIFY(QFile::remove(container.filePath(QStringLiteral(".git/index"))));
        } else if (indexState == QLatin1String("resolve-undo")) {
            container.gitWithInput({QStringLiteral("update-index"), QStringLiteral("--index-info")}, unmerged.toLatin1());
            container.git({QStringLiteral("update-index"), QStringLiteral("top.txt")});
            QVERIFY(!container.git({QStringLiteral("ls-files"), QStringLiteral("--resolve-undo")}).isEmpty());
        } else if (indexState == QLatin1String("conflict-names")) {
            git_index *index = nullptr;
            QCOMPARE(git_index_open(&index, QFile::encodeName(container.filePath(QStringLiteral(".git/index"))).constData()), 0);
            GitIndexPtr holder(index);
            QCOMPARE(git_index_name_add(index, "top.txt", "top.txt", "top-renamed.txt"), 0);
            QCOMPARE(git_index_write(index), 0);
        } else if (indexState == QLatin1String("skip-worktree")) {
            container.git({QStringLiteral("update-index"), QStringLiteral("--skip-worktree"), QStringLiteral("lib/a.txt")});
        } else if (indexState == QLatin1String("intent-to-add")) {
            container.writeFile(QStringLiteral("later.txt"), "later\n");
            container.git({QStringLiteral("add"), QStringLiteral("-N"), QStringLiteral("later.txt")});
        } else {
            QVERIFY(pickHead.open(QIODevice::WriteOnly));
            pickHead.write(container.git({QStringLiteral("rev-parse"), QStringLiteral("A^{commit}")}).toLatin1());
            pickHead.close();
        }
        container.writeFile(QStringLiteral("deep/er/est.txt"), "changed\n");
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));

        {
            Worker worker(&host);
            QCOMPARE(worker.resetRepo(&host.repoContext, nullptr), 0);
        }
        // The reset's first step alone leaves the index exactly on HEAD, written.
        checkIndexIsExactly(container, QStringLiteral("A"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!pickHead.exists());

        WorkerRig rig(&host);
        emit rig.requester.doReset(&host.repoContext);
        QVERIFY(rig.waitForFinalAnswers(1));
        QString problem;
        COMPARE_ANSWERS(withCheckoutProgressFolded(rig.recorder.answers, &problem), resetSuccess);
        QCOMPARE(problem, QString());
        checkIndexIsExactly(container, QStringLiteral("A"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(container.readFile(QStringLiteral("deep/er/est.txt")), QByteArray("deepest\n"));
        QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
    }

    // git can be told to take a file as unchanged without looking at it; the program never
    // does, and a reset or a switch restores such a file and leaves its entry plain.
    void filesHiddenByIndexFlagsAreRestored_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("switching");
        for (const char *flag : {"--assume-unchanged", "--skip-worktree"}) {
            for (const bool deleted : {false, true}) {
                for (const bool switching : {false, true}) {
                    QTest::addRow("%s, %s, %s", flag + 2, deleted ? "deleted" : "changed", switching ? "switch" : "reset")
                        << QString::fromLatin1(flag) << deleted << switching;
                }
            }
        }
    }
    void filesHiddenByIndexFlagsAreRestored()
    {
        QFETCH(QString, flag);
        QFETCH(bool, deleted);
        QFETCH(bool, switching);
        // Versions A and B hold the same "lib/a.txt"; the switch goes from B to A.
        ContainerFixture container;
        buildVersionA(container);
        if (switching) {
            container.writeFile(QStringLiteral("top.txt"), "top B\n");
            container.commitVersion(QStringLiteral("B"));
        }
        container.git({QStringLiteral("status"), QStringLiteral("--porcelain")}); // fresh stat data
        container.git({QStringLiteral("update-index"), flag, QStringLiteral("lib/a.txt")});
        if (deleted)
            container.removePath(QStringLiteral("lib/a.txt"));
        else
            container.writeFile(QStringLiteral("lib/a.txt"), "changed behind the flag\n");
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        QString problem;
        COMPARE_ANSWERS(withCheckoutProgressFolded(requestSwitchOrReset(host, switching, QStringLiteral("A")), &problem),
                        switching ? switchSuccess : resetSuccess);
        QCOMPARE(problem, QString());
        QCOMPARE(container.readFile(QStringLiteral("lib/a.txt")), QByteArray("a\n"));
        checkIndexIsExactly(container, QStringLiteral("A"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
    }

    // A disk that is full while the index is written: the request fails and says which file
    // could not be written and why (libgit2 gives no text of its own).
    void fullDiskWhileWritingTheIndex_data()
    {
        addResetAndSwitchRows();
    }
    void fullDiskWhileWritingTheIndex()
    {
        QFETCH(bool, switching);
        ContainerFixture container;
        // An index far larger than any other file the request writes.
        for (int i = 0; i < 300; ++i)
            container.writeFile(QStringLiteral("many/file-with-a-long-name-%1.txt").arg(i), "x\n");
        buildVersionA(container);
        container.writeFile(QStringLiteral("top.txt"), "top B\n");
        container.commitVersion(QStringLiteral("B"));
        container.writeFile(QStringLiteral("lib/a.txt"), "local change\n");
        const QString indexPath = QFileInfo(container.path()).canonicalFilePath() + QStringLiteral("/.git/index");
        QVERIFY(QFileInfo(indexPath).size() > 16384);
        const QStringList before = container.snapshot();
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        SwitchTarget target;
        if (switching) {
            prepareSwitchTarget(host, QStringLiteral("A"), &target);
            QVERIFY(target.object);
        }
        QStringList answers;
        {
            WorkerRig rig(&host);
            FileSizeLimit limit(8192);
            if (switching)
                emit rig.requester.doSwitch(&host.repoContext, target.object);
            else
                emit rig.requester.doReset(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            answers = rig.recorder.answers;
        }
        const QString failure = QStringLiteral("log 3 Could not write %1 - File too large").arg(indexPath);
        QString problem;
        if (switching) {
            // Branch and working directory are on A; the index could not follow.
            const QStringList expected = switchUpToCheckoutDone.mid(0, 5)
                + QStringList{failure,
                              QStringLiteral("log 3 The switch stopped part way: the branch names A now, the working "
                                             "directory is only partly updated; Reset Workingdir completes it"),
                              QStringLiteral("state 7")};
            COMPARE_ANSWERS(withCheckoutProgressFolded(answers, &problem), expected);
            QCOMPARE(problem, QString());
            QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("A")));
            QCOMPARE(container.readFile(QStringLiteral("top.txt")), QByteArray("top A\n"));
        } else {
            // The reset stops before it changes anything.
            const QStringList expected = resetSuccess.mid(0, 3) + QStringList{failure, QStringLiteral("state 4")};
            COMPARE_ANSWERS(answers, expected);
            QCOMPARE(container.snapshot(), before);
        }
    }

    void resetThatCannotWriteTheIndexChangesNothing()
    {
        // A stale lock on the index: the reset stops before its checkout, and the link sweep
        // that already read the working directory for that checkout removes nothing.
        ContainerFixture container;
        buildVersionA(container);
        container.removePath(QStringLiteral("linked/file.txt"));
        container.makeLink(QStringLiteral("linked/file.txt"), QStringLiteral("/nowhere"));
        container.writeFile(QStringLiteral("top.txt"), "local change\n");
        container.writeFile(QStringLiteral(".git/index.lock"), QByteArray());
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        WorkerRig rig(&host);
        emit rig.requester.doReset(&host.repoContext);
        QVERIFY(rig.waitForFinalAnswers(1));
        const QStringList answers = rig.recorder.answers;
        QCOMPARE(answers.size(), 5);
        QVERIFY2(answers[3].startsWith(QLatin1String("log 3 ")) && answers[3].contains(QLatin1String("index is locked")),
                 qPrintable(answers[3]));
        QCOMPARE(answers[4], QStringLiteral("state 4"));
        QVERIFY(QFileInfo(container.filePath(QStringLiteral("linked/file.txt"))).isSymLink());
        QCOMPARE(container.readFile(QStringLiteral("top.txt")), QByteArray("local change\n"));
    }

    void resetLeavesTheBranchAndItsStaleLockAlone()
    {
        // A program that ended while moving the branch may leave its lock file behind. A reset
        // keeps the version, so it never needs to take that lock.
        ContainerFixture container;
        buildVersionA(container);
        const QString headBefore = container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        messUp(container);
        container.writeFile(QStringLiteral(".git/refs/heads/master.lock"), headBefore.toLatin1() + '\n');
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));

        WorkerRig rig(&host);
        emit rig.requester.doReset(&host.repoContext);
        QVERIFY(rig.waitForFinalAnswers(1));
        QString problem;
        COMPARE_ANSWERS(withCheckoutProgressFolded(rig.recorder.answers, &problem), resetSuccess);
        QCOMPARE(problem, QString());
        QCOMPARE(container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), headBefore);
        QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
        QCOMPARE(container.readFile(QStringLiteral(".git/refs/heads/master.lock")), headBefore.toLatin1() + '\n');
    }

    void unreadableTrackedFilesAreListedAndRestored_data()
    {
        QTest::addColumn<QByteArray>("unreadableContent");
        QTest::newRow("content unchanged") << QByteArray("a\n");
        QTest::newRow("content changed, same size") << QByteArray("x\n");
    }
    void unreadableTrackedFilesAreListedAndRestored()
    {
        QFETCH(QByteArray, unreadableContent);
        RUN_AS_ORDINARY_USER();
        // The user owns the container; one tracked file has an old time stamp and no
        // permissions at all, another one has really changed.
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("lib/a.txt"), unreadableContent);
        const QByteArray unreadable = QFile::encodeName(container.filePath(QStringLiteral("lib/a.txt")));
        const struct timespec oldTime[2] = {{978307200, 0}, {978307200, 0}}; // 2001-01-01
        QCOMPARE(::utimensat(AT_FDCWD, unreadable.constData(), oldTime, 0), 0);
        QCOMPARE(::chmod(unreadable.constData(), 0), 0);
        container.writeFile(QStringLiteral("lib/sub/b.txt"), "changed\n");
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        WorkerRig rig(&host);

        emit rig.requester.doVerify(&host.repoContext);
        QVERIFY(rig.waitForFinalAnswers(1));
        COMPARE_ANSWERS(rig.recorder.answers, verifyAnswers({QStringLiteral("verifyFinished")}));
        QVERIFY(host.repoContext.statusList);
        QStringList listed;
        for (size_t i = 0; i < git_status_list_entrycount(host.repoContext.statusList); ++i) {
            const git_status_entry *entry = git_status_byindex(host.repoContext.statusList, i);
            QVERIFY(entry->index_to_workdir);
            QVERIFY(statusCategory(entry->status) == StatusCategory::Modified);
            listed << QString::fromUtf8(entry->index_to_workdir->new_file.path);
        }
        QCOMPARE(listed, QStringList({QStringLiteral("lib/a.txt"), QStringLiteral("lib/sub/b.txt")}));

        rig.recorder.answers.clear();
        emit rig.requester.doReset(&host.repoContext);
        QVERIFY(rig.waitForFinalAnswers(1));
        QString problem;
        COMPARE_ANSWERS(withCheckoutProgressFolded(rig.recorder.answers, &problem), resetSuccess);
        QCOMPARE(problem, QString());
        QVERIFY(QFileInfo(container.filePath(QStringLiteral("lib/a.txt"))).isReadable());
        QCOMPARE(container.readFile(QStringLiteral("lib/a.txt")), QByteArray("a\n"));
        QCOMPARE(container.readFile(QStringLiteral("lib/sub/b.txt")), QByteArray("b\n"));
        QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
    }

    void switchMovesToTheVersionAndReopens()
    {
        ContainerFixture container;
        buildVersionA(container);
        const QString commitA = container.git({QStringLiteral("rev-parse"), QStringLiteral("A^{commit}")});
        const QString treeA = container.treeOf(QStringLiteral("A"));
        // Version B: a file changed, one removed, one added, a directory turned into a file and
        // a file turned into a directory.
        container.writeFile(QStringLiteral("top.txt"), "top B\n");
        container.removePath(QStringLiteral("lib/a.txt"));
        container.writeFile(QStringLiteral("new/in/b.txt"), "only in B\n");
        container.removePath(QStringLiteral("lib/sub"));
        container.writeFile(QStringLiteral("lib/sub"), "now a file\n");
        container.removePath(QStringLiteral("bin/tool"));
        container.writeFile(QStringLiteral("bin/tool/readme"), "now a directory\n");
        container.commitVersion(QStringLiteral("B"));
        container.writeFile(QStringLiteral("new/in/b.txt"), "changed\n");
        container.writeFile(QStringLiteral("lib/sub"), "staged\n");
        container.git({QStringLiteral("add"), QStringLiteral("lib/sub")});
        container.removePath(QStringLiteral("top.txt"));
        addUntrackedAndKept(container);

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        SwitchTarget target;
        prepareSwitchTarget(host, QStringLiteral("A"), &target);
        QVERIFY(target.object);

        {
            WorkerRig rig(&host);
            emit rig.requester.doSwitch(&host.repoContext, target.object);
            QVERIFY(rig.waitForFinalAnswers(1));
            QString problem;
            COMPARE_ANSWERS(withCheckoutProgressFolded(rig.recorder.answers, &problem), switchSuccess);
            QCOMPARE(problem, QString());
        }

        QCOMPARE(container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), commitA);
        QCOMPARE(container.headTree(), treeA);
        QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
        QCOMPARE(container.readFile(QStringLiteral("config/user.ini")), QByteArray("user=1\n"));
        QCOMPARE(container.readFile(QStringLiteral(".vorbixmanager/data/work.bin")), QByteArray("temp\n"));

        // The version list went before the repository was closed; the context is open afresh,
        // with the container's ignore rules on the new repository object.
        QVERIFY(!host.revList);
        const RepositoryContext &ctx = host.repoContext;
        QVERIFY(ctx.repo && ctx.config && !ctx.statusList);
        QCOMPARE(ctx.newCount, -1);
        int ignored = 0;
        QCOMPARE(git_ignore_path_is_ignored(&ignored, ctx.repo, "config/user.ini"), 0);
        QCOMPARE(ignored, 1);
        QCOMPARE(git_ignore_path_is_ignored(&ignored, ctx.repo, ".vorbixmanager/data/work.bin"), 0);
        QCOMPARE(ignored, 1);
    }

    // A file that a switch or a reset rewrites is written as a new file, as git writes it: a
    // hard link to the old file elsewhere keeps the old content, and every file written has
    // its version's content.
    void rewrittenFilesAreNewFiles_data()
    {
        addResetAndSwitchRows();
    }
    void rewrittenFilesAreNewFiles()
    {
        QFETCH(bool, switching);
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("top.txt"), "top B\n");
        container.writeFile(QStringLiteral("lib/a.txt"), "a of B\n");
        container.writeFile(QStringLiteral("bin/tool"), "#!/bin/sh\necho B\n", true);
        container.commitVersion(QStringLiteral("B"));
        if (switching) {
            container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        } else {
            container.writeFile(QStringLiteral("top.txt"), "changed locally\n");
            container.writeFile(QStringLiteral("lib/a.txt"), "changed locally\n");
        }
        const QByteArray before = container.readFile(QStringLiteral("top.txt"));
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString linkPath = elsewhere.path() + QStringLiteral("/top-link.txt");
        QCOMPARE(::link(QFile::encodeName(container.filePath(QStringLiteral("top.txt"))).constData(),
                        QFile::encodeName(linkPath).constData()),
                 0);

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        QString problem;
        COMPARE_ANSWERS(withCheckoutProgressFolded(requestSwitchOrReset(host, switching, QStringLiteral("B")), &problem),
                        switching ? switchSuccess : resetSuccess);
        QCOMPARE(problem, QString());
        QCOMPARE(container.readFile(QStringLiteral("top.txt")), QByteArray("top B\n"));
        QCOMPARE(container.readFile(QStringLiteral("lib/a.txt")), QByteArray("a of B\n"));
        QCOMPARE(container.readFile(QStringLiteral("bin/tool")), QByteArray("#!/bin/sh\necho B\n"));
        QFile link(linkPath);
        QVERIFY(link.open(QIODevice::ReadOnly));
        QCOMPARE(link.readAll(), before);
        QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
    }

    // The switch closes and reopens the repository; the container stays this instance's own
    // throughout, and a second opener is refused afterwards too.
    void switchKeepsTheContainerLocked()
    {
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("top.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QString refusal;
        QCOMPARE(openContainer(&host.repoContext, "./", &refusal), 0);
        QCOMPARE(addContainerIgnoreRules(host.repoContext.repo), 0);
        SwitchTarget target;
        prepareSwitchTarget(host, QStringLiteral("A"), &target);
        QVERIFY(target.object);
        {
            WorkerRig rig(&host);
            emit rig.requester.doSwitch(&host.repoContext, target.object);
            QVERIFY(rig.waitForFinalAnswers(1));
            QCOMPARE(rig.recorder.answers.last(), QStringLiteral("state 8"));
        }
        QVERIFY(host.repoContext.repo && host.repoContext.instanceLock.isHeld());
        RepositoryContext other;
        QCOMPARE(openContainer(&other, "./", &refusal), int(GIT_ELOCKED));
        closeContainer(&other);
        QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("A")));
    }

    void switchBackAndForthLeavesExactTrees_data()
    {
        QTest::addColumn<bool>("conflictedIndex");
        QTest::newRow("index kept") << false;
        // An index with unresolved entries cannot be kept: it is rewritten from the target first.
        QTest::newRow("conflicted index") << true;
    }
    void switchBackAndForthLeavesExactTrees()
    {
        QFETCH(bool, conflictedIndex);
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("top.txt"), "top B, longer\n");
        container.removePath(QStringLiteral("lib/a.txt"));
        container.writeFile(QStringLiteral("new/in/b.txt"), "only in B\n");
        container.removePath(QStringLiteral("lib/sub"));
        container.writeFile(QStringLiteral("lib/sub"), "now a file\n");
        container.writeFile(QStringLiteral("bin/tool"), "#!/bin/sh\necho B\n", true);
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        container.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
        container.git({QStringLiteral("status"), QStringLiteral("--porcelain")}); // fresh stat data
        if (conflictedIndex) {
            const QString blob = container.git({QStringLiteral("rev-parse"), QStringLiteral("A:top.txt")}).trimmed();
            container.gitWithInput({QStringLiteral("update-index"), QStringLiteral("--index-info")},
                                   QStringLiteral("0 %1\ttop.txt\n100644 %2 1\ttop.txt\n100644 %2 2\ttop.txt\n")
                                       .arg(QString(40, QLatin1Char('0')), blob)
                                       .toLatin1());
            QVERIFY(container.git({QStringLiteral("ls-files"), QStringLiteral("--unmerged")}).contains(QLatin1String("top.txt")));
        }

        // An interrupted cherry-pick: the switch ends it, as a mixed reset does.
        QFile pickHead(container.path() + QStringLiteral("/.git/CHERRY_PICK_HEAD"));
        QVERIFY(pickHead.open(QIODevice::WriteOnly));
        pickHead.write(container.git({QStringLiteral("rev-parse"), QStringLiteral("A^{commit}")}).toLatin1());
        pickHead.close();

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        for (const QString &version : {QStringLiteral("B"), QStringLiteral("A")}) {
            SwitchTarget target;
            prepareSwitchTarget(host, version, &target);
            QVERIFY(target.object);
            {
                WorkerRig rig(&host);
                emit rig.requester.doSwitch(&host.repoContext, target.object);
                QVERIFY(rig.waitForFinalAnswers(1));
                QString problem;
                COMPARE_ANSWERS(withCheckoutProgressFolded(rig.recorder.answers, &problem), switchSuccess);
                QCOMPARE(problem, QString());
            }
            QCOMPARE(container.headTree(), container.treeOf(version));
            QVERIFY(!pickHead.exists());
            QCOMPARE(container.git({QStringLiteral("write-tree")}).trimmed(), container.treeOf(version));
            QCOMPARE(container.git({QStringLiteral("ls-files"), QStringLiteral("--unmerged")}).trimmed(), QString());
            // Every index entry carries the stat data of its file: nothing needs reading again.
            QCOMPARE(indexEntriesWithStaleStat(container), QStringList());
            QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
            WorkerRig rig(&host);
            emit rig.requester.doVerify(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            QVERIFY(host.repoContext.statusList);
            QCOMPARE(int(git_status_list_entrycount(host.repoContext.statusList)), 0);
        }
        QCOMPARE(container.readFile(QStringLiteral("lib/sub/b.txt")), QByteArray("b\n"));
        QVERIFY(QFileInfo(container.filePath(QStringLiteral("bin/tool"))).isExecutable());
    }

    void failedSwitchLeavesBranchAndIndexTogether_data()
    {
        QTest::addColumn<bool>("linkInTheWay");
        // The checkout itself stops at the directory it cannot write into: branch and index are
        // on the target.
        QTest::newRow("checkout stops") << false;
        // A link stands where B has a file, in that directory: the link sweep cannot remove it,
        // which stops only that path; the switch writes the rest and fails naming it.
        QTest::newRow("link sweep stops at one path") << true;
    }
    void failedSwitchLeavesBranchAndIndexTogether()
    {
        RUN_AS_ORDINARY_USER();
        QFETCH(bool, linkInTheWay);
        // Version B adds a file to a directory that the user may not write into: the switch
        // stops there. Branch and index name the same version all the same.
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("lib/added.txt"), "only in B\n");
        container.writeFile(QStringLiteral("top.txt"), "top B\n");
        const QString commitB = container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        if (linkInTheWay)
            container.makeLink(QStringLiteral("lib/added.txt"), QStringLiteral("nowhere"));
        const QByteArray lib = QFile::encodeName(container.filePath(QStringLiteral("lib")));
        QCOMPARE(::chmod(lib.constData(), 0555), 0);
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        SwitchTarget target;
        prepareSwitchTarget(host, QStringLiteral("B"), &target);
        QVERIFY(target.object);
        {
            WorkerRig rig(&host);
            emit rig.requester.doSwitch(&host.repoContext, target.object);
            QVERIFY(rig.waitForFinalAnswers(1));
            const QStringList answers = rig.recorder.answers;
            QVERIFY2(answers.size() >= 2 && answers[answers.size() - 2].startsWith(QLatin1String("log 3 ")),
                     qPrintable(answers.join(QLatin1Char('\n'))));
            QCOMPARE(answers.last(), QStringLiteral("state 7"));
        }
        QCOMPARE(container.readFile(QStringLiteral("top.txt")), QByteArray("top B\n"));
        if (linkInTheWay)
            QVERIFY(QFileInfo(container.filePath(QStringLiteral("lib/added.txt"))).isSymLink());
        QCOMPARE(::chmod(lib.constData(), 0755), 0);
        QCOMPARE(container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed(), commitB);
        QCOMPARE(container.git({QStringLiteral("write-tree")}).trimmed(), container.treeOf(QStringLiteral("B")));
    }

    void checkoutKeepsLineEndingAttributes_data()
    {
        QTest::addColumn<QString>("attributesFile");
        QTest::addColumn<bool>("inVersion");
        QTest::newRow("in the version's directory") << QStringLiteral("lib/.gitattributes") << true;
        QTest::newRow("in the version's top directory") << QStringLiteral(".gitattributes") << true;
        QTest::newRow("in the repository's info directory") << QStringLiteral(".git/info/attributes") << false;
    }
    void checkoutKeepsLineEndingAttributes()
    {
        // Files that attributes give other line endings are written converted, by reset and
        // switch alike, exactly as git writes them.
        QFETCH(QString, attributesFile);
        QFETCH(bool, inVersion);
        ContainerFixture container;
        container.writeFile(attributesFile, "*.txt eol=crlf\n");
        container.writeFile(QStringLiteral("lib/a.txt"), "a\nsecond line\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("lib/a.txt"), "a\nsecond line, B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        if (!inVersion)
            QCOMPARE(container.readFile(attributesFile), QByteArray("*.txt eol=crlf\n"));
        container.writeFile(QStringLiteral("lib/a.txt"), "changed\n");

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        {
            WorkerRig rig(&host);
            emit rig.requester.doReset(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            QCOMPARE(rig.recorder.answers.last(), QStringLiteral("state 5"));
        }
        QCOMPARE(container.readFile(QStringLiteral("lib/a.txt")), QByteArray("a\r\nsecond line\r\n"));
        SwitchTarget target;
        prepareSwitchTarget(host, QStringLiteral("B"), &target);
        QVERIFY(target.object);
        {
            WorkerRig rig(&host);
            emit rig.requester.doSwitch(&host.repoContext, target.object);
            QVERIFY(rig.waitForFinalAnswers(1));
            QCOMPARE(rig.recorder.answers.last(), QStringLiteral("state 8"));
        }
        QCOMPARE(container.readFile(QStringLiteral("lib/a.txt")), QByteArray("a\r\nsecond line, B\r\n"));
    }

    void checkoutNeverWritesThroughLinks_data()
    {
        addResetAndSwitchRows();
    }
    void checkoutNeverWritesThroughLinks()
    {
        QFETCH(bool, switching);
        ContainerFixture container;
        buildVersionA(container);
        OutsideTree outside;
        const QStringList outsideBefore = outside.snapshot();
        linkTrackedPathsOutside(container, outside);

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        const QStringList answers = requestSwitchOrReset(host, switching, QStringLiteral("A"));
        QVERIFY(!answers.isEmpty());
        QCOMPARE(answers.last(), switching ? QStringLiteral("state 8") : QStringLiteral("state 5"));

        QCOMPARE(outside.snapshot(), outsideBefore);
        QVERIFY(isRegularFile(container.filePath(QStringLiteral("linked/file.txt"))));
        QVERIFY(isRealDir(container.filePath(QStringLiteral("linked/dir"))));
        QVERIFY(isRealDir(container.filePath(QStringLiteral("deep/er"))));
        QVERIFY(!QFileInfo(container.filePath(QStringLiteral("untracked-link"))).isSymLink());
        QCOMPARE(container.readFile(QStringLiteral("linked/dir/inner.txt")), QByteArray("tracked inner\n"));
        QCOMPARE(porcelainOutsideKeptDirs(container), QStringList());
        QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("A")));
    }

    void failingFirstStepEndsTheRequest()
    {
        // Reset on a container whose branch has no commit yet: HEAD cannot be resolved.
        {
            ContainerFixture unborn(false);
            CurrentDirectory cwd(unborn.path());
            ContainerHost host;
            QVERIFY(openLikeTheWindow(host));
            WorkerRig rig(&host);
            emit rig.requester.doReset(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            const QStringList answers = rig.recorder.answers;
            QCOMPARE(answers.size(), 5);
            QCOMPARE(answers.mid(0, 3), QStringList({QStringLiteral("text Prepare Reset"),
                                                     QStringLiteral("range 0..100"), QStringLiteral("value 0")}));
            QVERIFY2(answers[3].startsWith(QLatin1String("log 3 ")) && answers[3].size() > 6, qPrintable(answers[3]));
            QCOMPARE(answers[4], QStringLiteral("state 4"));
        }
        // Reset on a container that lacks one of HEAD's subtrees: the reset names the missing
        // object and leaves the working directory alone.
        {
            ContainerFixture container;
            buildVersionA(container);
            container.writeFile(QStringLiteral("top.txt"), "local change\n");
            const QString subtree = container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD:lib/sub")}).trimmed();
            QVERIFY(QFile::remove(container.filePath(QStringLiteral(".git/objects/%1/%2").arg(subtree.left(2), subtree.mid(2)))));
            CurrentDirectory cwd(container.path());
            ContainerHost host;
            QVERIFY(openLikeTheWindow(host));
            WorkerRig rig(&host);
            emit rig.requester.doReset(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            const QStringList answers = rig.recorder.answers;
            QCOMPARE(answers.size(), 5);
            QVERIFY2(answers[3].startsWith(QLatin1String("log 3 ")) && answers[3].contains(subtree), qPrintable(answers[3]));
            QCOMPARE(answers[4], QStringLiteral("state 4"));
            QCOMPARE(container.readFile(QStringLiteral("top.txt")), QByteArray("local change\n"));
        }
        // Switch to an object that is no version: nothing moves, no checkout runs.
        {
            ContainerFixture container;
            buildVersionA(container);
            const QString headBefore = container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
            container.writeFile(QStringLiteral("top.txt"), "local change\n");
            CurrentDirectory cwd(container.path());
            ContainerHost host;
            QVERIFY(openLikeTheWindow(host));
            git_object *blob = nullptr;
            QCOMPARE(git_revparse_single(&blob, host.repoContext.repo, "HEAD:top.txt"), 0);
            GitObjectPtr blobHolder(blob);
            {
                WorkerRig rig(&host);
                emit rig.requester.doSwitch(&host.repoContext, blob);
                QVERIFY(rig.waitForFinalAnswers(1));
                const QStringList answers = rig.recorder.answers;
                QCOMPARE(answers.size(), 2);
                QVERIFY2(answers[0].startsWith(QLatin1String("log 3 ")), qPrintable(answers[0]));
                QCOMPARE(answers[1], QStringLiteral("state 7"));
            }
            QCOMPARE(container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), headBefore);
            QCOMPARE(container.readFile(QStringLiteral("top.txt")), QByteArray("local change\n"));
        }
    }

    void failedReopenLeavesAClosedContext_data()
    {
        QTest::addColumn<bool>("fromElsewhere");
        // The switch reopens from the current directory: here it is no repository at all.
        QTest::newRow("no repository found") << true;
        // The repository is found and opened, but its configuration cannot be written.
        QTest::newRow("configuration locked") << false;
    }
    void failedReopenLeavesAClosedContext()
    {
        QFETCH(bool, fromElsewhere);
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("top.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        QTemporaryDir elsewhere(QDir::tempPath() + QStringLiteral("/vm-no-repository-XXXXXX"));
        int code = 0;
        runProcess(QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("--git-dir")}, elsewhere.path(),
                   &code);
        if (code == 0)
            QSKIP("the temporary directory lies inside a git repository");

        ContainerHost host;
        CurrentDirectory cwd(container.path());
        QVERIFY(openLikeTheWindow(host));
        SwitchTarget target;
        prepareSwitchTarget(host, QStringLiteral("A"), &target);
        QVERIFY(target.object);

        std::unique_ptr<CurrentDirectory> away;
        if (fromElsewhere)
            away.reset(new CurrentDirectory(elsewhere.path()));
        else {
            // Opening writes core.autocrlf = false when it differs; a held lock makes that fail.
            container.git({QStringLiteral("config"), QStringLiteral("core.autocrlf"), QStringLiteral("input")});
            container.writeFile(QStringLiteral(".git/config.lock"), QByteArray());
        }
        {
            WorkerRig rig(&host);
            emit rig.requester.doSwitch(&host.repoContext, target.object);
            QVERIFY(rig.waitForFinalAnswers(1));
            QString problem;
            COMPARE_ANSWERS(withCheckoutProgressFolded(rig.recorder.answers, &problem), switchReopenFailed);
            QCOMPARE(problem, QString());
        }
        container.removePath(QStringLiteral(".git/config.lock"));
        QVERIFY(!host.repoContext.repo);
        QVERIFY(!host.repoContext.config);
        QVERIFY(!host.repoContext.statusList);
        QVERIFY(!host.revList);
        QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("A")));
    }

    // A reset or a switch ends exactly as git's reset --hard followed by clean -fd on an identical
    // copy: every working-directory entry, the index and the status, ignored files included.
    void resetAndSwitchEndAsGitDoes_data()
    {
        QTest::addColumn<BuildVersions>("build");
        QTest::addColumn<ChangeWorkdir>("change");
        QTest::addColumn<bool>("switching");
        QTest::addColumn<QString>("version"); // the switch's target

        const auto file = [](ContainerFixture &c, const char *path, const QByteArray &content) {
            c.writeFile(QString::fromLatin1(path), content);
        };
        const auto remove = [](ContainerFixture &c, const char *path) { c.removePath(QString::fromLatin1(path)); };

        // A: three files; B changes two of them and the third's folder-to-be.
        const BuildVersions threeFiles = [=](ContainerFixture &c) {
            file(c, "a.txt", "a of A\n");
            file(c, "b.txt", "b of A\n");
            file(c, "c.txt", "c of A\n");
            c.commitVersion(QStringLiteral("A"));
            file(c, "a.txt", "a of B\n");
            file(c, "b.txt", "b of B, longer\n");
            c.commitVersion(QStringLiteral("B"));
            c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        };
        // echo x >> a.txt; ln -f <outside>/secret b.txt; chmod +x c.txt
        const ChangeWorkdir linkedOutside = [=](ContainerFixture &c, const QString &outside) {
            file(c, "a.txt", "a of A\nx\n");
            QFile secret(outside + QStringLiteral("/secret"));
            if (!secret.open(QIODevice::WriteOnly) || secret.write("secret\n") != 7)
                qFatal("cannot write the outside file");
            secret.close();
            if (!hardLink(outside + QStringLiteral("/secret"), c.filePath(QStringLiteral("b.txt"))))
                qFatal("cannot link");
            QFile::setPermissions(c.filePath(QStringLiteral("c.txt")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };

        // A: two files of the same content, deduplicated into one inode in the working
        // directory; B gives them different contents and turns a folder into a file after them.
        const BuildVersions twoLinkedFiles = [=](ContainerFixture &c) {
            file(c, "x.txt", "same\n");
            file(c, "y.txt", "same\n");
            file(c, "zz/inside.txt", "a folder in A\n");
            c.commitVersion(QStringLiteral("A"));
            file(c, "x.txt", "x of B\n");
            file(c, "y.txt", "y of B, longer\n");
            remove(c, "zz");
            file(c, "zz", "a file in B\n");
            c.commitVersion(QStringLiteral("B"));
            c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
            c.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
        };
        const ChangeWorkdir linkEachOther = [](ContainerFixture &c, const QString &) {
            if (!hardLink(c.filePath(QStringLiteral("x.txt")), c.filePath(QStringLiteral("y.txt"))))
                qFatal("cannot link");
        };

        // A: a link; B: a regular file at its path.
        const BuildVersions linkBecomesFile = [=](ContainerFixture &c) {
            file(c, "x.txt", "x\n");
            c.makeLink(QStringLiteral("L"), QStringLiteral("x.txt"));
            c.commitVersion(QStringLiteral("A"));
            remove(c, "L");
            file(c, "L", "a file in B\n");
            c.commitVersion(QStringLiteral("B"));
            c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        };

        // A: folders P and Q/P, a neighbour "P+x"; B turns both folders into files.
        const BuildVersions folderBecomesFile = [=](ContainerFixture &c) {
            file(c, "P/x.txt", "in folder P\n");
            file(c, "P+x", "neighbour\n");
            file(c, "Q/P/y.txt", "in folder Q/P\n");
            file(c, "Q/z.txt", "z\n");
            c.commitVersion(QStringLiteral("A"));
            remove(c, "P");
            file(c, "P", "P is a file in B\n");
            remove(c, "Q/P");
            file(c, "Q/P", "Q/P is a file in B\n");
            c.commitVersion(QStringLiteral("B"));
            c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
            c.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
        };
        const ChangeWorkdir nothing = [](ContainerFixture &, const QString &) {};
        const ChangeWorkdir folderMissing = [=](ContainerFixture &c, const QString &) {
            remove(c, "P");
            remove(c, "Q/P");
        };
        const ChangeWorkdir folderReplacedByLink = [=](ContainerFixture &c, const QString &) {
            remove(c, "P");
            c.makeLink(QStringLiteral("P"), QStringLiteral("Q"));
            remove(c, "Q/P");
            c.makeLink(QStringLiteral("Q/P"), QStringLiteral("z.txt"));
        };
        const ChangeWorkdir folderReplacedByFile = [=](ContainerFixture &c, const QString &) {
            remove(c, "P");
            file(c, "P", "a local file\n");
            remove(c, "Q/P");
            file(c, "Q/P", "a local file\n");
        };
        const ChangeWorkdir untrackedNeighbours = [=](ContainerFixture &c, const QString &) {
            file(c, "P.x", "untracked neighbour\n");
            file(c, "Q/P-x/y.txt", "untracked neighbour\n");
        };
        const ChangeWorkdir parentReplacedByFile = [=](ContainerFixture &c, const QString &) {
            remove(c, "Q");
            file(c, "Q", "a local file where the folder was\n");
        };

        // top.txt's recorded time is old; both versions hold the same top.txt.
        const BuildVersions oldTimes = [=](ContainerFixture &c) {
            file(c, "top.txt", "top\n");
            file(c, "other.txt", "other of A\n");
            c.commitVersion(QStringLiteral("A"));
            file(c, "other.txt", "other of B\n");
            c.commitVersion(QStringLiteral("B"));
            c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
            if (!setOldTimes(c.filePath(QStringLiteral("top.txt"))))
                qFatal("cannot set the times");
            c.git({QStringLiteral("update-index"), QStringLiteral("--refresh")});
        };
        // Same size, the modification time put back.
        const ChangeWorkdir sameSizeOldTime = [=](ContainerFixture &c, const QString &) {
            file(c, "top.txt", "TOP\n");
            if (!setOldTimes(c.filePath(QStringLiteral("top.txt"))))
                qFatal("cannot set the times");
        };

        // "*.log" ignored in both versions.
        const BuildVersions logsIgnored = [=](ContainerFixture &c) {
            file(c, ".gitignore", "*.log\n");
            file(c, "t.txt", "A\n");
            c.commitVersion(QStringLiteral("A"));
            file(c, "t.txt", "B\n");
            c.commitVersion(QStringLiteral("B"));
            c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        };
        const ChangeWorkdir ignoredInUntrackedFolder = [=](ContainerFixture &c, const QString &) {
            file(c, "u/a.txt", "untracked\n");
            file(c, "u/b.log", "ignored\n");
            file(c, "u/deeper/c.log", "ignored\n");
            file(c, "u/deeper/d.txt", "untracked\n");
            QDir().mkpath(c.filePath(QStringLiteral("u/empty")));
            QDir().mkpath(c.filePath(QStringLiteral("e/f")));
            file(c, "top.log", "ignored\n");
            file(c, "config/user.ini", "kept by the program's rules\n");
        };

        // The user's edit of the tracked ".gitignore", which the reset undoes: git's clean judges
        // by the rules the reset wrote back, never by the edited ones.
        const ChangeWorkdir ignoreFileEdited = [=](ContainerFixture &c, const QString &) {
            file(c, ".gitignore", "*.tmp\n");
            file(c, "notes.log", "ignored by the version, not by the edit\n");
            file(c, "sub/deeper.log", "ignored by the version, not by the edit\n");
            file(c, "scratch.tmp", "ignored by the edit, not by the version\n");
        };

        // B adds the rule "*.tmp"; HEAD on startVersion.
        const auto tmpRule = [=](const char *startVersion) -> BuildVersions {
            return [=](ContainerFixture &c) {
                file(c, "t.txt", "A\n");
                c.commitVersion(QStringLiteral("A"));
                file(c, ".gitignore", "*.tmp\n");
                c.commitVersion(QStringLiteral("B"));
                c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QString::fromLatin1(startVersion)});
                c.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
            };
        };
        // B deletes the ".gitignore" that ignores "*.tmp" in "sub"; HEAD on A.
        const BuildVersions subRuleDropped = [=](ContainerFixture &c) {
            file(c, "sub/.gitignore", "*.tmp\n");
            file(c, "sub/t.txt", "A\n");
            c.commitVersion(QStringLiteral("A"));
            c.removePath(QStringLiteral("sub/.gitignore"));
            c.commitVersion(QStringLiteral("B"));
            c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        };
        const ChangeWorkdir tmpFiles = [=](ContainerFixture &c, const QString &) {
            file(c, "notes.tmp", "untracked in A, ignored in B\n");
            file(c, "sub/later.tmp", "untracked in A, ignored in B\n");
        };

        const QString a = QStringLiteral("A");
        const QString b = QStringLiteral("B");
        QTest::newRow("reset: file linked to a file outside") << threeFiles << linkedOutside << false << a;
        QTest::newRow("switch: file linked to a file outside") << threeFiles << linkedOutside << true << b;
        QTest::newRow("switch: two files linked to each other") << twoLinkedFiles << linkEachOther << true << b;
        QTest::newRow("reset: two files linked to each other") << twoLinkedFiles << linkEachOther << false << a;
        QTest::newRow("switch: link becomes a file") << linkBecomesFile << nothing << true << b;
        QTest::newRow("switch: folder becomes a file") << folderBecomesFile << nothing << true << b;
        QTest::newRow("switch: folder becomes a file, folder missing") << folderBecomesFile << folderMissing << true << b;
        QTest::newRow("switch: folder becomes a file, folder replaced by a link")
            << folderBecomesFile << folderReplacedByLink << true << b;
        QTest::newRow("switch: folder becomes a file, folder replaced by a file")
            << folderBecomesFile << folderReplacedByFile << true << b;
        QTest::newRow("switch: folder becomes a file, untracked neighbours")
            << folderBecomesFile << untrackedNeighbours << true << b;
        QTest::newRow("switch: folder becomes a file, parent replaced by a file")
            << folderBecomesFile << parentReplacedByFile << true << b;
        QTest::newRow("reset: same size, old time") << oldTimes << sameSizeOldTime << false << a;
        QTest::newRow("switch: same size, old time") << oldTimes << sameSizeOldTime << true << b;
        QTest::newRow("reset: ignored files in untracked folders") << logsIgnored << ignoredInUntrackedFolder << false << a;
        QTest::newRow("switch: ignored files in untracked folders") << logsIgnored << ignoredInUntrackedFolder << true << b;
        QTest::newRow("reset: the tracked .gitignore edited") << logsIgnored << ignoreFileEdited << false << a;
        QTest::newRow("switch: the tracked .gitignore edited") << logsIgnored << ignoreFileEdited << true << b;
        QTest::newRow("switch: target adds an ignore rule") << tmpRule("A") << tmpFiles << true << b;
        QTest::newRow("switch: target drops an ignore rule") << tmpRule("B") << tmpFiles << true << a;
        QTest::newRow("switch: target drops a folder's .gitignore") << subRuleDropped << tmpFiles << true << b;
    }
    void resetAndSwitchEndAsGitDoes()
    {
        QFETCH(BuildVersions, build);
        QFETCH(ChangeWorkdir, change);
        QFETCH(bool, switching);
        QFETCH(QString, version);
        ContainerFixture container;
        build(container);
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        QTemporaryDir outside;
        QTemporaryDir referenceOutside;
        QVERIFY(outside.isValid() && referenceOutside.isValid());
        change(container, outside.path());
        change(reference, referenceOutside.path());
        QCOMPARE(container.workingDirectorySnapshot(), reference.workingDirectorySnapshot());
        const QStringList outsideBefore = directorySnapshot(outside.path());

        gitResetOrSwitch(reference, switching, version);
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, version, &answers));
        QVERIFY(!answers.isEmpty());
        QVERIFY2(answers.last() == (switching ? QStringLiteral("state 8") : QStringLiteral("state 5")),
                 qPrintable(answers.join(QLatin1Char('\n'))));
        QVERIFY(answers.contains(QStringLiteral("log 1 Checkout Files DONE")));
        QCOMPARE(resultOf(container), resultOf(reference));
        QCOMPARE(directorySnapshot(outside.path()), outsideBefore);
    }

    // A switch killed at some point of its checkout, then a switch back: the result is git's.
    void switchBackAfterAKilledSwitch_data()
    {
        QTest::addColumn<int>("killAt"); // the checkout's progress value at which it dies
        for (int step = 0; step <= 8; ++step)
            QTest::newRow(qPrintable(QStringLiteral("killed at step %1").arg(step))) << step;
    }
    void switchBackAfterAKilledSwitch()
    {
        QFETCH(int, killAt);
        // The switch to B runs in a fresh run of this test program for this one row, told the
        // container by VM_KILLED_SWITCH_CONTAINER: it only switches and dies without any clean-up
        // once the checkout has reported killAt. (A fork of this process, which has threads,
        // could hang in the child's libgit2.)
        const QByteArray killedSwitchContainer = qgetenv("VM_KILLED_SWITCH_CONTAINER");
        const int killedExit = 40, finishedExit = 41, setupFailedExit = 42;
        if (!killedSwitchContainer.isEmpty()) {
            WorkerHost host;
            RepositoryContext *ctx = &host.repoContext;
            if (openRepository(ctx, killedSwitchContainer.constData()) != 0 || addContainerIgnoreRules(ctx->repo) != 0)
                ::_exit(setupFailedExit);
            Worker worker(&host);
            worker.checkoutScopeSettings.threads = 3;
            worker.checkoutScopeSettings.minimumEntries = 0;
            bool checkingOut = false;
            QObject::connect(&worker, &Worker::progressBarSetText,
                             [&](const QString &text) { checkingOut = text == QLatin1String("Checkout Files"); });
            QObject::connect(&worker, &Worker::progressBarSetValue, [&](int value) {
                if (checkingOut && value >= killAt)
                    ::_exit(killedExit);
            });
            git_object *target = nullptr;
            if (git_revparse_single(&target, ctx->repo, "refs/tags/B") != 0)
                ::_exit(setupFailedExit);
            git_oid previousTree;
            if (worker.resetRepo(ctx, target, &previousTree) == 0)
                worker.checkoutHead(ctx, &previousTree);
            ::_exit(finishedExit);
        }

        ContainerFixture container;
        for (int i = 0; i < 5; ++i)
            container.writeFile(QStringLiteral("f%1.txt").arg(i), "A " + QByteArray::number(i) + '\n');
        container.writeFile(QStringLiteral("gone-in-B.txt"), "A only\n");
        container.writeFile(QStringLiteral("P/x.txt"), "a folder in A\n");
        container.makeLink(QStringLiteral("L"), QStringLiteral("f0.txt"));
        container.commitVersion(QStringLiteral("A"));
        for (int i = 0; i < 5; ++i)
            container.writeFile(QStringLiteral("f%1.txt").arg(i), "B " + QByteArray::number(i) + " longer\n");
        container.removePath(QStringLiteral("gone-in-B.txt"));
        container.writeFile(QStringLiteral("new-in-B.txt"), "B only\n");
        container.removePath(QStringLiteral("P"));
        container.writeFile(QStringLiteral("P"), "a file in B\n");
        container.removePath(QStringLiteral("L"));
        container.writeFile(QStringLiteral("L"), "a file in B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        container.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
        container.git({QStringLiteral("status"), QStringLiteral("--porcelain")}); // fresh stat data

        // That run ends without removing its temporary files: they go to a folder of this run.
        QTemporaryDir killedSwitchTemporary;
        QVERIFY(killedSwitchTemporary.isValid());
        QProcess killedSwitch;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VM_KILLED_SWITCH_CONTAINER"), container.path());
        environment.insert(QStringLiteral("TMPDIR"), killedSwitchTemporary.path());
        killedSwitch.setProcessEnvironment(environment);
        killedSwitch.setProcessChannelMode(QProcess::MergedChannels);
        killedSwitch.start(QCoreApplication::applicationFilePath(), {OrdinaryUser::currentTestFunction()});
        if (!killedSwitch.waitForFinished(120000)) {
            killedSwitch.kill();
            killedSwitch.waitForFinished();
            QFAIL("the run of the killed switch did not end");
        }
        const QString output = QString::fromLocal8Bit(killedSwitch.readAll());
        QVERIFY2(killedSwitch.exitStatus() == QProcess::NormalExit, qPrintable(output));
        if (killedSwitch.exitCode() == finishedExit)
            QSKIP("the checkout has fewer steps");
        QVERIFY2(killedSwitch.exitCode() == killedExit, qPrintable(output));

        ContainerFixture reference(ContainerFixture::CopyOf{container});
        gitResetOrSwitch(reference, true, QStringLiteral("A"));
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, true, QStringLiteral("A"), &answers));
        QVERIFY2(!answers.isEmpty() && answers.last() == QStringLiteral("state 8"), qPrintable(answers.join(QLatin1Char('\n'))));
        QCOMPARE(resultOf(container), resultOf(reference));
    }

    // An untracked file that cannot be removed (its folder is read-only): the reset does not
    // report success, and the log names what still differs.
    void resetFailsWhileFilesStillDiffer()
    {
        RUN_AS_ORDINARY_USER();
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("lib/junk.txt"), "untracked\n");
        container.writeFile(QStringLiteral("top.txt"), "changed\n");
        const QByteArray lib = QFile::encodeName(container.filePath(QStringLiteral("lib")));
        QCOMPARE(::chmod(lib.constData(), 0555), 0);
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, false, QString(), &answers));
        QCOMPARE(::chmod(lib.constData(), 0755), 0);
        QVERIFY(answers.size() >= 2);
        COMPARE_ANSWERS(answers.mid(answers.size() - 2),
                        (QStringList{QStringLiteral("log 3 Files still differ from the version after the checkout: lib/junk.txt "
                                                                    "(could not remove: Permission denied)"),
                                     QStringLiteral("state 4")}));
        QVERIFY(!answers.contains(QStringLiteral("log 1 Checkout Files DONE")));
        QCOMPARE(container.readFile(QStringLiteral("top.txt")), QByteArray("top A\n"));
    }

    // A folder whose entries cannot be removed nor added (immutable, or read-only for an
    // ordinary user) holds a tracked file that shares its content with a file outside the
    // container (a hard link), perhaps one the target version no longer has, and lacks one the
    // version has. As git's reset --hard on a twin, the request never writes through the file,
    // never removes it, and cannot add the missing one: it names each such file with the
    // system's reason, fails, and still writes every other path (two hundred files elsewhere).
    void fileThatCannotBeRemovedIsNeverWrittenThrough_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::addColumn<bool>("deletion");
        QTest::addColumn<bool>("immutable");
        for (const bool immutable : {true, false}) {
            const char *folder = immutable ? "immutable folder" : "read-only folder";
            QTest::addRow("reset, %s", folder) << false << false << immutable;
            QTest::addRow("switch, %s", folder) << true << false << immutable;
            QTest::addRow("switch deleting a file there, %s", folder) << true << true << immutable;
        }
    }
    void fileThatCannotBeRemovedIsNeverWrittenThrough()
    {
        QFETCH(bool, switching);
        QFETCH(bool, deletion);
        QFETCH(bool, immutable);
        if (!immutable)
            RUN_AS_ORDINARY_USER();
        const int others = 200;
        const auto other = [](int i) { return QStringLiteral("other/f%1.txt").arg(i, 3, 10, QLatin1Char('0')); };
        ContainerFixture container;
        container.writeFile(QStringLiteral("kit/a.txt"), "a A\n");
        container.writeFile(QStringLiteral("kit/gone.txt"), "only in A\n");
        if (!switching)
            container.writeFile(QStringLiteral("kit/new.txt"), "new\n");
        for (int i = 0; i < others; ++i)
            container.writeFile(other(i), "A " + QByteArray::number(i) + '\n');
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("kit/a.txt"), "a B, longer\n");
        if (deletion)
            container.removePath(QStringLiteral("kit/gone.txt"));
        container.writeFile(QStringLiteral("kit/new.txt"), "new\n");
        for (int i = 0; i < others; ++i)
            container.writeFile(other(i), "B " + QByteArray::number(i) + '\n');
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        if (!switching) {
            // The user's own content in the file, and damage everywhere else.
            container.writeFile(QStringLiteral("kit/a.txt"), "the user's own text\n");
            container.removePath(QStringLiteral("kit/new.txt"));
            for (int i = 0; i < others; ++i)
                container.writeFile(other(i), "damaged\n");
        }
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QByteArray shared = container.readFile(QStringLiteral("kit/a.txt"));
        const QString outsideFile = outside.filePath(QStringLiteral("mine.txt"));
        const QString twinOutsideFile = outside.filePath(QStringLiteral("twin.txt"));
        QCOMPARE(::link(QFile::encodeName(container.filePath(QStringLiteral("kit/a.txt"))).constData(),
                        QFile::encodeName(outsideFile).constData()),
                 0);
        QCOMPARE(::link(QFile::encodeName(reference.filePath(QStringLiteral("kit/a.txt"))).constData(),
                        QFile::encodeName(twinOutsideFile).constData()),
                 0);

        // The folder stays locked until the comparison is done; then it opens again for the
        // fixtures' removal.
        std::unique_ptr<ImmutableEntry> locks[2];
        struct ReadOnlyFolders {
            QStringList folders;
            ~ReadOnlyFolders()
            {
                for (const QString &folder : folders)
                    ::chmod(QFile::encodeName(folder).constData(), 0755);
            }
        } readOnly;
        const QString folders[2] = {container.filePath(QStringLiteral("kit")), reference.filePath(QStringLiteral("kit"))};
        for (int i = 0; i < 2; ++i) {
            if (immutable) {
                locks[i] = std::make_unique<ImmutableEntry>(folders[i]);
                if (!locks[i]->isSet())
                    QSKIP(qPrintable(QStringLiteral("no immutable folder here: ") + locks[i]->failure()));
            } else {
                QCOMPARE(::chmod(QFile::encodeName(folders[i]).constData(), 0555), 0);
                readOnly.folders << folders[i];
            }
        }

        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");
        addContainerRulesToExclude(reference);
        int gitExit = 0;
        const QStringList gitReset = switching
            ? QStringList{QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), version}
            : QStringList{QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")};
        reference.git(gitReset, &gitExit);
        QVERIFY(gitExit != 0);
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, version, &answers));
        const QString joined = answers.join(QLatin1Char('\n'));
        // Nothing outside the container changed, and the folder kept what it held.
        QCOMPARE(readFileAt(outsideFile), shared);
        QCOMPARE(readFileAt(twinOutsideFile), shared);
        QCOMPARE(container.workingDirectorySnapshot(), reference.workingDirectorySnapshot());
        QCOMPARE(container.readFile(other(others - 1)), switching ? QByteArray("B 199\n") : QByteArray("A 199\n"));
        QCOMPARE(container.headTree(), container.treeOf(version));
        checkIndexIsExactly(container, version);

        const QString reason = qt_error_string(immutable ? EPERM : EACCES);
        QString line = QStringLiteral("log 3 Files still differ from the version after the checkout: kit/a.txt (could "
                                      "not remove: %1)")
                           .arg(reason);
        if (deletion)
            line += QStringLiteral(", kit/gone.txt (could not remove: %1)").arg(reason);
        line += QStringLiteral(", kit/new.txt (could not write: %1)").arg(reason);
        QVERIFY2(answers.contains(line), qPrintable(joined));
        QVERIFY2(answers.last() == (switching ? QStringLiteral("state 7") : QStringLiteral("state 4")), qPrintable(joined));
        QVERIFY2(!answers.contains(QStringLiteral("log 1 Checkout Files DONE")), qPrintable(joined));
    }

    // A switch on a disk that fills up while a large file of the target is written (an 8 MB
    // disk, a 5 MB file): the request names the file and the system's reason; the cut file goes,
    // so the index file can follow the branch as a mixed reset leaves it, and the next
    // verification lists what git's status lists.
    void switchOnAFullDiskBringsTheIndexToTheVersion()
    {
        RUN_ON_A_SMALL_DISK(16);
        ContainerFixture container;
        buildVersionA(container);
        QByteArray large(5 * 1024 * 1024, '\0');
        QRandomGenerator generator(24);
        generator.fillRange(reinterpret_cast<quint32 *>(large.data()), large.size() / int(sizeof(quint32)));
        container.writeFile(QStringLiteral("kit/large.bin"), large);
        container.writeFile(QStringLiteral("top.txt"), "top B\n");
        container.commitVersion(QStringLiteral("B"));
        large.clear();
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        // Other files take the disk but for 2 MB.
        SmallDisk::fillLeaving(container.path(), 2 * 1024 * 1024);

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        const QStringList answers = requestSwitchOrReset(host, true, QStringLiteral("B"));
        const QString joined = answers.join(QLatin1Char('\n'));
        QVERIFY2(answers.size() >= 3, qPrintable(joined));
        const QString failure = answers[answers.size() - 3];
        QVERIFY2(failure.startsWith(QLatin1String("log 3 ")) && failure.contains(QLatin1String("kit/large.bin"))
                     && failure.contains(qt_error_string(ENOSPC)),
                 qPrintable(joined));
        QCOMPARE(answers.last(), QStringLiteral("state 7"));
        QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("B")));
        checkIndexIsExactly(container, QStringLiteral("B"));
        QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("kit/large.bin"))));
        {
            WorkerRig rig(&host);
            emit rig.requester.doVerify(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
        }
        QVERIFY(host.repoContext.statusList);
        QCOMPARE(statusListAsPorcelain(host.repoContext.statusList), porcelainOutsideKeptDirs(container));
    }

    // A reset on a disk with no room left for the index: the failure line names the index file
    // and the system's reason, and nothing changed.
    void resetOnAFullDiskNamesTheIndex()
    {
        RUN_ON_A_SMALL_DISK(8);
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("lib/a.txt"), "changed\n");
        const QStringList before = container.snapshot();
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        SmallDisk::fillLeaving(container.path(), 0);
        const QStringList answers = requestSwitchOrReset(host, false, QString());
        const QString indexPath = QFileInfo(container.path()).canonicalFilePath() + QStringLiteral("/.git/index");
        const QString joined = answers.join(QLatin1Char('\n'));
        QVERIFY2(answers.contains(QStringLiteral("log 3 Could not write %1 - %2").arg(indexPath, qt_error_string(ENOSPC))),
                 qPrintable(joined));
        QCOMPARE(answers.last(), QStringLiteral("state 4"));
        QCOMPARE(container.snapshot(), before);
    }

    void backToBackRequestsRunInOrder()
    {
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("top.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        messUp(container);
        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        SwitchTarget target;
        prepareSwitchTarget(host, QStringLiteral("A"), &target);
        QVERIFY(target.object);

        // Sent at once: the verifications must see the state each request before them left.
        WorkerRig rig(&host);
        emit rig.requester.doVerify(&host.repoContext);
        emit rig.requester.doReset(&host.repoContext);
        emit rig.requester.doVerify(&host.repoContext);
        emit rig.requester.doSwitch(&host.repoContext, target.object);
        emit rig.requester.doVerify(&host.repoContext);
        QVERIFY(rig.waitForFinalAnswers(5));

        QString problem;
        const QStringList expected = verifyAnswers({QStringLiteral("verifyFinished")}) + resetSuccess
            + verifyAnswers({QStringLiteral("verifyFinished")}) + switchSuccess + verifyAnswers({QStringLiteral("verifyFinished")});
        COMPARE_ANSWERS(withCheckoutProgressFolded(rig.recorder.answers, &problem), expected);
        QCOMPARE(problem, QString());
        // The last verification ran on the reopened repository after the switch: clean.
        QVERIFY(host.repoContext.statusList);
        QCOMPARE(int(git_status_list_entrycount(host.repoContext.statusList)), 0);
        QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("A")));
    }

    // What git's clean keeps after a reset or a switch, the program keeps too, and it reports
    // success as git does: ignored files whose rules come from untracked ".gitignore" files
    // (which themselves go), and folders that hold another repository. A ".git" that is no
    // repository is removed like anything else.
    void cleanKeepsWhatGitKeeps_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("switching");
        for (const bool switching : {false, true}) {
            const char *request = switching ? "switch" : "reset";
            QTest::addRow("%s: untracked ignore files", request) << "ignore files" << switching;
            QTest::addRow("%s: nested repositories", request) << "nested repositories" << switching;
            QTest::addRow("%s: folders that only look like repositories", request) << "no repositories" << switching;
        }
    }
    void cleanKeepsWhatGitKeeps()
    {
        QFETCH(QString, layout);
        QFETCH(bool, switching);
        ContainerFixture container;
        container.writeFile(QStringLiteral("kit/t.txt"), "A\n");
        container.writeFile(QStringLiteral("kit/lib/l.txt"), "A\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("kit/t.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        // A repository outside both copies that ".git" files name by its absolute path.
        QTemporaryDir store;
        QVERIFY(store.isValid());
        const QString storeRepository = store.filePath(QStringLiteral("r.git"));
        runProcess(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), storeRepository},
                   store.path());

        const auto makeRepository = [](ContainerFixture &c, const QString &relative, bool withCommit) {
            const QString folder = c.filePath(relative);
            QVERIFY(QDir().mkpath(folder));
            int code = 0;
            runProcess(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")}, folder, &code);
            QCOMPARE(code, 0);
            c.writeFile(relative + QStringLiteral("/inside.txt"), "nested\n");
            if (withCommit) {
                runProcess(QStringLiteral("git"), {QStringLiteral("add"), QStringLiteral("inside.txt")}, folder, &code);
                QCOMPARE(code, 0);
                runProcess(QStringLiteral("git"),
                           {QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"),
                            QStringLiteral("user.email=t@example.invalid"), QStringLiteral("commit"), QStringLiteral("-qm"),
                            QStringLiteral("nested")},
                           folder, &code);
                QCOMPARE(code, 0);
            }
        };
        {
            ContainerFixture &c = container;
            if (layout == QLatin1String("ignore files")) {
                // In a tracked folder, in an untracked one and in its subfolder; names on both
                // sides of ".gitignore" in every listing order.
                for (const QString &folder : {QStringLiteral("kit/"), QStringLiteral("u/"), QStringLiteral("u/sub/")}) {
                    c.writeFile(folder + QStringLiteral(".gitignore"), "*.cache\n");
                    for (const char *name : {"big1.cache", "big2.cache", "big3.cache", "-first.cache", "~last.cache"})
                        c.writeFile(folder + QString::fromLatin1(name), "kept\n");
                    c.writeFile(folder + QStringLiteral("gone.txt"), "removed\n");
                }
                c.writeFile(QStringLiteral("v/.gitignore"), "*.cache\n");
                c.writeFile(QStringLiteral("v/only.cache"), "kept\n");
            } else if (layout == QLatin1String("nested repositories")) {
                makeRepository(c, QStringLiteral("nested"), true);
                makeRepository(c, QStringLiteral("kit/nested"), true);
                makeRepository(c, QStringLiteral("kit/nocommit"), false);
                makeRepository(c, QStringLiteral("u/deeper/inner"), true);
                c.writeFile(QStringLiteral("u/gone.txt"), "removed\n");
                c.writeFile(QStringLiteral("kit/gitfile/.git"), "gitdir: " + QFile::encodeName(storeRepository) + '\n');
                c.writeFile(QStringLiteral("kit/gitfile/inside.txt"), "nested\n");
                c.writeFile(QStringLiteral("kit/gitfile-relative/.git"), "gitdir: ../nested/.git\n");
            } else {
                QVERIFY(QDir().mkpath(c.filePath(QStringLiteral("kit/empty/.git"))));
                c.writeFile(QStringLiteral("kit/empty/inside.txt"), "removed\n");
                c.writeFile(QStringLiteral("garbage/.git"), "no repository here\n");
                c.writeFile(QStringLiteral("garbage/inside.txt"), "removed\n");
                c.writeFile(QStringLiteral("kit/headonly/.git/HEAD"), "ref: refs/heads/main\n");
                c.writeFile(QStringLiteral("kit/nowhere/.git"), "gitdir: /nonexistent/repository\n");
            }
        }
        ContainerFixture reference(ContainerFixture::CopyOf{container});

        gitResetOrSwitch(reference, switching, QStringLiteral("B"));
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, QStringLiteral("B"), &answers));
        QVERIFY(!answers.isEmpty());
        QVERIFY2(answers.last() == (switching ? QStringLiteral("state 8") : QStringLiteral("state 5")),
                 qPrintable(answers.join(QLatin1Char('\n'))));
        const QStringList result = resultOf(container);
        const QStringList expected = resultOf(reference);
        if (result != expected)
            qWarning().noquote() << "result:\n" + result.join(QLatin1Char('\n')) + "\ngit:\n" + expected.join(QLatin1Char('\n'));
        QCOMPARE(result, expected);
        if (layout == QLatin1String("ignore files"))
            QCOMPARE(container.readFile(QStringLiteral("u/sub/big2.cache")), QByteArray("kept\n"));
        if (layout == QLatin1String("nested repositories"))
            QVERIFY(QFileInfo(container.filePath(QStringLiteral("kit/nested/.git/HEAD"))).isFile());
        if (layout == QLatin1String("no repositories"))
            QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("kit/empty"))));
    }

    // An untracked file that cannot be removed: the failure line names it with the system's
    // reason; the working directory ends as git's clean leaves it (which fails there too).
    void failureLineNamesTheReason_data()
    {
        addResetAndSwitchRows();
    }
    void failureLineNamesTheReason()
    {
        RUN_AS_ORDINARY_USER();
        QFETCH(bool, switching);
        ContainerFixture container;
        container.writeFile(QStringLiteral("kit/t.txt"), "A\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("kit/t.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        for (ContainerFixture *copy : {&container, &reference}) {
            copy->writeFile(QStringLiteral("kit/junk/stuck.txt"), "cannot go\n");
            QCOMPARE(::chmod(QFile::encodeName(copy->filePath(QStringLiteral("kit/junk"))).constData(), 0555), 0);
        }

        addContainerRulesToExclude(reference);
        QStringList gitReset = {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")};
        if (switching)
            gitReset << QStringLiteral("B");
        reference.git(gitReset);
        int cleanCode = 0;
        reference.git({QStringLiteral("clean"), QStringLiteral("-fdq")}, &cleanCode);
        QVERIFY(cleanCode != 0); // git fails on it too
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, QStringLiteral("B"), &answers));
        for (ContainerFixture *copy : {&container, &reference})
            QCOMPARE(::chmod(QFile::encodeName(copy->filePath(QStringLiteral("kit/junk"))).constData(), 0755), 0);
        // A switch adds that it stopped part way.
        const int last = switching ? 3 : 2;
        QVERIFY(answers.size() >= last);
        QStringList expected{QStringLiteral("log 3 Files still differ from the version after the checkout: "
                                            "kit/junk/ (could not remove kit/junk/stuck.txt: Permission denied)")};
        if (switching)
            expected << QStringLiteral("log 3 The switch stopped part way: the branch names B now, the working "
                                       "directory is only partly updated; Reset Workingdir completes it");
        expected << (switching ? QStringLiteral("state 7") : QStringLiteral("state 4"));
        COMPARE_ANSWERS(answers.mid(answers.size() - last), expected);
        QCOMPARE(resultOf(container), resultOf(reference));
    }

    // The files of a rewrite all leave their paths at the checkout's first progress report,
    // before its first change, whatever order it writes in; files it writes afterwards stay, a
    // file planned where nothing stands is not touched, and when the checkout ends every file it
    // did not write is back with its old content, the aside folder empty.
    void moveAsideKeepsEveryFileUntilItsNewOneIsWritten()
    {
        QTemporaryDir workdir;
        QVERIFY(workdir.isValid());
        QVERIFY(QDir().mkpath(workdir.filePath(QStringLiteral(".git"))));
        const int count = 600; // enough for several moving threads
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(QStringLiteral("d%1/f%2.txt").arg(i % 7).arg(i).toStdString());
            QVERIFY(QDir().mkpath(workdir.filePath(QStringLiteral("d%1").arg(i % 7))));
            QFile file(workdir.filePath(QString::fromStdString(paths.back())));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old " + QByteArray::number(i)) > 0);
        }
        QVERIFY(writePreciousFiles(workdir.path(), {QStringLiteral("unplanned.txt")}));
        const auto fileAt = [&](int i) { return workdir.filePath(QString::fromStdString(paths[size_t(i)])); };
        const std::string root = QFile::encodeName(workdir.path()).toStdString() + '/';
        const QString aside = workdir.filePath(QStringLiteral(".git/") + QLatin1String(asideFolderName));
        {
            CheckoutMoveAside moveAside(root, root + ".git/");
            for (const std::string &path : paths) {
                git_diff_file file{};
                file.path = path.c_str();
                file.mode = GIT_FILEMODE_BLOB;
                moveAside.planned(&file, &file);
            }
            moveAside.progressed(nullptr);
            for (int i = 0; i < count; ++i)
                QVERIFY2(!QFileInfo::exists(fileAt(i)), paths[size_t(i)].c_str());
            QCOMPARE(QDir(aside).entryList(QDir::Files).size(), count);
            QVERIFY(QFileInfo::exists(workdir.filePath(QStringLiteral("unplanned.txt"))));
            // The odd ones written in reverse order, with a report after each write; then the
            // checkout stops.
            for (int i = count - 1; i >= 0; --i) {
                if (i % 2 == 0)
                    continue;
                QFile file(fileAt(i));
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write("new\n") == 4);
                file.close();
                moveAside.progressed(paths[size_t(i)].c_str());
            }
            moveAside.putBack();
            QVERIFY(moveAside.failures().empty());
            QVERIFY(moveAside.notPutBack().empty());
        }
        for (int i = 0; i < count; ++i)
            QCOMPARE(readFileAt(fileAt(i)), i % 2 ? QByteArray("new\n") : "old " + QByteArray::number(i));
        QCOMPARE(QDir(aside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(readFileAt(workdir.filePath(QStringLiteral("unplanned.txt"))), QByteArray("precious"));
        // What a killed run leaves aside goes before the next checkout.
        QVERIFY(writePreciousFiles(aside, {QStringLiteral("12-0-3"), QStringLiteral("12-0-4")}));
        removeAsideLeftovers(root + ".git/");
        QCOMPARE(QDir(aside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The move ahead of a rewrite walks to the file's folder without following a link: a folder
    // swapped for a link to somewhere else leaves what is there untouched. A file that shares its
    // content with another name is moved, never changed, and comes back as it was.
    void moveAsideNeverFollowsAFolderLink()
    {
        QTemporaryDir workdir;
        QTemporaryDir outside;
        QVERIFY(workdir.isValid() && outside.isValid());
        QVERIFY(QDir().mkpath(workdir.filePath(QStringLiteral(".git"))));
        QVERIFY(writePreciousFiles(outside.path(), {QStringLiteral("shared.txt"), QStringLiteral("single.txt")}));
        // A second name for the outside file, so that its planned rewrite would move it at once.
        QVERIFY(hardLink(outside.filePath(QStringLiteral("shared.txt")), outside.filePath(QStringLiteral("other.txt"))));
        QVERIFY(QFile::link(outside.path(), workdir.filePath(QStringLiteral("d"))));
        QVERIFY(QDir().mkpath(workdir.filePath(QStringLiteral("real"))));
        QVERIFY(writePreciousFiles(workdir.filePath(QStringLiteral("real")), {QStringLiteral("linked.txt")}));
        QVERIFY(hardLink(workdir.filePath(QStringLiteral("real/linked.txt")), workdir.filePath(QStringLiteral("real/twin.txt"))));
        const QStringList outsideBefore = directorySnapshot(outside.path());
        const QByteArray linkedBefore = readFileAt(workdir.filePath(QStringLiteral("real/linked.txt")));

        const std::string root = QFile::encodeName(workdir.path()).toStdString() + '/';
        CheckoutMoveAside moveAside(root, root + ".git/");
        const auto plan = [&](const char *path) {
            git_diff_file file{};
            file.path = path;
            file.mode = GIT_FILEMODE_BLOB;
            moveAside.planned(&file, &file);
        };
        plan("d/shared.txt");
        plan("d/single.txt");
        plan("real/linked.txt");
        moveAside.progressed(nullptr);
        moveAside.progressed("d/shared.txt");
        moveAside.progressed("d/single.txt");
        QCOMPARE(directorySnapshot(outside.path()), outsideBefore);
        // A real folder's shared file still leaves its path ahead of its rewrite.
        QVERIFY(!QFileInfo::exists(workdir.filePath(QStringLiteral("real/linked.txt"))));
        QVERIFY(QFileInfo::exists(workdir.filePath(QStringLiteral("real/twin.txt"))));
        moveAside.putBack();
        QCOMPARE(directorySnapshot(outside.path()), outsideBefore);
        QCOMPARE(readFileAt(workdir.filePath(QStringLiteral("real/linked.txt"))), linkedBefore);
        QCOMPARE(readFileAt(workdir.filePath(QStringLiteral("real/twin.txt"))), linkedBefore);
    }

    // Pipes, sockets and device nodes in the working directory: a reset or a switch ends as
    // git's reset --hard and clean -fd end on a twin, never opening one, and a verification
    // first lists what git's status lists. Each request runs under a guard that releases a
    // worker stuck on a pipe and fails the test rather than hanging.
    void specialEntriesEndAsGitDoes_data()
    {
        QTest::addColumn<QString>("placement");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("switching");
        const QStringList everywhere = {QStringLiteral("tracked file"), QStringLiteral("folder"),
                                        QStringLiteral("untracked folder"), QStringLiteral("nothing"),
                                        QStringLiteral("ignored")};
        for (const QString &placement : everywhere) {
            for (const bool switching : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1: pipe, %2").arg(switching ? "switch" : "reset", placement)))
                    << placement << QStringLiteral("pipe") << switching;
        }
        for (const QString &placement : {QStringLiteral("previous version's file"), QStringLiteral("target's new file")})
            QTest::newRow(qPrintable(QStringLiteral("switch: pipe, %1").arg(placement)))
                << placement << QStringLiteral("pipe") << true;
        for (const QString &kind : {QStringLiteral("socket"), QStringLiteral("device")}) {
            const auto row = [&](const QString &placement, bool switching) {
                QTest::newRow(qPrintable(QStringLiteral("%1: %2, %3").arg(switching ? "switch" : "reset", kind, placement)))
                    << placement << kind << switching;
            };
            row(QStringLiteral("tracked file"), false);
            row(QStringLiteral("folder"), true);
            row(QStringLiteral("untracked folder"), false);
            row(QStringLiteral("previous version's file"), true);
        }
    }
    void specialEntriesEndAsGitDoes()
    {
        QFETCH(QString, placement);
        QFETCH(QString, kind);
        QFETCH(bool, switching);
        if (kind == QLatin1String("device") && !deviceNodesCanBeMade())
            QSKIP("device nodes cannot be made here");
        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");
        if (!m_specialEntryVersions) {
            m_specialEntryVersions = std::make_unique<ContainerFixture>();
            buildSpecialEntryVersions(*m_specialEntryVersions);
        }
        ContainerFixture container(ContainerFixture::CopyOf{*m_specialEntryVersions});
        ContainerFixture reference(ContainerFixture::CopyOf{*m_specialEntryVersions});
        QStringList specials;
        placeSpecialEntries(container, placement, kind, &specials);
        if (QTest::currentTestFailed())
            return;
        placeSpecialEntries(reference, placement, kind, nullptr);
        QCOMPARE(entriesWithoutOpening(container.path()), entriesWithoutOpening(reference.path()));
        addContainerRulesToExclude(reference);
        const QStringList gitStatus = categoriesOfPorcelain(porcelainOutsideKeptDirs(reference));

        gitResetOrSwitch(reference, switching, version);
        QStringList verifyAnswersSeen;
        QStringList verified;
        QStringList answers;
        bool stuck = false;
        {
            CurrentDirectory cwd(container.path());
            ContainerHost host;
            QVERIFY(openLikeTheWindow(host));
            verifyAnswersSeen = answersUnderGuard(host, QStringLiteral("verify"), QString(), container, specials, &stuck);
            QVERIFY2(!stuck, "the verification blocked on a special entry");
            verified = categoriesOfStatusList(host.repoContext.statusList);
            answers = answersUnderGuard(host, switching ? QStringLiteral("switch") : QStringLiteral("reset"), version,
                                        container, specials, &stuck);
        }
        QVERIFY2(!stuck, "the request blocked on a special entry");
        COMPARE_ANSWERS(verifyAnswersSeen, verifyAnswers({QStringLiteral("verifyFinished")}));
        QCOMPARE(verified, gitStatus);
        QVERIFY(!answers.isEmpty());
        QVERIFY2(answers.last() == (switching ? QStringLiteral("state 8") : QStringLiteral("state 5")),
                 qPrintable(answers.join(QLatin1Char('\n'))));
        addContainerRulesToExclude(container);
        QCOMPARE(specialSafeResultOf(container), specialSafeResultOf(reference));
    }

    // A pipe at a tracked file that cannot be removed (its folder is read-only): the reset names
    // it with the system's reason, writes the rest, fails, and nothing blocks.
    void resetFailsOnASpecialEntryItCannotRemove()
    {
        RUN_AS_ORDINARY_USER();
        ContainerFixture container;
        buildSpecialEntryVersions(container);
        container.removePath(QStringLiteral("d/x.txt"));
        makeSpecialEntry(container, QStringLiteral("d/x.txt"), QStringLiteral("pipe"));
        const QByteArray folder = QFile::encodeName(container.filePath(QStringLiteral("d")));
        QCOMPARE(::chmod(folder.constData(), 0555), 0);
        QStringList answers;
        bool stuck = false;
        {
            CurrentDirectory cwd(container.path());
            ContainerHost host;
            QVERIFY(openLikeTheWindow(host));
            answers = answersUnderGuard(host, QStringLiteral("reset"), QString(), container,
                                        {container.filePath(QStringLiteral("d/x.txt"))}, &stuck);
        }
        QCOMPARE(::chmod(folder.constData(), 0755), 0);
        QVERIFY(!stuck);
        QVERIFY(answers.size() >= 2);
        const QString joined = answers.join(QLatin1Char('\n'));
        QVERIFY2(answers.contains(QStringLiteral("log 3 Could not remove d/x.txt, which is neither a file, a link nor a "
                                                 "folder (Permission denied)")),
                 qPrintable(joined));
        QVERIFY2(answers.contains(QStringLiteral("log 3 Files still differ from the version after the checkout: d/x.txt "
                                                 "(could not remove: Permission denied)")),
                 qPrintable(joined));
        QCOMPARE(answers.last(), QStringLiteral("state 4"));
    }

    // A pipe where an untracked folder's ".git" has its "HEAD" or its "commondir": deciding
    // whether the folder holds a repository never opens it (git itself would block there). A
    // "HEAD" that is no file is no valid HEAD, so the folder goes, as git's clean removes it on a
    // twin whose "HEAD" holds no head; a "commondir" that is no file names nothing, so the folder
    // is a repository and stays, as on a twin without one.
    void pipeInANestedGitFolderNeverBlocks_data()
    {
        addResetAndSwitchRows();
    }
    void pipeInANestedGitFolderNeverBlocks()
    {
        QFETCH(bool, switching);
        ContainerFixture container;
        buildSpecialEntryVersions(container);
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        for (ContainerFixture *copy : {&container, &reference}) {
            for (const QString &folder : {QStringLiteral("u/head/.git"), QStringLiteral("u/common/.git")}) {
                QVERIFY(QDir().mkpath(copy->filePath(folder + QStringLiteral("/objects"))));
                QVERIFY(QDir().mkpath(copy->filePath(folder + QStringLiteral("/refs"))));
            }
            copy->writeFile(QStringLiteral("u/head/inside.txt"), "untracked\n");
            copy->writeFile(QStringLiteral("u/common/.git/HEAD"), "ref: refs/heads/main\n");
            copy->writeFile(QStringLiteral("u/common/inside.txt"), "untracked\n");
        }
        const QStringList pipes = {container.filePath(QStringLiteral("u/head/.git/HEAD")),
                                   container.filePath(QStringLiteral("u/common/.git/commondir"))};
        for (const QString &pipe : pipes)
            QVERIFY(NonFileEntryMaker::makeFifo(pipe));
        reference.writeFile(QStringLiteral("u/head/.git/HEAD"), "no head\n");

        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");
        gitResetOrSwitch(reference, switching, version);
        QStringList answers;
        bool stuck = false;
        {
            CurrentDirectory cwd(container.path());
            ContainerHost host;
            QVERIFY(openLikeTheWindow(host));
            answers = answersUnderGuard(host, switching ? QStringLiteral("switch") : QStringLiteral("reset"), version,
                                        container, pipes, &stuck);
        }
        QVERIFY2(!stuck, "the request blocked on a pipe in a nested .git folder");
        QVERIFY(!answers.isEmpty());
        QVERIFY2(answers.last() == (switching ? QStringLiteral("state 8") : QStringLiteral("state 5")),
                 qPrintable(answers.join(QLatin1Char('\n'))));
        for (const QString &folder : {QStringLiteral("u/head"), QStringLiteral("u/common")})
            QCOMPARE(QFileInfo::exists(container.filePath(folder)), QFileInfo::exists(reference.filePath(folder)));
        QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("u/head"))));
        QVERIFY(QFileInfo::exists(container.filePath(QStringLiteral("u/common/inside.txt"))));
        QCOMPARE(container.headTree(), container.treeOf(version));
    }

    // The verification's status examined by several threads, with pipes and sockets in every
    // kind of place: it lists what git's status lists and opens none of them (guarded as above).
    void verificationInThreadsListsSpecialEntriesAsGitDoes()
    {
        ContainerFixture container;
        buildSpecialEntryVersions(container);
        QStringList pipes;
        for (const QString &placement : {QStringLiteral("tracked file"), QStringLiteral("folder"),
                                         QStringLiteral("untracked folder"), QStringLiteral("nothing"),
                                         QStringLiteral("ignored")})
            placeSpecialEntries(container, placement, QStringLiteral("pipe"), &pipes);
        container.removePath(QStringLiteral("sub/y.txt"));
        makeSpecialEntry(container, QStringLiteral("sub/y.txt"), QStringLiteral("socket"));
        container.writeFile(QStringLiteral("u6/file.txt"), "untracked\n");
        addContainerRulesToExclude(container);
        const QStringList gitStatus = categoriesOfPorcelain(porcelainOutsideKeptDirs(container));

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        ParallelStatusSettings settings;
        settings.threads = 3;
        settings.minimumEntries = 0;
        int error = -1;
        auto status = std::async(std::launch::async, [&] { refreshStatusList(&host.repoContext, &error, settings); });
        bool stuck = false;
        if (status.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            stuck = true;
            const std::vector<int> readEnds = openPipesFromThisSide(pipes);
            const bool released = status.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            for (const int fd : readEnds)
                ::close(fd);
            if (!released)
                qFatal("the status stays blocked in the container %s", qPrintable(container.path()));
        }
        status.get();
        QVERIFY2(!stuck, "the status blocked on a special entry");
        QCOMPARE(error, 0);
        QCOMPARE(categoriesOfStatusList(host.repoContext.statusList), gitStatus);
    }

private:
    // Version A: an ignore rule, files at the top and in folders, a file that B drops; version B
    // changes two of them and adds one. HEAD on A, nothing changed.
    static void buildSpecialEntryVersions(ContainerFixture &container)
    {
        container.writeFile(QStringLiteral(".gitignore"), "*.ig\n");
        container.writeFile(QStringLiteral("f.txt"), "f A\n");
        container.writeFile(QStringLiteral("d/x.txt"), "x A\n");
        container.writeFile(QStringLiteral("sub/y.txt"), "y\n");
        container.writeFile(QStringLiteral("old.txt"), "only in A\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("f.txt"), "f B, longer\n");
        container.writeFile(QStringLiteral("d/x.txt"), "x B, longer\n");
        container.removePath(QStringLiteral("old.txt"));
        container.writeFile(QStringLiteral("new.txt"), "only in B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        container.git({QStringLiteral("status"), QStringLiteral("--porcelain")}); // fresh stat data
    }

    // Makes a pipe, a socket or a device node (that of the full device, which refuses every
    // write) at relative; its folders are made first.
    static void makeSpecialEntry(ContainerFixture &container, const QString &relative, const QString &kind)
    {
        QDir().mkpath(QFileInfo(container.filePath(relative)).absolutePath());
        const QString path = container.filePath(relative);
        if (kind == QLatin1String("pipe"))
            QVERIFY(NonFileEntryMaker::makeFifo(path));
        else if (kind == QLatin1String("socket"))
            QVERIFY(NonFileEntryMaker::makeSocket(path));
        else
            QVERIFY(NonFileEntryMaker::makeDeviceNode(path));
    }

    static bool deviceNodesCanBeMade()
    {
        QTemporaryDir dir;
        return dir.isValid() && NonFileEntryMaker::makeDeviceNode(dir.path() + QStringLiteral("/null"));
    }

    // Puts special entries of one kind in one kind of place; specials (if given) receives the
    // paths of those made.
    static void placeSpecialEntries(ContainerFixture &container, const QString &placement, const QString &kind,
                                    QStringList *specials)
    {
        QStringList paths;
        if (placement == QLatin1String("tracked file")) {
            container.removePath(QStringLiteral("f.txt"));
            paths << QStringLiteral("f.txt");
        } else if (placement == QLatin1String("folder")) {
            container.removePath(QStringLiteral("d"));
            paths << QStringLiteral("d");
        } else if (placement == QLatin1String("untracked folder")) {
            paths << QStringLiteral("u/p") << QStringLiteral("u2/p") << QStringLiteral("u3/deep/p");
            container.writeFile(QStringLiteral("u2/file.txt"), "untracked\n");
        } else if (placement == QLatin1String("nothing")) {
            paths << QStringLiteral("loose") << QStringLiteral("sub/loose");
        } else if (placement == QLatin1String("ignored")) {
            // Ignored where git sees it and where it does not: alone, beside untracked files in
            // an untracked folder, beside an ignored file, in an ignored folder.
            paths << QStringLiteral("top.ig") << QStringLiteral("sub/z.ig") << QStringLiteral("u4/q.ig")
                  << QStringLiteral("u5/p") << QStringLiteral("ign.ig/p");
            container.writeFile(QStringLiteral("u4/file.txt"), "untracked\n");
            container.writeFile(QStringLiteral("u5/k.ig"), "ignored\n");
        } else if (placement == QLatin1String("previous version's file")) {
            container.removePath(QStringLiteral("old.txt"));
            paths << QStringLiteral("old.txt");
        } else if (placement == QLatin1String("target's new file")) {
            paths << QStringLiteral("new.txt");
        }
        for (const QString &path : paths) {
            makeSpecialEntry(container, path, kind);
            if (QTest::currentTestFailed())
                return;
        }
        if (specials && kind == QLatin1String("pipe"))
            for (const QString &path : paths)
                *specials << container.filePath(path);
    }

    // Every entry below root (".git" left out) with its type; a regular file's content is read
    // only once it is known to be one, so no pipe is ever opened.
    static QStringList entriesWithoutOpening(const QString &root, const QString &relative = QString())
    {
        QStringList lines;
        const QString folder = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        for (const QString &name : names) {
            const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            if (path == QLatin1String(".git"))
                continue;
            struct stat info;
            if (::lstat(QFile::encodeName(root + QLatin1Char('/') + path).constData(), &info) != 0) {
                lines << QStringLiteral("gone ") + path;
            } else if (S_ISDIR(info.st_mode)) {
                lines << QStringLiteral("dir ") + path;
                lines << entriesWithoutOpening(root, path);
            } else if (S_ISREG(info.st_mode)) {
                QFile file(root + QLatin1Char('/') + path);
                lines << QStringLiteral("file %1 %2 %3")
                             .arg(path)
                             .arg(info.st_mode & 0777, 0, 8)
                             .arg(QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>"));
            } else if (S_ISLNK(info.st_mode)) {
                lines << QStringLiteral("link ") + path;
            } else {
                lines << QStringLiteral("special %1 %2").arg(path).arg(info.st_mode & S_IFMT, 0, 8);
            }
        }
        return lines;
    }

    // The working directory, the index and git's status with ignored entries.
    static QStringList specialSafeResultOf(const ContainerFixture &container)
    {
        QStringList lines = entriesWithoutOpening(container.path());
        lines << indexAndStatusOf(container);
        return lines;
    }

    // "<category> <path>" for each line of git's short status, sorted, by the verification's rule.
    static QStringList categoriesOfPorcelain(const QStringList &porcelain)
    {
        QStringList lines;
        for (const QString &line : porcelain) {
            const QString path = line.mid(3);
            if (line.startsWith(QLatin1String("??")))
                lines << QStringLiteral("new ") + path;
            else if (line.at(1) == QLatin1Char('D'))
                lines << QStringLiteral("deleted ") + path;
            else if (line.at(1) == QLatin1Char(' '))
                lines << QStringLiteral("index ") + path;
            else
                lines << QStringLiteral("modified ") + path;
        }
        lines.sort();
        return lines;
    }

    // The same for a verification's status list, the program's kept folders left out.
    static QStringList categoriesOfStatusList(git_status_list *list)
    {
        QStringList lines;
        if (!list)
            return {QStringLiteral("no status list")};
        static const char *const names[] = {"index ", "new ", "deleted ", "modified "};
        for (size_t i = 0; i < git_status_list_entrycount(list); ++i) {
            const git_status_entry *entry = git_status_byindex(list, i);
            const git_diff_delta *delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
            const QString path = QString::fromUtf8(delta->new_file.path ? delta->new_file.path : delta->old_file.path);
            if (path == QLatin1String("config/") || path.endsWith(QLatin1String(".vorbixmanager/")))
                continue;
            lines << QString::fromLatin1(names[int(statusCategory(entry->status))]) + path;
        }
        lines.sort();
        return lines;
    }

    // Sends a verification, a reset or a switch to version and gives every answer once the final
    // one has arrived. A worker that has not answered after a while is taken as blocked on one
    // of the pipes: each is opened from this side, which lets a blocked open on the other side
    // go on, and *stuck is set. A worker that stays blocked ends the suite: waiting for its
    // thread would hang it.
    static QStringList answersUnderGuard(ContainerHost &host, const QString &request, const QString &version,
                                         const ContainerFixture &container, const QStringList &pipes, bool *stuck)
    {
        const int guardMs = 30000;
        *stuck = false;
        SwitchTarget target;
        if (request == QLatin1String("switch")) {
            prepareSwitchTarget(host, version, &target);
            if (!target.object)
                return {};
        }
        WorkerRig rig(&host);
        QSignalSpy finished(&rig.recorder, &AnswerRecorder::finalAnswer);
        if (request == QLatin1String("verify"))
            emit rig.requester.doVerify(&host.repoContext);
        else if (request == QLatin1String("switch"))
            emit rig.requester.doSwitch(&host.repoContext, target.object);
        else
            emit rig.requester.doReset(&host.repoContext);
        if (finished.wait(guardMs))
            return rig.recorder.answers;
        *stuck = true;
        const std::vector<int> readEnds = openPipesFromThisSide(pipes);
        const bool released = finished.count() > 0 || finished.wait(guardMs);
        for (const int fd : readEnds)
            ::close(fd);
        if (!released)
            qFatal("the worker stays blocked in the container %s", qPrintable(container.path()));
        return rig.recorder.answers;
    }

    // Opens each pipe for reading, which lets a writer blocked in its open go on, and briefly
    // for writing, which lets a blocked reader go on (it then reads nothing). Gives the read
    // ends, to be closed once the other side is done.
    static std::vector<int> openPipesFromThisSide(const QStringList &pipes)
    {
        std::vector<int> readEnds;
        for (const QString &pipe : pipes) {
            const QByteArray path = QFile::encodeName(pipe);
            const int readEnd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (readEnd >= 0)
                readEnds.push_back(readEnd);
            const int writeEnd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writeEnd >= 0)
                ::close(writeEnd);
        }
        return readEnds;
    }

    // The versions of specialEntriesEndAsGitDoes, built once and copied for each row.
    std::unique_ptr<ContainerFixture> m_specialEntryVersions;

private slots:
    // An index file that libgit2 cannot read (cut short, or garbage): the verification fails with
    // libgit2's reason; reset and switch say that they rebuild the index from the version and
    // end as git's reset and clean do. git reads an index cut short, but not garbage: its
    // reference then starts without an index file, as the rebuild does.
    void damagedIndexIsRebuiltFromTheVersion_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("readBefore"); // the repository object read the index before the damage
        QTest::addColumn<bool>("switching");
        for (const bool switching : {false, true}) {
            const char *request = switching ? "switch" : "reset";
            QTest::addRow("%s, cut to half its size", request) << QStringLiteral("cut") << false << switching;
            QTest::addRow("%s, garbage", request) << QStringLiteral("garbage") << false << switching;
            QTest::addRow("%s, garbage after a verification", request) << QStringLiteral("garbage") << true << switching;
        }
    }
    void damagedIndexIsRebuiltFromTheVersion()
    {
        QFETCH(QString, damage);
        QFETCH(bool, readBefore);
        QFETCH(bool, switching);
        ContainerFixture container;
        for (int i = 0; i < 40; ++i)
            container.writeFile(QStringLiteral("kit/f%1.txt").arg(i), "A " + QByteArray::number(i) + '\n');
        buildVersionA(container);
        container.writeFile(QStringLiteral("kit/f3.txt"), "B 3\n");
        container.writeFile(QStringLiteral("top.txt"), "top B\n");
        container.removePath(QStringLiteral("lib/a.txt"));
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        container.writeFile(QStringLiteral("kit/f5.txt"), "changed\n");
        container.writeFile(QStringLiteral("kit/f30.txt"), "changed too\n");
        container.writeFile(QStringLiteral("junk/untracked.txt"), "untracked\n");
        const QString indexPath = QFileInfo(container.path()).canonicalFilePath() + QStringLiteral("/.git/index");

        const auto damageIndex = [&](const QString &path) {
            QFile index(path);
            if (damage == QLatin1String("cut"))
                return index.resize(index.size() / 2);
            QByteArray garbage(1000, '\0');
            for (int i = 0; i < garbage.size(); ++i)
                garbage[i] = char((i * 7919 + 13) % 251);
            return index.open(QIODevice::WriteOnly | QIODevice::Truncate) && index.write(garbage) == garbage.size();
        };
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        QVERIFY(damageIndex(reference.filePath(QStringLiteral(".git/index"))));
        if (damage == QLatin1String("garbage"))
            QVERIFY(QFile::remove(reference.filePath(QStringLiteral(".git/index"))));
        gitResetOrSwitch(reference, switching, QStringLiteral("B"));

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        if (readBefore) {
            WorkerRig rig(&host);
            emit rig.requester.doVerify(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            QVERIFY(host.repoContext.statusList);
        }
        QVERIFY(damageIndex(indexPath));
        {
            WorkerRig rig(&host);
            emit rig.requester.doVerify(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            const QStringList answers = rig.recorder.answers;
            QCOMPARE(answers.size(), 7);
            QVERIFY2(answers[5].startsWith(QLatin1String("log 3 ")) && answers[5].size() > 6, qPrintable(answers[5]));
            QCOMPARE(answers[6], QStringLiteral("verifyFinished"));
            QVERIFY(!host.repoContext.statusList);
        }
        const QStringList answers = requestSwitchOrReset(host, switching, QStringLiteral("B"));
        const QString joined = answers.join(QLatin1Char('\n'));
        QVERIFY2(!answers.isEmpty() && answers.last() == (switching ? QStringLiteral("state 8") : QStringLiteral("state 5")),
                 qPrintable(joined));
        const QString prefix = QStringLiteral("log 2 The index %1 could not be read (").arg(indexPath);
        const QString suffix = QStringLiteral("); it is rebuilt from the version");
        QCOMPARE(answers.filter(prefix).size(), 1);
        const QString rebuilt = answers.filter(prefix).first();
        QVERIFY2(rebuilt.endsWith(suffix) && rebuilt.size() > prefix.size() + suffix.size(), qPrintable(rebuilt));
        QVERIFY2(answers.contains(QStringLiteral("log 1 Checkout Files DONE")), qPrintable(joined));
        QCOMPARE(resultOf(container), resultOf(reference));
        checkIndexIsExactly(container, switching ? QStringLiteral("B") : QStringLiteral("A"));
    }

    // A switch that fails after the branch moved says so and how to complete it; the next
    // verification lists what git's status lists, also when the index file could not follow
    // the branch.
    void switchStoppedPartWayIsReportedAndVerifiedAsGitSees_data()
    {
        QTest::addColumn<bool>("indexUnwritable");
        // The checkout wrote every file; the index is too large for the disk.
        QTest::newRow("index cannot be written") << true;
        // The checkout stops at a file too large for the disk; the index is written.
        QTest::newRow("a file cannot be written") << false;
    }
    void switchStoppedPartWayIsReportedAndVerifiedAsGitSees()
    {
        QFETCH(bool, indexUnwritable);
        ContainerFixture container;
        if (indexUnwritable) {
            for (int i = 0; i < 300; ++i)
                container.writeFile(QStringLiteral("many/file-with-a-long-name-%1.txt").arg(i), "x\n");
        }
        buildVersionA(container);
        for (int i = 0; i < 20; ++i)
            container.writeFile(QStringLiteral("kit/f%1.txt").arg(i), "B " + QByteArray::number(i) + '\n');
        container.writeFile(QStringLiteral("top.txt"), "top B\n");
        if (!indexUnwritable)
            container.writeFile(QStringLiteral("kit/m-large.bin"), QByteArray(20000, 'L'));
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        container.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
        const qint64 indexSize = QFileInfo(container.filePath(QStringLiteral(".git/index"))).size();
        QVERIFY(indexUnwritable ? indexSize > 16384 : indexSize < 8192);

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        SwitchTarget target;
        prepareSwitchTarget(host, QStringLiteral("B"), &target);
        QVERIFY(target.object);
        {
            WorkerRig rig(&host);
            FileSizeLimit limit(8192);
            emit rig.requester.doSwitch(&host.repoContext, target.object);
            QVERIFY(rig.waitForFinalAnswers(1));
            const QStringList answers = rig.recorder.answers;
            QVERIFY(answers.size() >= 3);
            COMPARE_ANSWERS(answers.mid(answers.size() - 2),
                            (QStringList{QStringLiteral("log 3 The switch stopped part way: the branch names B now, the "
                                                        "working directory is only partly updated; Reset Workingdir "
                                                        "completes it"),
                                         QStringLiteral("state 7")}));
            QVERIFY2(answers[answers.size() - 3].startsWith(QLatin1String("log 3 ")), qPrintable(answers.join(QLatin1Char('\n'))));
        }
        QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("B")));
        {
            WorkerRig rig(&host);
            emit rig.requester.doVerify(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            COMPARE_ANSWERS(rig.recorder.answers, verifyAnswers({QStringLiteral("verifyFinished")}));
        }
        QVERIFY(host.repoContext.statusList);
        const QStringList expected = porcelainOutsideKeptDirs(container);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(statusListAsPorcelain(host.repoContext.statusList), expected);
    }

    // A switch under a file-size limit (a shell's "ulimit -f"), with the signal for such a write
    // ignored as the program's entry ignores it: the checkout's write fails instead of the process
    // ending, the log names the file and the reason, and a reset without the limit completes the
    // version as git does.
    void switchUnderAFileSizeLimitFailsWithTheReason()
    {
        ContainerFixture container;
        buildVersionA(container);
        container.writeFile(QStringLiteral("top.txt"), "top B\n");
        container.writeFile(QStringLiteral("kit/m-large.bin"), QByteArray(20000, 'L'));
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        container.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        gitResetOrSwitch(reference, true, QStringLiteral("B"));

        CurrentDirectory cwd(container.path());
        ContainerHost host;
        QVERIFY(openLikeTheWindow(host));
        SwitchTarget target;
        prepareSwitchTarget(host, QStringLiteral("B"), &target);
        QVERIFY(target.object);
        ignoreFileSizeSignal(); // as the program's entry does
        {
            WorkerRig rig(&host);
            FileSizeLimit limit(8192);
            emit rig.requester.doSwitch(&host.repoContext, target.object);
            QVERIFY(rig.waitForFinalAnswers(1));
            const QStringList answers = rig.recorder.answers;
            const QString joined = answers.join(QLatin1Char('\n'));
            QVERIFY2(answers.size() >= 3, qPrintable(joined));
            COMPARE_ANSWERS(answers.mid(answers.size() - 2),
                            (QStringList{QStringLiteral("log 3 The switch stopped part way: the branch names B now, the "
                                                        "working directory is only partly updated; Reset Workingdir "
                                                        "completes it"),
                                         QStringLiteral("state 7")}));
            // An error line names the file and the reason.
            bool named = false;
            for (const QString &line : answers) {
                named = named
                    || (line.startsWith(QLatin1String("log 3 ")) && line.contains(QLatin1String("kit/m-large.bin"))
                        && line.contains(qt_error_string(EFBIG)));
            }
            QVERIFY2(named, qPrintable(joined));
        }
        QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("B")));
        const QStringList answers = requestSwitchOrReset(host, false, QStringLiteral("B"));
        QVERIFY2(!answers.isEmpty() && answers.last() == QStringLiteral("state 5"), qPrintable(answers.join(QLatin1Char('\n'))));
        QCOMPARE(container.readFile(QStringLiteral("kit/m-large.bin")), QByteArray(20000, 'L'));
        QCOMPARE(resultOf(container), resultOf(reference));
        checkIndexIsExactly(container, QStringLiteral("B"));
    }

    // An attribute file that the version does not hold, in one of its folders. One that is not
    // ignored is removed before the checkout writes anything: every file is written by the
    // version's attributes, whatever the files' time stamps (git reads it for the files it
    // writes and then cleans it away; the reference removes it first). An ignored one stays and
    // applies, as in git.
    void untrackedAttributesFileAppliesTheSameWayEveryTime_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::addColumn<bool>("ignored");
        for (const bool switching : {false, true}) {
            for (const bool ignored : {false, true}) {
                QTest::addRow("%s, %s", switching ? "switch" : "reset", ignored ? "ignored" : "untracked")
                    << switching << ignored;
            }
        }
    }
    void untrackedAttributesFileAppliesTheSameWayEveryTime()
    {
        QFETCH(bool, switching);
        QFETCH(bool, ignored);
        ContainerFixture container;
        if (ignored)
            container.writeFile(QStringLiteral(".gitignore"), ".gitattributes\n");
        container.writeFile(QStringLiteral("kit/a.txt"), "one\ntwo\n");
        container.writeFile(QStringLiteral("kit/same.txt"), "same\n");
        container.writeFile(QStringLiteral("top.txt"), "top\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("kit/a.txt"), "one\ntwo B\n");
        container.writeFile(QStringLiteral("kit/new.txt"), "new\nin B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        if (!switching)
            container.writeFile(QStringLiteral("kit/a.txt"), "changed\n");
        // Old time stamps everywhere: neither git nor libgit2 reads a file again because it was
        // written within the same clock tick as the index.
        for (const char *name : {"kit/a.txt", "kit/same.txt", "top.txt", ".gitignore"})
            setOldTimes(container.filePath(QString::fromLatin1(name)));
        container.git({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});
        container.writeFile(QStringLiteral("kit/.gitattributes"), "* eol=crlf\n");
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        // The copy's files have other inodes and change times than its index records: git would
        // rewrite every one of them.
        reference.git({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});
        if (!ignored)
            reference.removePath(QStringLiteral("kit/.gitattributes"));
        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");
        gitResetOrSwitch(reference, switching, version);
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, version, &answers));
        QVERIFY2(!answers.isEmpty() && answers.last() == (switching ? QStringLiteral("state 8") : QStringLiteral("state 5")),
                 qPrintable(answers.join(QLatin1Char('\n'))));
        QCOMPARE(container.readFile(QStringLiteral("kit/a.txt")), reference.readFile(QStringLiteral("kit/a.txt")));
        QCOMPARE(resultOf(container), resultOf(reference));
    }

    // Whether such an attribute file is ignored is judged by the ignore rules the clean after the
    // checkout judges by, those of the version checked out (and ".gitignore" files the checkout
    // leaves), never by the ".gitignore" files the working directory holds before it. git decides
    // on a twin: reset --hard (to the new version) and clean -fd keep or remove it; the reference
    // for the written files removes a file git's clean removes before the reset, as above.
    void untrackedAttributesFileJudgedByTheVersionsIgnoreRules_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::addColumn<BuildVersions>("build"); // "A" and "B"; ends on "A"
        QTest::addColumn<ChangeWorkdir>("change");
        QTest::addColumn<bool>("kept");
        const auto versions = [](const QByteArray &rulesA, const QByteArray &kitRulesA, const QByteArray &rulesB) {
            return BuildVersions([=](ContainerFixture &container) {
                container.writeFile(QStringLiteral(".gitignore"), rulesA);
                if (!kitRulesA.isEmpty())
                    container.writeFile(QStringLiteral("kit/.gitignore"), kitRulesA);
                container.writeFile(QStringLiteral("kit/a.txt"), "one\ntwo\n");
                container.writeFile(QStringLiteral("kit/same.txt"), "same\n");
                container.commitVersion(QStringLiteral("A"));
                container.writeFile(QStringLiteral(".gitignore"), rulesB);
                container.removePath(QStringLiteral("kit/.gitignore"));
                container.writeFile(QStringLiteral("kit/a.txt"), "one\ntwo B\n");
                container.commitVersion(QStringLiteral("B"));
                container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
            });
        };
        const auto write = [](const QString &relative, const QByteArray &content) {
            return ChangeWorkdir([=](ContainerFixture &container, const QString &) { container.writeFile(relative, content); });
        };
        const ChangeWorkdir nothing = [](ContainerFixture &, const QString &) {};
        QTest::newRow("switch, the new version ignores it")
            << true << versions("", "", ".gitattributes\n") << nothing << true;
        QTest::newRow("switch, only the old version ignores it")
            << true << versions(".gitattributes\n", "", "*.log\n") << nothing << false;
        QTest::newRow("switch, beside a .gitignore the new version drops")
            << true << versions("", ".gitattributes\n", "") << nothing << false;
        QTest::newRow("switch, beside an untracked .gitignore that ignores it")
            << true << versions("", "", "") << write(QStringLiteral("kit/.gitignore"), ".gitattributes\n") << true;
        QTest::newRow("reset, the version ignores it, the changed .gitignore does not")
            << false << versions(".gitattributes\n", "", "") << write(QStringLiteral(".gitignore"), "*.log\n") << true;
        QTest::newRow("reset, only the changed .gitignore ignores it")
            << false << versions("*.log\n", "", "") << write(QStringLiteral(".gitignore"), ".gitattributes\n") << false;
    }
    void untrackedAttributesFileJudgedByTheVersionsIgnoreRules()
    {
        QFETCH(bool, switching);
        QFETCH(BuildVersions, build);
        QFETCH(ChangeWorkdir, change);
        QFETCH(bool, kept);
        const QString attributes = QStringLiteral("kit/.gitattributes");
        ContainerFixture container;
        build(container);
        change(container, QString());
        if (!switching)
            container.writeFile(QStringLiteral("kit/a.txt"), "changed\n");
        // Old time stamps: neither git nor libgit2 reads a file again because it was written
        // within the same clock tick as the index.
        for (const char *name : {"kit/a.txt", "kit/same.txt", ".gitignore"})
            setOldTimes(container.filePath(QString::fromLatin1(name)));
        container.git({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});
        container.writeFile(attributes, "* eol=crlf\n");
        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");

        // git's verdict.
        {
            ContainerFixture twin(ContainerFixture::CopyOf{container});
            gitResetOrSwitch(twin, switching, version);
            QCOMPARE(QFileInfo::exists(twin.filePath(attributes)), kept);
        }
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        reference.git({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});
        if (!kept)
            reference.removePath(attributes);
        gitResetOrSwitch(reference, switching, version);
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, version, &answers));
        // Every file is written right the first time: nothing differs afterwards that would have to
        // be written again.
        QString problem;
        COMPARE_ANSWERS(withCheckoutProgressFolded(answers, &problem), switching ? switchSuccess : resetSuccess);
        QCOMPARE(problem, QString());
        QCOMPARE(QFileInfo::exists(container.filePath(attributes)), kept);
        if (kept)
            QCOMPARE(container.readFile(attributes), QByteArray("* eol=crlf\n"));
        QCOMPARE(container.readFile(QStringLiteral("kit/a.txt")), reference.readFile(QStringLiteral("kit/a.txt")));
        QCOMPARE(resultOf(container), resultOf(reference));
    }

    // The "working-tree-encoding" attribute: reset and switch write each file in its encoding,
    // byte for byte as git writes it on a twin, and the verification then lists what git's status
    // lists. An encoding the system does not know, content it cannot convert and an empty file
    // stay as stored, as git leaves them. Where the written file does not read back as the
    // version (an encoding git can write but not read, bytes the encoding cannot hold), git's
    // status lists it as changed, and so does the verification. Both read a file again only where
    // its recorded data do not tell it unchanged: the test sets the files' times back after the
    // writes, so that both read every file whatever the clock did. The request's own verification
    // right after its writes reads a file again only when it was written within the same clock
    // tick as the index; it then fails, naming the file, and otherwise succeeds.
    void workingTreeEncodingAsGitWritesIt_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QByteArray>("content"); // UTF-8, as stored
        QTest::addColumn<bool>("readsBack");
        const QByteArray text = "Gr\xC3\xBC\xC3\x9F" "e\nzweite Zeile\n";
        const QByteArray japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n";
        for (const bool switching : {true, false}) {
            const char *operation = switching ? "switch" : "reset";
            QTest::addRow("%s, UTF-16LE", operation)
                << switching << QByteArray("*.txt working-tree-encoding=UTF-16LE\n") << text << true;
            QTest::addRow("%s, UTF-16LE-BOM with crlf", operation)
                << switching << QByteArray("*.txt text eol=crlf working-tree-encoding=UTF-16LE-BOM\n") << text << true;
        }
        QTest::newRow("switch, UTF-16") << true << QByteArray("*.txt working-tree-encoding=UTF-16\n") << text << true;
        QTest::newRow("switch, SHIFT-JIS") << true << QByteArray("*.txt working-tree-encoding=SHIFT-JIS\n") << japanese << true;
        QTest::newRow("switch, unknown encoding")
            << true << QByteArray("*.txt working-tree-encoding=X-NO-SUCH\n") << text << true;
        QTest::newRow("switch, empty file")
            << true << QByteArray("*.txt working-tree-encoding=UTF-16LE\n") << QByteArray() << true;
        QTest::newRow("switch, utf16be-bom (written, not read)")
            << true << QByteArray("*.txt working-tree-encoding=utf16be-bom\n") << text << false;
        QTest::newRow("switch, ISO-8859-1 without the characters")
            << true << QByteArray("*.txt working-tree-encoding=ISO-8859-1\n") << japanese << false;
    }
    void workingTreeEncodingAsGitWritesIt()
    {
        QFETCH(bool, switching);
        QFETCH(QByteArray, attributes);
        QFETCH(QByteArray, content);
        QFETCH(bool, readsBack);
        ContainerFixture container;
        // Versions made from stored bytes (as git stores a file it converted when adding it).
        const auto store = [&](const QByteArray &bytes) {
            return container.gitWithInput({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--no-filters"),
                                           QStringLiteral("--stdin")},
                                          bytes)
                .trimmed();
        };
        const auto makeVersion = [&](const QString &tag, const QByteArray &changed) {
            container.git({QStringLiteral("read-tree"), QStringLiteral("--empty")});
            const QList<QPair<QString, QByteArray>> files = {{QStringLiteral(".gitattributes"), attributes},
                                                              {QStringLiteral("kit/a.txt"), changed},
                                                              {QStringLiteral("kit/same.txt"), content},
                                                              {QStringLiteral("kit/plain.bin"), "plain\n"}};
            for (const auto &file : files)
                container.git({QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--cacheinfo"),
                               QStringLiteral("100644,%1,%2").arg(store(file.second), file.first)});
            const QString tree = container.git({QStringLiteral("write-tree")}).trimmed();
            const QString commit = container.git({QStringLiteral("commit-tree"), tree, QStringLiteral("-m"), tag}).trimmed();
            container.git({QStringLiteral("tag"), QStringLiteral("-a"), tag, QStringLiteral("-m"), tag, commit});
        };
        makeVersion(QStringLiteral("A"), content + "A\n");
        makeVersion(QStringLiteral("B"), content + "B\n");
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        if (!switching)
            container.writeFile(QStringLiteral("kit/a.txt"), "changed\n");
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");
        gitResetOrSwitch(reference, switching, version);
        const auto setOldTimesOnTrackedFiles = [](const ContainerFixture &copy) {
            for (const char *name : {".gitattributes", "kit/a.txt", "kit/same.txt", "kit/plain.bin"})
                QVERIFY(setOldTimes(copy.filePath(QString::fromLatin1(name))));
        };
        setOldTimesOnTrackedFiles(reference);
        QStringList answers;
        QStringList verified;
        {
            CurrentDirectory cwd(container.path());
            ContainerHost host;
            QVERIFY(openLikeTheWindow(host));
            answers = requestSwitchOrReset(host, switching, version);
            setOldTimesOnTrackedFiles(container);
            // The verification reads the files through the same conversion.
            int error = 0;
            git_status_list *list = refreshStatusList(&host.repoContext, &error);
            QVERIFY(list);
            for (size_t i = 0; i < git_status_list_entrycount(list); ++i)
                verified << QString::fromUtf8(git_status_byindex(list, i)->index_to_workdir->new_file.path);
        }
        QStringList gitSees;
        for (const QString &line : container.porcelain())
            gitSees << line.mid(3);
        QCOMPARE(gitSees, readsBack ? QStringList() : QStringList({"kit/a.txt", "kit/same.txt"}));
        QCOMPARE(verified, gitSees);
        const QString success = switching ? QStringLiteral("state 8") : QStringLiteral("state 5");
        const QString joined = answers.join(QLatin1Char('\n'));
        QVERIFY2(!answers.isEmpty(), qPrintable(joined));
        if (readsBack)
            QVERIFY2(answers.last() == success, qPrintable(joined));
        else if (answers.last() != success)
            QVERIFY2(joined.contains(QStringLiteral("Files still differ from the version after the checkout: kit/")), qPrintable(joined));
        for (const QString &name : {QStringLiteral("kit/a.txt"), QStringLiteral("kit/same.txt")})
            QCOMPARE(container.readFile(name).toHex(' '), reference.readFile(name).toHex(' '));
        QCOMPARE(resultOf(container), resultOf(reference));
    }

private slots:
    // The repair after the checkout cleans a second time, when the first clean has already
    // removed the untracked ".gitignore" files: what the first clean kept as ignored stays, as
    // git decides once for the whole tree. Here the repair runs over everything, for a changed
    // file whose name a path list cannot hold (same size, modification time put back), and the
    // ignore files lie in untracked folders whose names end in a blank or hold pattern
    // characters.
    void repairKeepsWhatTheCleanKept_data()
    {
        addResetAndSwitchRows();
    }
    void repairKeepsWhatTheCleanKept()
    {
        QFETCH(bool, switching);
        ContainerFixture container;
        container.writeFile(QStringLiteral("kit/t.txt"), "A\n");
        container.writeFile(QStringLiteral("kit/odd/back\\slash"), "original\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("kit/t.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        for (const QString &folder : {QStringLiteral("kit/a b /"), QStringLiteral("kit/f[0].txt/deeper/"), QStringLiteral("u/")}) {
            container.writeFile(folder + QStringLiteral(".gitignore"), "*.cache\n");
            container.writeFile(folder + QStringLiteral("big1.cache"), "kept\n");
            container.writeFile(folder + QStringLiteral("sub/big4.cache"), "kept\n");
            container.writeFile(folder + QStringLiteral("gone.txt"), "removed\n");
        }
        const QByteArray changed = QFile::encodeName(container.filePath(QStringLiteral("kit/odd/back\\slash")));
        struct stat before;
        QCOMPARE(::lstat(changed.constData(), &before), 0);
        container.writeFile(QStringLiteral("kit/odd/back\\slash"), "changed!\n");
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, changed.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        ContainerFixture reference(ContainerFixture::CopyOf{container});

        gitResetOrSwitch(reference, switching, QStringLiteral("B"));
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, QStringLiteral("B"), &answers));
        QVERIFY2(!answers.isEmpty() && answers.last() == (switching ? QStringLiteral("state 8") : QStringLiteral("state 5")),
                 qPrintable(answers.join(QLatin1Char('\n'))));
        QCOMPARE(container.readFile(QStringLiteral("kit/odd/back\\slash")), QByteArray("original\n"));
        QCOMPARE(container.readFile(QStringLiteral("kit/a b /big1.cache")), QByteArray("kept\n"));
        QCOMPARE(resultOf(container), resultOf(reference));
    }

    // libgit2 reads a working directory only 99 folders down. A version with a folder nested
    // 100 levels deep is refused before anything changes, by switch (the branch stays) and by
    // reset, with a line that names the folder; git checks it out. One level less is checked
    // out as git does it.
    void versionNestedTooDeepIsRefused_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::addColumn<int>("levels"); // names in the path of the deepest folder of version B
        QTest::newRow("switch, 99 levels") << true << 99;
        QTest::newRow("switch, 100 levels") << true << 100;
        QTest::newRow("reset, 99 levels") << false << 99;
        QTest::newRow("reset, 100 levels") << false << 100;
    }
    void versionNestedTooDeepIsRefused()
    {
        QFETCH(bool, switching);
        QFETCH(int, levels);
        ContainerFixture container;
        container.writeFile(QStringLiteral("kit/t.txt"), "A\n");
        container.commitVersion(QStringLiteral("A"));
        const QString deep = QStringLiteral("kit/") + nestedNames(levels - 1);
        container.writeFile(deep + QStringLiteral("/f.txt"), "deep\n");
        container.writeFile(QStringLiteral("kit/t.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        // A reset starts on B as git checked it out; a switch starts on A.
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"),
                       switching ? QStringLiteral("A") : QStringLiteral("B")});
        ContainerFixture reference(ContainerFixture::CopyOf{container});
        gitResetOrSwitch(reference, switching, QStringLiteral("B"));
        QCOMPARE(reference.readFile(deep + QStringLiteral("/f.txt")), QByteArray("deep\n")); // git has no limit
        const QStringList before = resultOf(container);
        const QString headBefore = container.refId(QStringLiteral("HEAD"));

        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, QStringLiteral("B"), &answers));
        if (levels < int(FolderNesting::tooDeepLevel)) {
            QVERIFY2(!answers.isEmpty() && answers.last() == (switching ? QStringLiteral("state 8") : QStringLiteral("state 5")),
                     qPrintable(answers.join(QLatin1Char('\n'))));
            QCOMPARE(resultOf(container), resultOf(reference));
            return;
        }
        QVERIFY(answers.size() >= 2);
        COMPARE_ANSWERS(answers.mid(answers.size() - 2),
                        QStringList({QStringLiteral("log 3 The version cannot be checked out: the folder %1 is nested "
                                                    "100 levels deep, and libgit2 reads no folder that deep")
                                         .arg(deep),
                                     switching ? QStringLiteral("state 7") : QStringLiteral("state 4")}));
        QCOMPARE(container.refId(QStringLiteral("HEAD")), headBefore);
        QCOMPARE(resultOf(container), before);
    }

    // A folder nested 100 levels deep in the working directory, which git lists, stops verify,
    // reset and switch in libgit2; the failure names the folder, and a switch that stopped at it
    // offers no reset, which would stop there too.
    void folderNestedTooDeepIsNamed_data()
    {
        QTest::addColumn<QString>("request"); // verify, reset or switch
        QTest::addColumn<QStringList>("lastAnswers");
        const QString deep = QStringLiteral("junk/") + nestedNames(99);
        const QString named = QStringLiteral("log 3 directory nesting too deep (100): the folder %1 is nested 100 levels "
                                             "deep, and libgit2 reads no folder that deep")
                                  .arg(deep);
        QTest::newRow("verify") << "verify" << QStringList({named, QStringLiteral("verifyFinished")});
        QTest::newRow("reset") << "reset" << QStringList({named, QStringLiteral("state 4")});
        QTest::newRow("switch") << "switch"
                                << QStringList({named,
                                                QStringLiteral("log 3 The switch stopped part way: the branch names B "
                                                               "now, the working directory is only partly updated; no "
                                                               "reset can complete it while a folder is nested 100 "
                                                               "levels deep"),
                                                QStringLiteral("state 7")});
    }
    void folderNestedTooDeepIsNamed()
    {
        QFETCH(QString, request);
        QFETCH(QStringList, lastAnswers);
        ContainerFixture container;
        container.writeFile(QStringLiteral("kit/t.txt"), "A\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("kit/t.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        // A deep folder that an ignore rule hides, and which libgit2 therefore does not enter, comes
        // first in git's order; the one named is the one that stops libgit2.
        container.writeFile(QStringLiteral(".git/info/exclude"), "/aa-ignored/\n");
        container.writeFile(QStringLiteral("aa-ignored/") + nestedNames(99) + QStringLiteral("/f.txt"), "ignored\n");
        container.writeFile(QStringLiteral("junk/") + nestedNames(99) + QStringLiteral("/f.txt"), "deep\n");
        QVERIFY(container.git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--untracked-files=all")})
                    .contains(QStringLiteral("?? junk/") + nestedNames(99) + QStringLiteral("/f.txt")));

        QStringList answers;
        if (request == QLatin1String("verify")) {
            CurrentDirectory cwd(container.path());
            ContainerHost host;
            QVERIFY(openLikeTheWindow(host));
            WorkerRig rig(&host);
            emit rig.requester.doVerify(&host.repoContext);
            QVERIFY(rig.waitForFinalAnswers(1));
            answers = rig.recorder.answers;
        } else {
            QVERIFY(requestSwitchOrResetIn(container, request == QLatin1String("switch"), QStringLiteral("B"), &answers));
        }
        QVERIFY(answers.size() >= lastAnswers.size());
        COMPARE_ANSWERS(answers.mid(answers.size() - lastAnswers.size()), lastAnswers);
    }

    // A switch from A to B that stops at one path keeps what it did not reach and what the user
    // keeps. B changes (or deletes) lib/x.so, which an immutable folder or file keeps, rewrites
    // tools/.gitignore and zz/.gitignore (still ignoring cache/ and *.log), and deletes
    // old/old.dll, which its own rules now ignore, in an immutable folder. The user's ignored
    // files survive byte for byte, the rest of B is written as git writes it on a twin, and the
    // failure names each path that stayed; git fails on the same paths.
    void stoppedSwitchKeepsWhatItDidNotReach_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("immutable folder, changed file") << "immutable folder";
        QTest::newRow("immutable changed file") << "immutable file";
        QTest::newRow("immutable folder, deleted file") << "deleted file";
        QTest::newRow("immutable folder, deleted file now ignored") << "deleted dll";
    }
    void stoppedSwitchKeepsWhatItDidNotReach()
    {
        QFETCH(QString, stop);
        const bool dll = stop == QLatin1String("deleted dll");
        ContainerFixture container;
        container.writeFile(QStringLiteral("lib/x.so"), "x A\n");
        container.writeFile(QStringLiteral("old/old.dll"), "old library\n");
        container.writeFile(QStringLiteral("old/keep.txt"), "keep\n");
        container.writeFile(QStringLiteral("tools/.gitignore"), "cache/\n");
        container.writeFile(QStringLiteral("tools/run.sh"), "run A\n");
        container.writeFile(QStringLiteral("zz/.gitignore"), "*.log\n");
        container.writeFile(QStringLiteral("zz/z.txt"), "z A\n");
        container.commitVersion(QStringLiteral("A"));
        if (stop == QLatin1String("deleted file"))
            container.removePath(QStringLiteral("lib/x.so"));
        else
            container.writeFile(QStringLiteral("lib/x.so"), "x B, longer\n");
        if (dll) {
            container.writeFile(QStringLiteral(".gitignore"), "*.dll\n");
            container.removePath(QStringLiteral("old/old.dll"));
        }
        container.writeFile(QStringLiteral("tools/.gitignore"), "# rewritten\ncache/\n");
        container.writeFile(QStringLiteral("tools/run.sh"), "run B\n");
        container.writeFile(QStringLiteral("zz/.gitignore"), "# rewritten\n*.log\n");
        container.writeFile(QStringLiteral("zz/z.txt"), "z B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        container.writeFile(QStringLiteral("tools/cache/user.dat"), "the user's data\n");
        container.writeFile(QStringLiteral("zz/notes.log"), "the user's notes\n");
        ContainerFixture twin(ContainerFixture::CopyOf{container});
        const QString blocked = dll ? QStringLiteral("old")
            : stop == QLatin1String("immutable file") ? QStringLiteral("lib/x.so")
                                                       : QStringLiteral("lib");
        const QString stuckPath = dll ? QStringLiteral("old/old.dll") : QStringLiteral("lib/x.so");
        std::unique_ptr<ImmutableEntry> locks[2];
        const ContainerFixture *copies[2] = {&container, &twin};
        for (int i = 0; i < 2; ++i) {
            locks[i] = std::make_unique<ImmutableEntry>(copies[i]->filePath(blocked));
            if (!locks[i]->isSet())
                QSKIP(qPrintable(QStringLiteral("no immutable entries here: ") + locks[i]->failure()));
        }
        int gitExit = 0;
        gitResetOrSwitch(twin, true, QStringLiteral("B"), &gitExit);
        QVERIFY(gitExit != 0);
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, true, QStringLiteral("B"), &answers));
        const QString joined = answers.join(QLatin1Char('\n'));
        QCOMPARE(container.readFile(QStringLiteral("tools/cache/user.dat")), QByteArray("the user's data\n"));
        QCOMPARE(container.readFile(QStringLiteral("zz/notes.log")), QByteArray("the user's notes\n"));
        QCOMPARE(container.workingDirectorySnapshot(), twin.workingDirectorySnapshot());
        checkIndexIsExactly(container, QStringLiteral("B"));
        const QString named = QStringLiteral("%1 (could not remove: %2)").arg(stuckPath, qt_error_string(EPERM));
        QVERIFY2(std::any_of(answers.begin(), answers.end(),
                             [&named](const QString &line) {
                                 return line.startsWith(QLatin1String(
                                            "log 3 Files still differ from the version after the checkout: "))
                                     && line.contains(named);
                             }),
                 qPrintable(joined));
        QCOMPARE(answers.last(), QStringLiteral("state 7"));
        // What the checkout did not reach before it stopped is written afterwards, and named.
        QVERIFY2(std::any_of(answers.begin(), answers.end(),
                             [](const QString &line) {
                                 return line.startsWith(QLatin1String("log 1 Rewrote "))
                                     && line.contains(QLatin1String(" files that still differed after the checkout: "))
                                     && line.contains(QLatin1String("zz/z.txt"));
                             }),
                 qPrintable(joined));
        // With the block lifted, a reset ends as git's does.
        locks[0].reset();
        locks[1].reset();
        gitResetOrSwitch(twin, false, QString());
        QVERIFY(requestSwitchOrResetIn(container, false, QString(), &answers));
        QCOMPARE(answers.last(), QStringLiteral("state 5"));
        QCOMPARE(resultOf(container), resultOf(twin));
    }

    // A ".gitignore" of the version that cannot be written (an immutable file holding A's rules)
    // leaves the rules on disk other than B's: the clean after the switch judges by B's rules
    // too, and keeps the user's folder that B ignores (git's clean, judging by A's file, would
    // remove it). The failure names the ignore file.
    void cleanKeepsWhatTheVersionIgnoresWhereItsIgnoreFileIsStuck()
    {
        ContainerFixture container;
        container.writeFile(QStringLiteral("tools/.gitignore"), "*.tmp\n");
        container.writeFile(QStringLiteral("tools/run.sh"), "run A\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("tools/.gitignore"), "*.tmp\ncache/\n");
        container.writeFile(QStringLiteral("tools/run.sh"), "run B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        container.writeFile(QStringLiteral("tools/cache/user.dat"), "the user's data\n");
        container.writeFile(QStringLiteral("tools/junk.txt"), "untracked\n");
        ImmutableEntry lock(container.filePath(QStringLiteral("tools/.gitignore")));
        if (!lock.isSet())
            QSKIP(qPrintable(QStringLiteral("no immutable entries here: ") + lock.failure()));
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, true, QStringLiteral("B"), &answers));
        const QString joined = answers.join(QLatin1Char('\n'));
        QCOMPARE(container.readFile(QStringLiteral("tools/cache/user.dat")), QByteArray("the user's data\n"));
        QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("tools/junk.txt"))));
        QCOMPARE(container.readFile(QStringLiteral("tools/run.sh")), QByteArray("run B\n"));
        QVERIFY2(answers.contains(QStringLiteral("log 3 Files still differ from the version after the checkout: "
                                                 "tools/.gitignore (could not remove: %1)")
                                      .arg(qt_error_string(EPERM))),
                 qPrintable(joined));
        QCOMPARE(answers.last(), QStringLiteral("state 7"));
    }

    // A switch whose disk fills up at a large file of B written before many small files it
    // rewrites: the writing ends there, and every file it had not yet written holds what it held
    // (its old file is put back), the cut file is gone, nothing is left aside, and the index holds
    // B.
    void switchThatRunsOutOfRoomPutsBackWhatItDidNotWrite()
    {
        RUN_ON_A_SMALL_DISK(16);
        ContainerFixture container;
        const int small = 50;
        const auto smallFile = [](int i) { return QStringLiteral("b/f%1.txt").arg(i, 2, 10, QLatin1Char('0')); };
        container.writeFile(QStringLiteral("a/big.bin"), "small in A\n");
        for (int i = 0; i < small; ++i)
            container.writeFile(smallFile(i), "A " + QByteArray::number(i) + '\n');
        container.commitVersion(QStringLiteral("A"));
        QByteArray large(4 * 1024 * 1024, '\0');
        QRandomGenerator generator(29);
        generator.fillRange(reinterpret_cast<quint32 *>(large.data()), large.size() / int(sizeof(quint32)));
        container.writeFile(QStringLiteral("a/big.bin"), large);
        large.clear();
        for (int i = 0; i < small; ++i)
            container.writeFile(smallFile(i), "B " + QByteArray::number(i) + '\n');
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        SmallDisk::fillLeaving(container.path(), 1024 * 1024);
        if (QTest::currentTestFailed())
            return;
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, true, QStringLiteral("B"), &answers));
        const QString joined = answers.join(QLatin1Char('\n'));
        QCOMPARE(container.readFile(QStringLiteral("a/big.bin")), QByteArray("small in A\n"));
        for (int i = 0; i < small; ++i)
            QCOMPARE(container.readFile(smallFile(i)), "A " + QByteArray::number(i) + '\n');
        QVERIFY2(answers.contains(QStringLiteral("log 3 could not write to 'a/big.bin': %1").arg(qt_error_string(ENOSPC))),
                 qPrintable(joined));
        QCOMPARE(answers.last(), QStringLiteral("state 7"));
        QCOMPARE(QDir(container.filePath(QStringLiteral(".git/vorbixmanager-aside"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        checkIndexIsExactly(container, QStringLiteral("B"));
    }


    // An untracked empty folder that the clean cannot remove (its folder is immutable): as git's
    // clean warns about it and fails, the request fails naming it with the system's reason, and
    // the working directory ends as git leaves it on a twin.
    void untrackedFolderTheCleanCannotRemoveFailsTheRequest_data()
    {
        addResetAndSwitchRows();
    }
    void untrackedFolderTheCleanCannotRemoveFailsTheRequest()
    {
        QFETCH(bool, switching);
        ContainerFixture container;
        container.writeFile(QStringLiteral("me/keep.txt"), "keep\n");
        container.writeFile(QStringLiteral("top.txt"), "A\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("top.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        QVERIFY(QDir().mkpath(container.filePath(QStringLiteral("me/empty"))));
        ContainerFixture twin(ContainerFixture::CopyOf{container});
        ImmutableEntry lock(container.filePath(QStringLiteral("me")));
        ImmutableEntry twinLock(twin.filePath(QStringLiteral("me")));
        if (!lock.isSet() || !twinLock.isSet())
            QSKIP(qPrintable(QStringLiteral("no immutable entries here: ") + lock.failure()));
        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");
        int gitExit = 0;
        gitResetOrSwitch(twin, switching, version, &gitExit);
        QVERIFY(gitExit != 0);
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, version, &answers));
        const QString joined = answers.join(QLatin1Char('\n'));
        QVERIFY2(answers.contains(QStringLiteral("log 3 Files still differ from the version after the checkout: me/empty/ "
                                                 "(could not remove: %1)")
                                      .arg(qt_error_string(EPERM))),
                 qPrintable(joined));
        QCOMPARE(answers.last(), switching ? QStringLiteral("state 7") : QStringLiteral("state 4"));
        QCOMPARE(container.workingDirectorySnapshot(), twin.workingDirectorySnapshot());
    }


    // Files on another file system inside the working directory (a small mount on "mnt") are
    // moved aside beside themselves. A switch that fits rewrites them as git does on a twin; one
    // whose large file does not fit on the mount ends there and puts every file of the mount it
    // had not written back. No aside name is left either way.
    void switchOverAMountInsideTheWorkingDirectory_data()
    {
        QTest::addColumn<bool>("fits");
        QTest::newRow("the version fits") << true;
        QTest::newRow("the version does not fit") << false;
    }
    void switchOverAMountInsideTheWorkingDirectory()
    {
        QFETCH(bool, fits);
        RUN_ON_A_SMALL_DISK(16);
        ContainerFixture container;
        const int small = 20;
        const auto smallFile = [](int i) { return QStringLiteral("mnt/f%1.txt").arg(i, 2, 10, QLatin1Char('0')); };
        container.writeFile(QStringLiteral("mnt/a-big.bin"), "small in A\n");
        for (int i = 0; i < small; ++i)
            container.writeFile(smallFile(i), "A " + QByteArray::number(i) + '\n');
        container.writeFile(QStringLiteral("top.txt"), "A\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("mnt/a-big.bin"), QByteArray(fits ? 64 * 1024 : 2 * 1024 * 1024, 'b'));
        for (int i = 0; i < small; ++i)
            container.writeFile(smallFile(i), "B " + QByteArray::number(i) + '\n');
        container.writeFile(QStringLiteral("top.txt"), "B\n");
        container.commitVersion(QStringLiteral("B"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
        ContainerFixture twin(ContainerFixture::CopyOf{container});
        // The mount takes the place of the folder, which git then fills with A's files again.
        container.removePath(QStringLiteral("mnt"));
        QVERIFY(QDir().mkpath(container.filePath(QStringLiteral("mnt"))));
        SubMount mount(container.filePath(QStringLiteral("mnt")), SubMount::Kind::EmptyTmpfs);
        QVERIFY2(mount.isMounted(), qPrintable(mount.failure()));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")});
        QCOMPARE(container.workingDirectorySnapshot(), twin.workingDirectorySnapshot());

        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, true, QStringLiteral("B"), &answers));
        const QString joined = answers.join(QLatin1Char('\n'));
        QCOMPARE(QDir(container.filePath(QStringLiteral("mnt"))).entryList({QStringLiteral(".vorbixmanager-aside*")},
                                                                           QDir::AllEntries | QDir::Hidden),
                 QStringList());
        if (fits) {
            gitResetOrSwitch(twin, true, QStringLiteral("B"));
            QCOMPARE(container.workingDirectorySnapshot(), twin.workingDirectorySnapshot());
            QCOMPARE(answers.last(), QStringLiteral("state 8"));
            return;
        }
        QCOMPARE(container.readFile(QStringLiteral("mnt/a-big.bin")), QByteArray("small in A\n"));
        for (int i = 0; i < small; ++i)
            QCOMPARE(container.readFile(smallFile(i)), "A " + QByteArray::number(i) + '\n');
        QVERIFY2(answers.contains(QStringLiteral("log 3 could not write to 'mnt/a-big.bin': %1").arg(qt_error_string(ENOSPC))),
                 qPrintable(joined));
        QCOMPARE(answers.last(), QStringLiteral("state 7"));
        checkIndexIsExactly(container, QStringLiteral("B"));
    }

};

VM_TEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
