// Resets and switches that cannot write everything, as users meet them: an immutable folder or
// file, a read-only folder, a read-only sub-mount, a busy mount point, a full disk, a file-size
// limit. Each runs on a kit with ignore files in folders before and after the blocked one and
// the user's own ignored files, beside git on a twin copy. The request fails, names every path
// it could not replace with the system's reason, keeps the user's files and everything it did
// not reach; once the block is lifted, a reset leaves git's tree.
#include "ContainerFixture.h"
#include "FileSizeLimit.h"
#include "GitTwin.h"
#include "ImmutableEntry.h"
#include "OrdinaryUser.h"
#include "SmallDisk.h"
#include "SubMount.h"
#include "TestEnvironment.h"
#include "TestShard.h"
#include "WorkerRequestRig.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace {

const int filesAround = 100; // in "aa/" before the blocked folders and in "zz/" after them
const int trackedLinks = 20;
// The large file: A's is larger than the room a full disk leaves (and the file-size limit), B's
// larger than A's and that room together, so that neither a reset nor a switch can write it
// whatever it removes first.
const int bigFileSizeA = 2 * 1024 * 1024;
const int bigFileSizeB = 4 * 1024 * 1024;
const int smallDiskMegabytes = 32;
// What the full disk leaves, and the file-size limit.
const qint64 roomLeft = 1536 * 1024;

QString aroundFile(const char *folder, int i)
{
    return QStringLiteral("%1/f%2.txt").arg(QLatin1String(folder)).arg(i, 3, 10, QLatin1Char('0'));
}

QString linkName(int i) { return QStringLiteral("lnk/l%1").arg(i, 2, 10, QLatin1Char('0')); }
QString linkTargetName(int i) { return QStringLiteral("t%1.txt").arg(i, 2, 10, QLatin1Char('0')); }

// Files that the user keeps and both versions ignore (the program keeps "config/" by its own
// rules), each with content of its own.
const QList<QPair<QString, QByteArray>> &usersFiles()
{
    static const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("aa/keep.tmp"), QByteArray("the user's scratch\n\0\xff", 21)},
        {QStringLiteral("tools/cache/user.dat"), QByteArray("the user's cache\r\n\x01\x02", 20)},
        {QStringLiteral("zz/notes.log"), QByteArray("the user's notes\n")},
        {QStringLiteral("config/user.ini"), QByteArray("user=1\n")},
    };
    return files;
}

// Versions A and B of a kit. B rewrites the ignore files before and after the folders that rows
// block (still ignoring what A ignores), changes "lib/x.so", retargets every tracked link,
// deletes "old/old.dll" and ignores "*.dll", turns the link "ml/link" into a file, changes the
// large "mid/big.bin" and writes "ro/" anew. HEAD ends on A, clean.
void buildKit(ContainerFixture &c)
{
    c.writeFile(QStringLiteral("aa/.gitignore"), "*.tmp\n");
    for (int i = 0; i < filesAround; ++i) {
        c.writeFile(aroundFile("aa", i), "A " + QByteArray::number(i) + '\n');
        c.writeFile(aroundFile("zz", i), "A " + QByteArray::number(i) + '\n');
    }
    c.writeFile(QStringLiteral("lib/x.so"), "x A\n");
    for (int i = 1; i <= trackedLinks; ++i) {
        c.writeFile(QStringLiteral("lnk/") + linkTargetName(i), "t " + QByteArray::number(i) + '\n');
        c.makeLink(linkName(i), linkTargetName(i));
    }
    c.writeFile(QStringLiteral("ma/a.txt"), "a\n");
    c.writeFile(QStringLiteral("md/dir/inner.txt"), "inner\n");
    c.writeFile(QStringLiteral("me/keep.txt"), "keep\n");
    c.writeFile(QStringLiteral("mf/file"), "file\n");
    c.writeFile(QStringLiteral("mid/big.bin"), QByteArray(bigFileSizeA, 'a'));
    c.writeFile(QStringLiteral("ml/target.txt"), "target\n");
    c.makeLink(QStringLiteral("ml/link"), QStringLiteral("target.txt"));
    c.writeFile(QStringLiteral("old/old.dll"), "old library\n");
    c.writeFile(QStringLiteral("old/keep.txt"), "keep\n");
    c.writeFile(QStringLiteral("ro/a.txt"), "ro A\n");
    c.writeFile(QStringLiteral("tools/.gitignore"), "cache/\n");
    c.writeFile(QStringLiteral("tools/run.sh"), "#!/bin/sh\n", true);
    c.writeFile(QStringLiteral("zz/.gitignore"), "*.log\n");
    c.commitVersion(QStringLiteral("A"));

    c.writeFile(QStringLiteral(".gitignore"), "*.dll\n");
    c.writeFile(QStringLiteral("aa/.gitignore"), "# rewritten\n*.tmp\n");
    for (int i = 0; i < filesAround; ++i) {
        c.writeFile(aroundFile("aa", i), "B " + QByteArray::number(i) + '\n');
        c.writeFile(aroundFile("zz", i), "B " + QByteArray::number(i) + '\n');
    }
    c.writeFile(QStringLiteral("lib/x.so"), "x B, longer\n");
    for (int i = 1; i <= trackedLinks; ++i) {
        c.removePath(linkName(i));
        c.makeLink(linkName(i), linkTargetName(i % trackedLinks + 1));
    }
    c.writeFile(QStringLiteral("mid/big.bin"), QByteArray(bigFileSizeB, 'b'));
    c.removePath(QStringLiteral("ml/link"));
    c.writeFile(QStringLiteral("ml/link"), "a file in B\n");
    c.removePath(QStringLiteral("old/old.dll"));
    c.writeFile(QStringLiteral("ro/a.txt"), "ro B, longer\n");
    c.writeFile(QStringLiteral("ro/new.txt"), "new in B\n");
    c.writeFile(QStringLiteral("tools/.gitignore"), "# rewritten\ncache/\n");
    c.writeFile(QStringLiteral("zz/.gitignore"), "# rewritten\n*.log\n");
    c.commitVersion(QStringLiteral("B"));
    c.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
    c.git({QStringLiteral("clean"), QStringLiteral("-fdq")});
}

// The user's changes before a reset on A: every file around the blocked folders, one link
// target, five links, the ignore files (which still ignore the same), "lib/x.so", "ro/a.txt" and
// the large file; untracked files to clean.
void damage(ContainerFixture &c)
{
    for (int i = 0; i < filesAround; ++i) {
        c.writeFile(aroundFile("aa", i), "damaged\n");
        c.writeFile(aroundFile("zz", i), "damaged\n");
    }
    c.writeFile(QStringLiteral("lnk/t01.txt"), "the user's edit\n");
    for (int i = 1; i <= 5; ++i) {
        c.removePath(linkName(i));
        c.makeLink(linkName(i), linkTargetName(trackedLinks));
    }
    c.writeFile(QStringLiteral("aa/.gitignore"), "*.tmp\n# edited\n");
    c.writeFile(QStringLiteral("tools/.gitignore"), "cache/\n# edited\n");
    c.writeFile(QStringLiteral("zz/.gitignore"), "*.log\n# edited\n");
    c.writeFile(QStringLiteral("lib/x.so"), "damaged x\n");
    c.writeFile(QStringLiteral("ro/a.txt"), "damaged ro\n");
    c.writeFile(QStringLiteral("mid/big.bin"), "short\n");
    c.writeFile(QStringLiteral("aa/junk/j.txt"), "untracked\n");
    c.writeFile(QStringLiteral("zz/junk.txt"), "untracked\n");
}

// The working directory before the request: the user's files, the damage before a reset and the
// row's own change.
void prepare(ContainerFixture &c, bool switching, const QString &change)
{
    for (const auto &file : usersFiles())
        c.writeFile(file.first, file.second);
    if (!switching)
        damage(c);
    if (change == QLatin1String("link instead of a file")) {
        c.removePath(QStringLiteral("mf/file"));
        c.makeLink(QStringLiteral("mf/file"), QStringLiteral("../lnk/t01.txt"));
    } else if (change == QLatin1String("file instead of a folder")) {
        c.removePath(QStringLiteral("md/dir"));
        c.writeFile(QStringLiteral("md/dir"), "a file where the version has a folder\n");
    } else if (change == QLatin1String("attributes file")) {
        // Rules for no file of the kit: git, which reads it, writes the same bytes.
        c.writeFile(QStringLiteral("ma/.gitattributes"), "*.nothing -text\n");
    } else if (change == QLatin1String("empty folder")) {
        QVERIFY(QDir().mkpath(c.filePath(QStringLiteral("me/empty"))));
    } else {
        QCOMPARE(change, QString());
    }
}

void checkUsersFilesKept(const ContainerFixture &c)
{
    for (const auto &file : usersFiles())
        QCOMPARE(c.readFileBytes(QFile::encodeName(file.first)), file.second);
}

// One working-directory entry as type and content; null when there is none.
QByteArray entryAt(const ContainerFixture &c, const QString &relative)
{
    const QByteArray path = QFile::encodeName(c.filePath(relative));
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return QByteArray();
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(path.constData(), target, sizeof target);
        return "link " + QByteArray(target, int(qMax<ssize_t>(length, 0)));
    }
    if (S_ISDIR(info.st_mode))
        return "folder";
    QFile file(c.filePath(relative));
    return (info.st_mode & S_IXUSR ? "file x " : "file ") + (file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
}

// The block of a row on both copies, lifted when this goes or at lift().
class Blocks
{
public:
    ~Blocks() { lift(); }

    // False with *failure where this system cannot block so; the test then fails, or skips
    // where the system lacks what it needs.
    bool apply(const QString &block, ContainerFixture &c, const QString &relative, QString *failure)
    {
        const QString path = c.filePath(relative);
        if (block == QLatin1String("immutable")) {
            m_immutable.push_back(std::make_unique<ImmutableEntry>(path));
            *failure = m_immutable.back()->failure();
            return m_immutable.back()->isSet();
        }
        if (block == QLatin1String("read-only folder")) {
            if (::chmod(QFile::encodeName(path).constData(), 0555) != 0) {
                *failure = qt_error_string(errno);
                return false;
            }
            m_readOnly << path;
            return true;
        }
        if (block == QLatin1String("read-only mount") || block == QLatin1String("busy mount point")) {
            const bool busy = block == QLatin1String("busy mount point");
            if (busy)
                QDir().mkpath(path);
            m_mounts.push_back(
                std::make_unique<SubMount>(path, busy ? SubMount::Kind::EmptyTmpfs : SubMount::Kind::ReadOnlyBind));
            *failure = m_mounts.back()->failure();
            if (!m_mounts.back()->isMounted())
                return false;
            // Something to clean in the mounted folder: only the folder itself stays.
            if (busy)
                c.writeFile(relative + QStringLiteral("/junk.txt"), "untracked\n");
            return true;
        }
        *failure = QStringLiteral("no such block: ") + block;
        return false;
    }

    void lift()
    {
        m_immutable.clear();
        m_mounts.clear();
        for (const QString &path : m_readOnly)
            ::chmod(QFile::encodeName(path).constData(), 0755);
        m_readOnly.clear();
    }

private:
    std::vector<std::unique_ptr<ImmutableEntry>> m_immutable;
    std::vector<std::unique_ptr<SubMount>> m_mounts;
    QStringList m_readOnly;
};

// Compares two snapshots; where they differ, shows only the lines each has alone.
#define COMPARE_SNAPSHOTS(actual, expected)                                                        \
    do {                                                                                           \
        const QStringList actualLines = (actual);                                                  \
        const QStringList expectedLines = (expected);                                              \
        if (actualLines != expectedLines)                                                          \
            qWarning().noquote() << snapshotDifference(actualLines, expectedLines);                \
        QCOMPARE(actualLines, expectedLines);                                                      \
    } while (false)

QString snapshotDifference(const QStringList &actual, const QStringList &expected)
{
    QStringList text;
    const auto addLinesAlone = [&text](const char *title, const QStringList &lines, const QStringList &other) {
        QStringList alone;
        for (const QString &line : lines) {
            if (!other.contains(line))
                alone << line;
        }
        text << QString::fromLatin1(title) + QStringLiteral(" (%1):").arg(alone.size()) << alone.mid(0, 12);
    };
    addLinesAlone("only in the result", actual, expected);
    addLinesAlone("only in git's", expected, actual);
    return text.join(QLatin1Char('\n'));
}

// The answers as one text without the progress values.
QString answerText(const QStringList &answers)
{
    QStringList lines;
    for (const QString &line : answers) {
        if (!line.startsWith(QLatin1String("value ")))
            lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

// The answers of a request that stopped: it failed, never said its checkout was done, named
// each stuck path (relative to the container) with the system's reason on an error line, and
// named no path absolutely.
void checkStopAnswers(const QStringList &answers, bool switching, const QStringList &stuck, int reason,
                      const ContainerFixture &c)
{
    const QString joined = answerText(answers);
    QVERIFY2(!answers.isEmpty() && answers.last() == (switching ? QStringLiteral("state 7") : QStringLiteral("state 4")),
             qPrintable(joined));
    QVERIFY2(!answers.contains(QStringLiteral("log 1 Checkout Files DONE")), qPrintable(joined));
    const QString reasonText = qt_error_string(reason);
    for (const QString &path : stuck) {
        bool named = false;
        for (const QString &line : answers)
            named = named || (line.startsWith(QLatin1String("log 3 ")) && line.contains(path) && line.contains(reasonText));
        QVERIFY2(named, qPrintable(QStringLiteral("no error line names %1 with \"%2\":\n%3").arg(path, reasonText, joined)));
    }
    const QString canonical = QFileInfo(c.path()).canonicalFilePath();
    for (const QString &line : answers)
        QVERIFY2(!line.contains(c.path()) && !line.contains(canonical), qPrintable(line));
}

// With the block lifted, the program's reset and git's reset with clean on the twin end alike,
// with HEAD and the index on the version and the user's files kept.
void checkResetAfterTheBlock(const ContainerFixture &container, const ContainerFixture &twin, const QString &version)
{
    gitResetOrSwitch(twin, false, QString());
    QStringList answers;
    QVERIFY(requestSwitchOrResetIn(container, false, QString(), &answers));
    QVERIFY2(!answers.isEmpty() && answers.last() == QStringLiteral("state 5"), qPrintable(answerText(answers)));
    COMPARE_SNAPSHOTS(resultOf(container), resultOf(twin));
    QCOMPARE(container.headTree(), container.treeOf(version));
    checkIndexIsExactly(container, version);
    checkUsersFilesKept(container);
}

// git stops for good at a file that stands where the version has a folder it cannot make, and
// writes no path after it; everything else of the version is written on the twin as git writes
// it past the other kinds: a checkout of every path of the version outside the blocked entry,
// then the clean again.
void goOnPastTheBlock(const ContainerFixture &twin, const QString &version, const QString &blocked)
{
    const QStringList checkout = {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-f"), version,
                                  QStringLiteral("--"), QStringLiteral("."), QStringLiteral(":(exclude)") + blocked};
    int exitCode = 0;
    twin.git(checkout, &exitCode);
    QCOMPARE(exitCode, 0);
    twin.git({QStringLiteral("clean"), QStringLiteral("-fdq")}, &exitCode);
}

bool blockNeedsMounts(const QString &block)
{
    return block == QLatin1String("read-only mount") || block == QLatin1String("busy mount point");
}

} // namespace

class TestStoppedRequests : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ContainerFixture> m_kit;

    // The kit, built once per run of the test program (also in the runs as an ordinary user and
    // on a small disk, where it lies on their disk); every row works on copies.
    const ContainerFixture &kit()
    {
        if (!m_kit) {
            m_kit = std::make_unique<ContainerFixture>();
            buildKit(*m_kit);
        }
        return *m_kit;
    }

private slots:
    void init() { SKIP_ROWS_OF_OTHER_SHARDS(); }
    void initTestCase() { QVERIFY(git_libgit2_init() > 0); }
    void cleanupTestCase()
    {
        m_kit.reset();
        git_libgit2_shutdown();
    }

    // One stuck path of any kind stops only its own paths: the working directory ends as git's
    // on the blocked twin, and the user's ignored files stay however the ignore files fared.
    void stuckPathStopsOnlyItself_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QStringList>("stuck");
        QTest::addColumn<int>("reason");
        const QString none;
        const QString immutable = QStringLiteral("immutable");
        QTest::newRow("switch, immutable folder, changed file")
            << true << none << immutable << "lib" << QStringList{"lib/x.so"} << EPERM;
        QTest::newRow("switch, immutable changed file")
            << true << none << immutable << "lib/x.so" << QStringList{"lib/x.so"} << EPERM;
        QTest::newRow("switch, immutable folder, deleted file now ignored")
            << true << none << immutable << "old" << QStringList{"old/old.dll"} << EPERM;
        QTest::newRow("switch, immutable folder, link becomes a file")
            << true << none << immutable << "ml" << QStringList{"ml/link"} << EPERM;
        QTest::newRow("switch, immutable untracked attributes file")
            << true << "attributes file" << immutable << "ma/.gitattributes" << QStringList{"ma/.gitattributes"} << EPERM;
        QTest::newRow("switch, empty folder in an immutable folder")
            << true << "empty folder" << immutable << "me" << QStringList{"me/empty"} << EPERM;
        QTest::newRow("switch, read-only mount")
            << true << none << "read-only mount" << "ro" << QStringList{"ro/a.txt", "ro/new.txt"} << EROFS;
        QTest::newRow("switch, busy mount point")
            << true << none << "busy mount point" << "mnt" << QStringList{"mnt"} << EBUSY;
        QTest::newRow("switch, read-only folder")
            << true << none << "read-only folder" << "lib" << QStringList{"lib/x.so"} << EACCES;
        QTest::newRow("reset, immutable folder, changed file")
            << false << none << immutable << "lib" << QStringList{"lib/x.so"} << EPERM;
        QTest::newRow("reset, immutable folder, link where the version has a file")
            << false << "link instead of a file" << immutable << "mf" << QStringList{"mf/file"} << EPERM;
        QTest::newRow("reset, immutable folder, file where the version has a folder")
            << false << "file instead of a folder" << immutable << "md" << QStringList{"md/dir"} << EPERM;
        QTest::newRow("reset, immutable untracked attributes file")
            << false << "attributes file" << immutable << "ma/.gitattributes" << QStringList{"ma/.gitattributes"} << EPERM;
        QTest::newRow("reset, empty folder in an immutable folder")
            << false << "empty folder" << immutable << "me" << QStringList{"me/empty"} << EPERM;
        QTest::newRow("reset, read-only mount")
            << false << none << "read-only mount" << "ro" << QStringList{"ro/a.txt"} << EROFS;
        QTest::newRow("reset, busy mount point")
            << false << none << "busy mount point" << "mnt" << QStringList{"mnt"} << EBUSY;
        QTest::newRow("reset, read-only folder, link where the version has a file")
            << false << "link instead of a file" << "read-only folder" << "mf" << QStringList{"mf/file"} << EACCES;
    }
    void stuckPathStopsOnlyItself()
    {
        QFETCH(bool, switching);
        QFETCH(QString, change);
        QFETCH(QString, block);
        QFETCH(QString, blocked);
        QFETCH(QStringList, stuck);
        QFETCH(int, reason);
        if (block == QLatin1String("read-only folder"))
            RUN_AS_ORDINARY_USER();
        if (blockNeedsMounts(block))
            RUN_ON_A_SMALL_DISK(smallDiskMegabytes);
        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");
        ContainerFixture container(ContainerFixture::CopyOf{kit()});
        ContainerFixture twin(ContainerFixture::CopyOf{kit()});
        for (ContainerFixture *c : {&container, &twin})
            prepare(*c, switching, change);
        if (QTest::currentTestFailed())
            return;
        Blocks blocks;
        for (ContainerFixture *c : {&container, &twin}) {
            QString failure;
            if (!blocks.apply(block, *c, blocked, &failure)) {
                if (block == QLatin1String("immutable"))
                    QSKIP(qPrintable(QStringLiteral("no immutable entries here: ") + failure));
                QFAIL(qPrintable(failure));
            }
        }
        QCOMPARE(container.workingDirectorySnapshot(), twin.workingDirectorySnapshot());

        int gitExit = 0;
        gitResetOrSwitch(twin, switching, version, &gitExit);
        QVERIFY(gitExit != 0); // git stops at the path too
        goOnPastTheBlock(twin, version, blocked);
        QStringList answers;
        QVERIFY(requestSwitchOrResetIn(container, switching, version, &answers));
        checkUsersFilesKept(container);
        if (QTest::currentTestFailed())
            return;
        COMPARE_SNAPSHOTS(container.workingDirectorySnapshot(), twin.workingDirectorySnapshot());
        checkStopAnswers(answers, switching, stuck, reason, container);
        if (QTest::currentTestFailed())
            return;

        blocks.lift();
        checkResetAfterTheBlock(container, twin, version);
    }

    // A full disk or a file-size limit ends the writing at the large file. Nothing that the
    // request had not yet written is missing: every file of either version holds what it held
    // or what the version holds, and the index holds the version or an error line says that it
    // could not follow.
    void requestThatRunsOutOfRoomLosesNothing_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("switch, full disk") << true << true;
        QTest::newRow("reset, full disk") << false << true;
        QTest::newRow("switch, file-size limit") << true << false;
        QTest::newRow("reset, file-size limit") << false << false;
    }
    void requestThatRunsOutOfRoomLosesNothing()
    {
        QFETCH(bool, switching);
        QFETCH(bool, fullDisk);
        if (fullDisk)
            RUN_ON_A_SMALL_DISK(smallDiskMegabytes);
        const QString version = switching ? QStringLiteral("B") : QStringLiteral("A");
        ContainerFixture container(ContainerFixture::CopyOf{kit()});
        ContainerFixture twin(ContainerFixture::CopyOf{kit()});
        for (ContainerFixture *c : {&container, &twin})
            prepare(*c, switching, QString());
        // The twin holds what the version writes where nothing blocks it.
        gitResetOrSwitch(twin, switching, version);
        QStringList paths;
        for (const QString &tag : {QStringLiteral("A"), QStringLiteral("B")})
            paths << container.git({QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("--name-only"), tag})
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        paths.removeDuplicates();
        QMap<QString, QByteArray> before;
        for (const QString &path : paths)
            before.insert(path, entryAt(container, path));

        QStringList answers;
        if (fullDisk) {
            SmallDisk::fillLeaving(container.path(), roomLeft);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(requestSwitchOrResetIn(container, switching, version, &answers));
            QVERIFY(SmallDisk::removeFiller());
        } else {
            FileSizeLimit limit(roomLeft);
            QVERIFY(requestSwitchOrResetIn(container, switching, version, &answers));
        }
        const QString joined = answerText(answers);
        checkUsersFilesKept(container);
        if (QTest::currentTestFailed())
            return;
        for (const QString &path : paths) {
            const QByteArray now = entryAt(container, path);
            const QByteArray old = before.value(path);
            const QByteArray written = entryAt(twin, path);
            const bool kept = now == old || now == written || (now.isNull() && (old.isNull() || written.isNull()));
            QVERIFY2(kept, qPrintable(QStringLiteral("%1 holds neither what it held nor the version's content%2\n%3")
                                          .arg(path, now.isNull() ? QStringLiteral(" (missing)") : QString(), joined)));
        }
        bool indexNamed = false;
        for (const QString &line : answers)
            indexNamed = indexNamed || (line.startsWith(QLatin1String("log 3 ")) && line.contains(QLatin1String("index")));
        if (!indexNamed)
            checkIndexIsExactly(container, version);
        checkStopAnswers(answers, switching, {QStringLiteral("mid/big.bin")}, fullDisk ? ENOSPC : EFBIG, container);
        if (QTest::currentTestFailed())
            return;

        checkResetAfterTheBlock(container, twin, version);
    }
};

VM_TEST_GUILESS_MAIN(TestStoppedRequests)
#include "tst_stoppedrequests.moc"
