// A reset or a switch whose checkout looks only at the paths that differ must end exactly like
// one whose checkout looks at everything: every case runs both on two copies of the same
// container and compares the working directories entry by entry, the indexes, the status and
// the progress reports.
#include "CheckoutScope.h"
#include "ContainerFixture.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "TestEnvironment.h"
#include "TestShard.h"
#include "Worker.h"
#include "WorkerHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <random>

namespace {

struct Outcome {
    int result = -1;
    QString error;
    bool scoped = false;
    size_t rewrote = 0; // files the repair after the checkout wrote again
    QStringList entries;
    QString index;
    QStringList status;
    QStringList progress;
};

// Resets the container to HEAD ("reset") or switches it to version v2 ("switch") the way the
// worker's requests do, with the checkout narrowed (as far as it can be) or looking at all.
Outcome runOperation(const ContainerFixture &container, const QString &operation, bool narrowed)
{
    Outcome outcome;
    WorkerHost host;
    RepositoryContext *ctx = &host.repoContext;
    if (openRepository(ctx, QFile::encodeName(container.path()).constData()) != 0
        || addContainerIgnoreRules(ctx->repo) != 0)
        return outcome;
    {
        Worker worker(&host);
        worker.checkoutScopeSettings.threads = 3;
        worker.checkoutScopeSettings.minimumEntries = narrowed ? 0 : std::numeric_limits<size_t>::max();
        QObject::connect(&worker, &Worker::progressBarConfig,
                         [&](int min, int max) { outcome.progress << QStringLiteral("range %1..%2").arg(min).arg(max); });
        QObject::connect(&worker, &Worker::log, [&](int level, const QString &message) {
            if (level != 1)
                outcome.error += message;
        });
        QObject::connect(&worker, &Worker::progressBarSetValue,
                         [&](int value) { outcome.progress << QStringLiteral("value %1").arg(value); });
        if (operation == QLatin1String("reset")) {
            outcome.result = worker.resetRepo(ctx, nullptr);
            if (outcome.result == 0)
                outcome.result = worker.checkoutHead(ctx);
        } else {
            git_object *target = nullptr;
            if (git_revparse_single(&target, ctx->repo, "refs/tags/v2") == 0) {
                GitObjectPtr targetHolder(target);
                git_oid previousTree;
                outcome.result = worker.resetRepo(ctx, target, &previousTree);
                if (outcome.result == 0)
                    outcome.result = worker.checkoutHead(ctx, &previousTree);
            }
        }
        outcome.scoped = worker.lastCheckoutScoped;
        outcome.rewrote = worker.lastRepairRewrote;
    }
    closeRepository(ctx);
    outcome.entries = container.workingDirectorySnapshot();
    // git's status reads the ignore rules that the program adds to its repository object.
    QFile exclude(container.path() + QStringLiteral("/.git/info/exclude"));
    if (!exclude.open(QIODevice::WriteOnly | QIODevice::Append) || exclude.write(QByteArray("\n") + containerIgnoreRules + '\n') < 0)
        return outcome;
    exclude.close();
    outcome.index = container.git({QStringLiteral("ls-files"), QStringLiteral("-s")});
    outcome.status = container.git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--ignored"),
                                    QStringLiteral("--untracked-files=all")})
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return outcome;
}

} // namespace

using Change = std::function<void(ContainerFixture &)>;
Q_DECLARE_METATYPE(Change)

class TestCheckoutScope : public QObject
{
    Q_OBJECT

private slots:
    void init() { SKIP_ROWS_OF_OTHER_SHARDS(); }

    void initTestCase()
    {
        git_libgit2_init();
        // Version v1: nested folders, names that sort between a folder and its contents, an
        // executable file. Version v2 changes, removes and adds files, removes a whole folder,
        // turns a file into a folder and a folder into a file, adds a link and a tracked folder
        // whose name the ignore rules match.
        for (int m = 0; m < 3; ++m)
            for (int p = 0; p < 3; ++p)
                for (int f = 0; f < 4; ++f)
                    m_base.writeFile(QStringLiteral("kit/m%1/p%2/f%3.txt").arg(m).arg(p).arg(f),
                                     QByteArray("content ") + QByteArray::number(m * 100 + p * 10 + f) + '\n');
        for (const char *name : {"lib/python3/a.py", "lib/python3/b.py", "lib/python3/c/d.py", "lib/python3.11/a.py",
                                 "lib/python3-config", "lib/python3.so", "a/x", "a.b/x", "a-c", "README",
                                 "deep/one/1", "deep/one/2", "deep/two/1", "deep/two/2", "deep/two/sub/3"})
            m_base.writeFile(QString::fromLatin1(name), QByteArray(name) + '\n');
        m_base.writeFile(QStringLiteral("kit/tool.sh"), "#!/bin/sh\n", true);
        m_base.writeFile(QStringLiteral(".gitignore"), "*.log\n");
        m_base.makeLink(QStringLiteral("0-was-link"), QStringLiteral("kit/m0"));
        m_base.writeFile(QStringLiteral("odd/x[1]/a.txt"), "a folder named like a pattern\n");
        m_base.commitVersion(QStringLiteral("v1"));

        m_base.writeFile(QStringLiteral("kit/m0/p0/f0.txt"), "changed in v2\n");
        m_base.writeFile(QStringLiteral("kit/m1/p2/f3.txt"), "content 999\n"); // same size
        m_base.writeFile(QStringLiteral("lib/python3/a.py"), "changed in v2\n");
        m_base.writeFile(QStringLiteral("lib/python3.11/a.py"), "changed in v2 as well\n");
        m_base.removePath(QStringLiteral("kit/m2/p1/f1.txt"));
        m_base.removePath(QStringLiteral("deep/two"));
        m_base.removePath(QStringLiteral("a-c"));
        m_base.writeFile(QStringLiteral("a-c/inside"), "file became a folder\n");
        m_base.removePath(QStringLiteral("kit/m2/p2"));
        m_base.writeFile(QStringLiteral("kit/m2/p2"), "folder became a file\n");
        m_base.writeFile(QStringLiteral("kit/new/n0/x.txt"), "new in v2\n");
        m_base.writeFile(QStringLiteral("kit/tool.sh"), "#!/bin/sh\n"); // no longer executable
        m_base.makeLink(QStringLiteral("kit/link"), QStringLiteral("m0/p1"));
        m_base.removePath(QStringLiteral("0-was-link"));
        m_base.writeFile(QStringLiteral("0-was-link"), "a file in v2\n");
        m_base.writeFile(QStringLiteral("kit/out.log/x.txt"), "tracked below an ignored name\n");
        m_base.git({QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("kit/out.log/x.txt")});
        m_base.commitVersion(QStringLiteral("v2"));
        m_base.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("v1")});
        m_base.git({QStringLiteral("clean"), QStringLiteral("-fdxq")});
    }

    void cleanupTestCase() { git_libgit2_shutdown(); }

    void sameResultAsOverEverything_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("narrowed");     // whether the checkout is narrowed
        QTest::addColumn<bool>("sameProgress"); // staged changes may save a rewrite of the same bytes

        const Change clean = [](ContainerFixture &) {};
        const Change mixed = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/m1/p1/f1.txt"), "changed locally\n");
            c.writeFile(QStringLiteral("kit/m0/p0/f0.txt"), "changed locally, changed in v2\n");
            c.removePath(QStringLiteral("kit/m0/p2/f2.txt"));
            c.removePath(QStringLiteral("lib/python3.11/a.py"));
            c.writeFile(QStringLiteral("kit/m1/untracked.txt"), "u\n");
            c.writeFile(QStringLiteral("kit/untracked/deeper/u.txt"), "u\n");
            c.writeFile(QStringLiteral("kit/m2/p0/keep.log"), "ignored\n");
            c.writeFile(QStringLiteral("config/user.ini"), "ignored by the container's rules\n");
            c.writeFile(QStringLiteral("deep/two/local.txt"), "untracked in a folder v2 removes\n");
        };
        const Change emptyFolders = [](ContainerFixture &c) {
            QDir().mkpath(c.filePath(QStringLiteral("kit/m0/empty")));
            QDir().mkpath(c.filePath(QStringLiteral("kit/m1/e1/e2")));
            QDir().mkpath(c.filePath(QStringLiteral("deep/two/sub/empty")));
            QDir().mkpath(c.filePath(QStringLiteral("top-empty")));
            QDir().mkpath(c.filePath(QStringLiteral("kit/logs.log/inner")));
        };
        const Change inTheWay = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/out.log"), "an ignored file where v2 has a folder\n");
            c.writeFile(QStringLiteral("kit/new"), "an untracked file where v2 has a folder\n");
            c.writeFile(QStringLiteral("kit/link/x"), "a folder where v2 has a link\n");
            c.removePath(QStringLiteral("kit/m0/p1/f1.txt"));
            c.writeFile(QStringLiteral("kit/m0/p1/f1.txt/inside"), "file became a folder\n");
            c.removePath(QStringLiteral("kit/m1/p0"));
            c.writeFile(QStringLiteral("kit/m1/p0"), "folder became a file\n");
            c.removePath(QStringLiteral("kit/m1/p1/f2.txt"));
            c.makeLink(QStringLiteral("kit/m1/p1/f2.txt"), QStringLiteral("../p2/f2.txt"));
            c.removePath(QStringLiteral("0-was-link"));
            c.writeFile(QStringLiteral("0-was-link"), "a file where v1 has a link\n");
            QFile::setPermissions(c.filePath(QStringLiteral("kit/m2/p0/f3.txt")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        const Change betweenFolderAndContents = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("lib/python3/b.py"), "changed locally\n");
            c.writeFile(QStringLiteral("lib/python3.12/new.py"), "u\n");
            c.writeFile(QStringLiteral("lib/python3-dbg"), "u\n");
            c.writeFile(QStringLiteral("a.c"), "u\n");
            c.writeFile(QStringLiteral("a/z"), "u\n");
        };
        // A folder replaced by a file next to names that sort between it and its contents: a
        // list libgit2 could misread, but the file goes before the paths are listed (nothing may
        // stand where the version has a folder), so the list is safe and the checkout narrowed.
        const Change misreadable = [](ContainerFixture &c) {
            c.removePath(QStringLiteral("lib/python3"));
            c.writeFile(QStringLiteral("lib/python3"), "now a file\n");
            c.writeFile(QStringLiteral("lib/python3.11/b.py"), "u\n");
        };
        // A file that v2 turns into a folder, deleted beforehand: libgit2's checkout from the
        // previous version fails on it, the checkout over everything does not.
        const Change fileBecomingFolderGone = [](ContainerFixture &c) { c.removePath(QStringLiteral("a-c")); };
        const Change staged = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/m0/p0/f0.txt"), "changed in v2\n"); // v2's content, staged
            c.git({QStringLiteral("add"), QStringLiteral("kit/m0/p0/f0.txt")});
            c.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral("kit/m1/p1/f0.txt")});
            c.writeFile(QStringLiteral("kit/m2/staged.txt"), "staged\n");
            c.git({QStringLiteral("add"), QStringLiteral("kit/m2/staged.txt")});
        };
        // Names that libgit2 could read as patterns when they stand in a path list: below the
        // top the folder above such a name stands in the list, at the top the checkout looks
        // at everything.
        const Change patternNames = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/m1/u[1]/f"), "u\n");
            c.writeFile(QStringLiteral("kit/m2/p0/u*x/f"), "u\n");
            c.writeFile(QStringLiteral("deep/one/u?/f"), "u\n");
            c.writeFile(QStringLiteral("kit/m0/back\\ slash/f"), "u\n");
            c.writeFile(QStringLiteral("kit/m0/p2/line\nbreak"), "u\n");
            c.writeFile(QStringLiteral("odd/x[1]/new/f"), "u\n");
            c.writeFile(QStringLiteral("odd/x[1]/a.txt"), "changed locally\n");
        };
        // An untracked folder named like a pattern that holds only an empty ".git" folder (no
        // repository: it goes with the folder), in a folder whose own folder holds another such
        // name: the list names both folders above these names, one inside the other.
        const Change notARepoBelowPatternNames = [](ContainerFixture &c) {
            QDir().mkpath(c.filePath(QStringLiteral("kit/m0/p1/[f2]/.git")));
            c.writeFile(QStringLiteral("kit/m0/u[1]/f"), "u\n");
        };
        const Change trailingSpaces = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/trail /f"), "u\n");
            c.writeFile(QStringLiteral("kit/m0/p1/trail .txt"), "u\n");
            c.writeFile(QStringLiteral("kit/m2/end.txt "), "u\n");
        };
        const Change hashAndBang = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/#dir/f"), "u\n");
            c.writeFile(QStringLiteral("kit/m1/#top.txt"), "u\n");
            c.writeFile(QStringLiteral("kit/m1/!x"), "u\n");
            c.writeFile(QStringLiteral("kit/m1/x/f"), "u\n");
        };
        const Change topPatternNames = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("u[1]/f"), "u\n");
            c.writeFile(QStringLiteral("u*x/f"), "u\n");
            c.writeFile(QStringLiteral("u?/f"), "u\n");
        };
        const Change topTrailingSpaces = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("trail /f"), "u\n");
            c.writeFile(QStringLiteral("trail .txt"), "u\n");
            c.writeFile(QStringLiteral("end.txt "), "u\n");
        };
        const Change topHash = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("#top.txt"), "u\n");
            c.writeFile(QStringLiteral("#dir/f"), "u\n");
        };
        const Change topBang = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("!x"), "u\n");
            c.writeFile(QStringLiteral("x/f"), "u\n");
        };
        const Change folderBecameLink = [](ContainerFixture &c) {
            c.removePath(QStringLiteral("kit/m1"));
            c.makeLink(QStringLiteral("kit/m1"), QStringLiteral("m2"));
            c.removePath(QStringLiteral("deep/one"));
            c.makeLink(QStringLiteral("deep/one"), QStringLiteral("../lib"));
        };
        for (const QString &operation : {QStringLiteral("reset"), QStringLiteral("switch")}) {
            const bool reset = operation == QLatin1String("reset");
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(operation + QLatin1String(": ") + QLatin1String(name))) << operation;
            };
            row("clean") << clean << true << true;
            row("changed, deleted, untracked and ignored") << mixed << true << true;
            row("empty folders") << emptyFolders << true << true;
            row("entries in the way") << inTheWay << true << true;
            row("names between a folder and its contents") << betweenFolderAndContents << true << true;
            row("file in the place of a folder, names between") << misreadable << true << true;
            // The switch's second checkout, over everything, has no previous version to pass over it.
            row("file becoming a folder deleted") << fileBecomingFolderGone << reset << true;
            row("staged changes") << staged << true << reset;
            row("names like patterns") << patternNames << true << true;
            row("empty .git below names like patterns, one folder in the other") << notARepoBelowPatternNames << true << true;
            row("names ending in a space") << trailingSpaces << true << true;
            row("names starting with # or !") << hashAndBang << true << true;
            row("top: names like patterns") << topPatternNames << false << true;
            row("top: names ending in a space") << topTrailingSpaces << false << true;
            row("top: names starting with #") << topHash << false << true;
            row("top: folder x next to a name !x") << topBang << false << true;
            row("folders replaced by links to folders") << folderBecameLink << true << true;
        }
    }

    void sameResultAsOverEverything()
    {
        QFETCH(QString, operation);
        QFETCH(Change, change);
        QFETCH(bool, narrowed);
        QFETCH(bool, sameProgress);
        const Outcome scoped = compareWithCheckoutOfEverything(operation, change, sameProgress, true, &narrowed);
        if (QTest::currentTestFailed())
            return;
        // Nothing is left for the repair, narrowed or not: "0-was-link", a link that v2 turns
        // into a file, which libgit2's checkout from the previous version passes over once the
        // sweep has moved the link aside, is written right after the checkout. Anything the
        // repair writes would be a path the checkout missed.
        QCOMPARE(int(scoped.rewrote), 0);
    }

    // Tracked names with a backslash (which libgit2's path lists read as patterns), changed to
    // the same size with their modification time put back: the checkout trusts the recorded
    // time and size and leaves them; the repair after it writes them again, and its path list
    // names the folder above such a name. The result is git's on a twin copy.
    // One name at a time: a list whose paths all begin with such a name is misread the most.
    void repairRewritesNamesAPathListMisreads_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("name");
        for (const QString &operation : {QStringLiteral("reset"), QStringLiteral("switch")}) {
            for (const QString &name : {QStringLiteral("kit/odd/back\\slash"), QStringLiteral("kit/back\\dir/x")})
                QTest::newRow(qPrintable(operation + QLatin1String(": ") + name)) << operation << name;
        }
    }

    void repairRewritesNamesAPathListMisreads()
    {
        QFETCH(QString, operation);
        QFETCH(QString, name);
        const QStringList oddNames = {name};
        if (!m_oddNamesBase) {
            // Built once for all rows: v1 and v2 differ elsewhere, HEAD on v1.
            m_oddNamesBase = std::make_unique<ContainerFixture>();
            ContainerFixture &base = *m_oddNamesBase;
            for (const QString &tracked : {QStringLiteral("kit/odd/back\\slash"), QStringLiteral("kit/back\\dir/x")})
                base.writeFile(tracked, "original content\n");
            base.writeFile(QStringLiteral("kit/odd/plain.txt"), "plain\n");
            base.writeFile(QStringLiteral("kit/other/a.txt"), "a\n");
            base.commitVersion(QStringLiteral("v1"));
            base.writeFile(QStringLiteral("kit/other/a.txt"), "changed in v2\n");
            base.commitVersion(QStringLiteral("v2"));
            base.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("v1")});
        }

        ContainerFixture program(ContainerFixture::CopyOf{*m_oddNamesBase});
        ContainerFixture twin(ContainerFixture::CopyOf{*m_oddNamesBase});
        for (ContainerFixture *container : {&program, &twin}) {
            // The index records the copy's files, as it does for files the checkout wrote.
            container->git({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});
            git_index *index = nullptr;
            QCOMPARE(git_index_open(&index, QFile::encodeName(container->path() + QStringLiteral("/.git/index")).constData()), 0);
            GitIndexPtr indexHolder(index);
            for (const QString &name : oddNames) {
                const QByteArray path = QFile::encodeName(container->filePath(name));
                struct stat before;
                QCOMPARE(::lstat(path.constData(), &before), 0);
                container->writeFile(name, "changed content!\n"); // the same size
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
                // The change time differs from the recorded one by whole seconds, as it does when
                // the change comes later than within the second the index was written in (git
                // compares whole seconds).
                const git_index_entry *entry = git_index_get_bypath(index, QFile::encodeName(name).constData(), 0);
                QVERIFY(entry);
                git_index_entry earlier = *entry;
                earlier.ctime.seconds -= 10;
                QCOMPARE(git_index_add(index, &earlier), 0);
            }
            QCOMPARE(git_index_write(index), 0);
        }
        const Outcome outcome = runOperation(program, operation, true);
        QVERIFY2(outcome.result == 0, qPrintable(outcome.error));
        QVERIFY(outcome.scoped);
        QCOMPARE(int(outcome.rewrote), oddNames.size());

        twin.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"),
                  operation == QLatin1String("reset") ? QStringLiteral("HEAD") : QStringLiteral("v2")});
        QCOMPARE(twin.readFile(oddNames.first()), QByteArray("original content\n"));
        QCOMPARE(outcome.entries, twin.workingDirectorySnapshot());
        QCOMPARE(program.porcelain(), QStringList());
    }

    // Build outputs, caches and other untracked entries beside the files stay out of the list the
    // narrowed checkout works from, however many there are; an untracked or ignored entry that
    // stands where the index or HEAD has an entry or a folder, or below a file of theirs, stays
    // in it. The reset or switch then ends as git's hard reset and clean end on a twin copy, and
    // the repair after the checkout finds nothing the checkout missed.
    void scopeNamesOnlyEntriesInTheWay_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("named");   // entries the list names as they are (folders with "/")
        QTest::addColumn<QStringList>("unnamed"); // paths the list names neither itself nor below
        const QStringList beside = {QStringLiteral("kit/a/f1.o"), QStringLiteral("kit/a/__pycache__"),
                                    QStringLiteral("kit/b/u.tmp"), QStringLiteral("kit/b/empty"),
                                    QStringLiteral("kit/u")};
        // Entries in the way of the version: a folder with untracked files, an empty folder and a
        // folder holding only ignored files where it has a file; a file where it has a folder.
        const QStringList inTheWay = {QStringLiteral("kit/a/f2.txt/"), QStringLiteral("kit/a/f3.txt/"),
                                      QStringLiteral("kit/b/g1.txt/"), QStringLiteral("kit/c")};
        // Only v2 has these: in a switch they are in the way (an ignored file where v2 has a
        // file, an ignored and an untracked file where it has a folder), in a reset beside.
        const QStringList v2Only = {QStringLiteral("kit/a/forced.o"), QStringLiteral("kit/e.o"), QStringLiteral("kit/d")};
        QTest::newRow("reset") << QStringLiteral("reset") << inTheWay << beside + v2Only;
        QTest::newRow("switch") << QStringLiteral("switch") << inTheWay + v2Only << beside;
    }

    void scopeNamesOnlyEntriesInTheWay()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, named);
        QFETCH(QStringList, unnamed);
        if (!m_inTheWayBase) {
            // Built once for both rows: v1 with a few folders, v2 adds a file whose name the
            // ignore rules match, a folder named so and a new folder, and turns a folder into a
            // file. HEAD on v1.
            m_inTheWayBase = std::make_unique<ContainerFixture>();
            ContainerFixture &base = *m_inTheWayBase;
            base.writeFile(QStringLiteral(".gitignore"), "*.o\n__pycache__/\n");
            for (const char *name : {"kit/a/f1.txt", "kit/a/f2.txt", "kit/a/f3.txt", "kit/a/f4.txt", "kit/b/g1.txt",
                                     "kit/b/g2.txt", "kit/b/sub/g3.txt", "kit/c/h1.txt", "kit/c/h2.txt"})
                base.writeFile(QString::fromLatin1(name), QByteArray(name) + '\n');
            base.commitVersion(QStringLiteral("v1"));
            base.writeFile(QStringLiteral("kit/a/forced.o"), "tracked although ignored\n");
            base.writeFile(QStringLiteral("kit/e.o/inside.txt"), "in a folder named like an ignored file\n");
            base.git({QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("kit/a/forced.o"),
                      QStringLiteral("kit/e.o/inside.txt")});
            base.writeFile(QStringLiteral("kit/d/new.txt"), "new in v2\n");
            base.removePath(QStringLiteral("kit/b/sub"));
            base.writeFile(QStringLiteral("kit/b/sub"), "folder became a file\n");
            base.commitVersion(QStringLiteral("v2"));
            base.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("v1")});
            base.git({QStringLiteral("clean"), QStringLiteral("-fdxq")});
        }
        const Change change = [](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/a/f1.o"), "build output\n");
            c.writeFile(QStringLiteral("kit/a/__pycache__/f1.pyc"), "cache\n");
            c.writeFile(QStringLiteral("kit/b/u.tmp"), "untracked\n");
            QVERIFY(QDir().mkpath(c.filePath(QStringLiteral("kit/b/empty"))));
            c.writeFile(QStringLiteral("kit/u/deep/u.txt"), "untracked\n");
            c.removePath(QStringLiteral("kit/a/f2.txt"));
            c.writeFile(QStringLiteral("kit/a/f2.txt/inside.txt"), "untracked\n");
            c.removePath(QStringLiteral("kit/a/f3.txt"));
            QVERIFY(QDir().mkpath(c.filePath(QStringLiteral("kit/a/f3.txt"))));
            c.removePath(QStringLiteral("kit/b/g1.txt"));
            c.writeFile(QStringLiteral("kit/b/g1.txt/x.o"), "build output\n");
            c.removePath(QStringLiteral("kit/c"));
            c.writeFile(QStringLiteral("kit/c"), "a file where the version has a folder\n");
            c.writeFile(QStringLiteral("kit/a/forced.o"), "an ignored file\n");
            c.writeFile(QStringLiteral("kit/e.o"), "an ignored file\n");
            c.writeFile(QStringLiteral("kit/d"), "an untracked file\n");
        };
        const QString version = operation == QLatin1String("reset") ? QStringLiteral("HEAD") : QStringLiteral("v2");

        // The list, as the checkout gets it: the index still on the version the working
        // directory holds, HEAD on the version to check out.
        ContainerFixture listed(ContainerFixture::CopyOf{*m_inTheWayBase});
        change(listed);
        listed.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--soft"), version});
        std::vector<std::string> scope;
        {
            WorkerHost host;
            RepositoryContext *ctx = &host.repoContext;
            QCOMPARE(openRepository(ctx, QFile::encodeName(listed.path()).constData()), 0);
            QCOMPARE(addContainerIgnoreRules(ctx->repo), 0);
            git_repository *repo = ctx->repo;
            ParallelStatusSettings settings;
            settings.threads = 3;
            settings.minimumEntries = 0;
            const bool narrowed = findCheckoutScope(
                &scope, repo, [repo](git_repository **copy) { return openRepositoryCopy(repo, copy); }, settings);
            closeRepository(ctx);
            QVERIFY(narrowed);
        }
        QStringList list;
        for (const std::string &path : scope)
            list << QString::fromStdString(path);
        const auto namesAtOrBelow = [&](const QString &path) {
            return std::any_of(list.begin(), list.end(), [&](const QString &entry) {
                return entry == path || entry.startsWith(path + QLatin1Char('/'));
            });
        };
        for (const QString &entry : named)
            QVERIFY2(list.contains(entry), qPrintable(entry + QLatin1String(" not in ") + list.join(QLatin1Char(' '))));
        for (const QString &path : unnamed)
            QVERIFY2(!namesAtOrBelow(path), qPrintable(path + QLatin1String(" in ") + list.join(QLatin1Char(' '))));

        ContainerFixture program(ContainerFixture::CopyOf{*m_inTheWayBase});
        ContainerFixture twin(ContainerFixture::CopyOf{*m_inTheWayBase});
        change(program);
        change(twin);
        const Outcome outcome = runOperation(program, operation, true);
        QVERIFY2(outcome.result == 0, qPrintable(outcome.error));
        QVERIFY(outcome.scoped);
        QCOMPARE(int(outcome.rewrote), 0); // the checkout missed nothing that the repair had to write
        QFile exclude(twin.filePath(QStringLiteral(".git/info/exclude")));
        QVERIFY(exclude.open(QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(exclude.write(QByteArray("\n") + containerIgnoreRules + '\n') > 0);
        exclude.close();
        twin.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), version});
        twin.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
        QCOMPARE(outcome.entries, twin.workingDirectorySnapshot());
        QCOMPARE(outcome.index, twin.git({QStringLiteral("ls-files"), QStringLiteral("-s")}));
    }

    // A version with gitlink entries (submodules, not set up here): a verification, a switch to
    // it, more verifications and a reset take the threads and the narrowed checkout and end as
    // git ends on a twin copy: an empty folder for each gitlink, no difference listed.
    void switchToAVersionWithGitlinks()
    {
        ContainerFixture base;
        for (int m = 0; m < 4; ++m)
            for (int f = 0; f < 4; ++f)
                base.writeFile(QStringLiteral("kit/m%1/f%2.txt").arg(m).arg(f), QByteArray::number(m * 10 + f) + '\n');
        const QString commit = base.commitVersion(QStringLiteral("v1"));
        const QStringList gitlinks = {QStringLiteral("kit/m1/sub"), QStringLiteral("kit/sub"), QStringLiteral("sub")};
        for (const QString &path : gitlinks) {
            base.git({QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--cacheinfo"),
                      QStringLiteral("160000,%1,%2").arg(commit, path)});
            QDir().mkpath(base.filePath(path));
        }
        base.writeFile(QStringLiteral("kit/m2/f0.txt"), "changed in v2\n");
        base.commitVersion(QStringLiteral("v2"));
        for (const QString &path : gitlinks)
            QVERIFY(base.git({QStringLiteral("ls-tree"), QStringLiteral("HEAD"), path}).startsWith(QLatin1String("160000 commit ")));
        base.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("v1")});
        base.git({QStringLiteral("clean"), QStringLiteral("-fdxq")});

        ContainerFixture program(ContainerFixture::CopyOf{base});
        ContainerFixture twin(ContainerFixture::CopyOf{base});
        twin.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("v2")});
        for (const QString &path : gitlinks)
            QVERIFY(QFileInfo(twin.filePath(path)).isDir());

        WorkerHost host;
        RepositoryContext *ctx = &host.repoContext;
        QCOMPARE(openRepository(ctx, QFile::encodeName(program.path()).constData()), 0);
        QCOMPARE(addContainerIgnoreRules(ctx->repo), 0);
        {
            Worker worker(&host);
            worker.checkoutScopeSettings.threads = 3;
            worker.checkoutScopeSettings.minimumEntries = 0;
            worker.verifySettings = worker.checkoutScopeSettings;
            QString errors;
            QObject::connect(&worker, &Worker::log, [&](int level, const QString &message) {
                if (level != 1)
                    errors += message;
            });
            worker.doVerify(ctx);
            QVERIFY(worker.lastVerifyInParallel);
            QVERIFY(ctx->statusList);
            QCOMPARE(git_status_list_entrycount(ctx->statusList), size_t(0));

            git_object *target = nullptr;
            QCOMPARE(git_revparse_single(&target, ctx->repo, "refs/tags/v2"), 0);
            GitObjectPtr targetHolder(target);
            git_oid previousTree;
            QCOMPARE(worker.resetRepo(ctx, target, &previousTree), 0);
            QCOMPARE(worker.checkoutHead(ctx, &previousTree), 0);
            QVERIFY(worker.lastCheckoutScoped);
            QCOMPARE(worker.lastRepairRewrote, size_t(0));

            // Several rounds, since threads that share state fail only now and then.
            for (int round = 0; round < 10; ++round) {
                worker.doVerify(ctx);
                QVERIFY(worker.lastVerifyInParallel);
                QVERIFY(ctx->statusList);
                QCOMPARE(git_status_list_entrycount(ctx->statusList), size_t(0));
            }
            QCOMPARE(errors, QString());
            QCOMPARE(program.workingDirectorySnapshot(), twin.workingDirectorySnapshot());

            // A reset with a gitlink's folder gone and a file changed ends as git's reset does.
            for (ContainerFixture *container : {&program, &twin}) {
                QVERIFY(QDir().rmdir(container->filePath(QStringLiteral("kit/sub"))));
                container->writeFile(QStringLiteral("kit/m0/f0.txt"), "changed locally\n");
            }
            twin.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")});
            QCOMPARE(worker.resetRepo(ctx, nullptr), 0);
            QCOMPARE(worker.checkoutHead(ctx), 0);
            QVERIFY(worker.lastCheckoutScoped);
            QCOMPARE(worker.lastRepairRewrote, size_t(0));
            worker.doVerify(ctx);
            QVERIFY(worker.lastVerifyInParallel);
            QCOMPARE(git_status_list_entrycount(ctx->statusList), size_t(0));
            QCOMPARE(errors, QString());
        }
        closeRepository(ctx);
        QCOMPARE(program.workingDirectorySnapshot(), twin.workingDirectorySnapshot());
        QCOMPARE(program.porcelain(), QStringList());
    }

    // Random mixtures of working-directory changes on names that sort around each other.
    void sameResultAfterRandomChanges_data()
    {
        QTest::addColumn<int>("seed");
        for (int seed = 1; seed <= 30; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void sameResultAfterRandomChanges()
    {
        QFETCH(int, seed);
        const Change change = [seed](ContainerFixture &c) {
            std::mt19937 random(static_cast<unsigned>(seed));
            const QStringList folders = {QStringLiteral("kit/m0/p1"), QStringLiteral("kit/m1"), QStringLiteral("kit"),
                                         QStringLiteral("lib/python3"), QStringLiteral("lib/python3.11"),
                                         QStringLiteral("lib"), QStringLiteral("a"), QStringLiteral("deep/two"),
                                         QStringLiteral("deep"), QStringLiteral("")};
            const QStringList names = {QStringLiteral("f1.txt"), QStringLiteral("x"), QStringLiteral("x.y"),
                                       QStringLiteral("x-z"), QStringLiteral("p1"), QStringLiteral("p1.d"),
                                       QStringLiteral("python3"), QStringLiteral("python3.12"), QStringLiteral("new"),
                                       QStringLiteral("two"), QStringLiteral("out.log")};
            const auto pick = [&](const QStringList &list) { return list.at(int(random() % unsigned(list.size()))); };
            const auto join = [](const QString &folder, const QString &name) {
                return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
            };
            const QStringList tracked =
                c.git({QStringLiteral("ls-files")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (int step = 0; step < 12; ++step) {
                const QString file = tracked.at(int(random() % unsigned(tracked.size())));
                const QString fresh = join(pick(folders), pick(names));
                const bool freshIsFree = !QFileInfo::exists(c.filePath(fresh)) && !QFileInfo(c.filePath(fresh)).isSymLink();
                switch (random() % 8) {
                case 0:
                    if (QFileInfo(c.filePath(file)).isFile())
                        c.writeFile(file, "changed " + QByteArray::number(step) + '\n');
                    break;
                case 1:
                    c.removePath(file);
                    break;
                case 2:
                    if (freshIsFree)
                        c.writeFile(fresh, "untracked\n");
                    break;
                case 3:
                    if (freshIsFree)
                        c.writeFile(join(fresh, pick(names)), "untracked below\n");
                    break;
                case 4:
                    c.removePath(file);
                    c.writeFile(join(file, QStringLiteral("inside")), "file became a folder\n");
                    break;
                case 5:
                    if (QFileInfo(c.filePath(file)).isFile())
                        QFile::setPermissions(c.filePath(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                    break;
                case 6:
                    if (freshIsFree)
                        QDir().mkpath(c.filePath(fresh));
                    break;
                case 7:
                    c.writeFile(join(pick(folders), QStringLiteral("skip.log")), "ignored\n");
                    break;
                }
            }
        };
        // Where libgit2's checkout of everything fails (it does on some of these states), the
        // narrowed one must fail alike.
        for (const QString &operation : {QStringLiteral("reset"), QStringLiteral("switch")})
            compareWithCheckoutOfEverything(operation, change, true, false);
    }

private:
    // narrowed, when given: whether the narrowed run must have narrowed its checkout.
    // The repair after a narrowed checkout rewrites what it rewrites after the checkout of
    // everything, so that it cannot hide a path the narrowed checkout missed. Returns the
    // narrowed run's outcome.
    Outcome compareWithCheckoutOfEverything(const QString &operation, const Change &change, bool sameProgress,
                                            bool mustSucceed, const bool *narrowed = nullptr)
    {
        Outcome scoped;
        compareRuns(operation, change, sameProgress, mustSucceed, narrowed, &scoped);
        return scoped;
    }

    void compareRuns(const QString &operation, const Change &change, bool sameProgress, bool mustSucceed,
                     const bool *narrowed, Outcome *scopedOutcome)
    {
        ContainerFixture narrowedCopy(ContainerFixture::CopyOf{m_base});
        ContainerFixture fullCopy(ContainerFixture::CopyOf{m_base});
        change(narrowedCopy);
        change(fullCopy);
        QCOMPARE(narrowedCopy.workingDirectorySnapshot(), fullCopy.workingDirectorySnapshot());

        const Outcome full = runOperation(fullCopy, operation, false);
        const Outcome scoped = runOperation(narrowedCopy, operation, true);
        *scopedOutcome = scoped;
        QCOMPARE(scoped.result, full.result);
        QCOMPARE(scoped.error, full.error);
        if (mustSucceed)
            QVERIFY2(full.result == 0, qPrintable(operation + QLatin1String(": ") + full.error));
        QVERIFY(!full.scoped);
        if (narrowed)
            QCOMPARE(scoped.scoped, *narrowed);
        QCOMPARE(scoped.rewrote, full.rewrote);
        QCOMPARE(scoped.entries, full.entries);
        QCOMPARE(scoped.index, full.index);
        QCOMPARE(scoped.status, full.status);
        if (sameProgress)
            QCOMPARE(scoped.progress, full.progress);
        if (mustSucceed) {
            // As git sees it (with the container's own ignore rules), nothing untracked is left.
            for (const QString &line : scoped.status)
                QVERIFY2(!line.startsWith(QLatin1String("?? ")), qPrintable(line));
        }
    }

    ContainerFixture m_base;
    std::unique_ptr<ContainerFixture> m_oddNamesBase;
    std::unique_ptr<ContainerFixture> m_inTheWayBase;
};

VM_TEST_MAIN(TestCheckoutScope)
#include "tst_checkoutscope.moc"
