// The sweep before a forced checkout: which links and unreadable tracked files it removes, which
// entries it leaves, and what it reports when it cannot go on, on real containers.
#include "CheckoutPathSweep.h"
#include "ContainerFixture.h"
#include "GitHolders.h"
#include "OrdinaryUser.h"
#include "NonFileEntryMaker.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

bool isLink(const QString &path) { return QFileInfo(path).isSymLink(); }

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void changeMode(const QString &path, mode_t mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        qFatal("cannot change the mode of %s", qPrintable(path));
}

// The names in a directory in the order the file system lists them.
QStringList listingOrder(const QString &directory)
{
    QStringList names;
    DIR *stream = ::opendir(QFile::encodeName(directory).constData());
    if (!stream)
        return names;
    while (const struct dirent *item = ::readdir(stream)) {
        const QString name = QFile::decodeName(item->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(stream);
    return names;
}

// The repository of a container and the tree of one of its revisions.
struct OpenedTree {
    OpenedTree(const ContainerFixture &container, const QString &rev = QStringLiteral("HEAD"))
    {
        git_repository *repository = nullptr;
        if (git_repository_open(&repository, QFile::encodeName(container.path()).constData()) != 0)
            qFatal("cannot open the container: %s", gitLastErrorBytes().constData());
        repo.reset(repository);
        git_object *object = nullptr;
        if (git_revparse_single(&object, repository, (rev + QStringLiteral("^{tree}")).toUtf8().constData()) != 0)
            qFatal("no tree: %s", gitLastErrorBytes().constData());
        tree.reset(reinterpret_cast<git_tree *>(object));
    }
    int sweep(const ContainerFixture &container, CheckoutPathSweep **result = nullptr)
    {
        sweeper = std::make_unique<CheckoutPathSweep>(repo.get(), QFile::encodeName(container.path()).toStdString() + '/');
        const int error = sweeper->run(tree.get());
        if (result)
            *result = sweeper.get();
        return error;
    }
    GitRepositoryPtr repo;
    GitTreePtr tree;
    std::unique_ptr<CheckoutPathSweep> sweeper;
};

using NonFileEntryMaker::makeFifo;
using NonFileEntryMaker::makeSocket;

} // namespace

class TestCheckoutPathSweep : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(git_libgit2_init() > 0); }
    void cleanupTestCase() { git_libgit2_shutdown(); }

    void removesLinksWhereTheTreeWritesAndNothingElse()
    {
        // Many directories, so that several threads read them; links stand at tracked files and
        // directories at every level, and at paths the tree does not have.
        ContainerFixture container;
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QDir().mkpath(outside.path() + QStringLiteral("/dir"));
        QFile target(outside.path() + QStringLiteral("/file"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.close();
        QStringList trackedLinks;
        QStringList keptLinks;
        for (int top = 0; top < 12; ++top) {
            for (int sub = 0; sub < 12; ++sub) {
                const QString dir = QStringLiteral("d%1/s%2/").arg(top).arg(sub);
                container.writeFile(dir + QStringLiteral("file.txt"), "file\n");
                container.writeFile(dir + QStringLiteral("inner/kept.txt"), "kept\n");
                container.writeFile(dir + QStringLiteral("gone/x.txt"), "x\n");
            }
        }
        container.commitVersion(QStringLiteral("A"));
        for (int top = 0; top < 12; ++top) {
            for (int sub = 0; sub < 12; ++sub) {
                const QString dir = QStringLiteral("d%1/s%2/").arg(top).arg(sub);
                if ((top + sub) % 3 == 0) {
                    container.removePath(dir + QStringLiteral("file.txt"));
                    container.makeLink(dir + QStringLiteral("file.txt"), outside.path() + QStringLiteral("/file"));
                    trackedLinks << dir + QStringLiteral("file.txt");
                }
                if ((top + sub) % 5 == 0) {
                    container.removePath(dir + QStringLiteral("gone"));
                    container.makeLink(dir + QStringLiteral("gone"), outside.path() + QStringLiteral("/dir"));
                    trackedLinks << dir + QStringLiteral("gone");
                }
                container.makeLink(dir + QStringLiteral("untracked-link"), outside.path() + QStringLiteral("/dir"));
                keptLinks << dir + QStringLiteral("untracked-link");
            }
        }
        container.removePath(QStringLiteral("d7"));
        container.makeLink(QStringLiteral("d7"), outside.path() + QStringLiteral("/dir"));
        trackedLinks << QStringLiteral("d7");

        OpenedTree opened(container);
        CheckoutPathSweep *sweep = nullptr;
        QCOMPARE(opened.sweep(container, &sweep), 0);
        QVERIFY(sweep->failures.empty());
        for (const QString &path : trackedLinks)
            QVERIFY2(!exists(container.filePath(path)), qPrintable(path));
        for (const QString &path : keptLinks) {
            if (!path.startsWith(QLatin1String("d7/")))
                QVERIFY2(isLink(container.filePath(path)), qPrintable(path));
        }
        QVERIFY(QFileInfo::exists(outside.path() + QStringLiteral("/file")));
        QVERIFY(QFileInfo(outside.path() + QStringLiteral("/dir")).isDir());
        QCOMPARE(container.readFile(QStringLiteral("d1/s1/inner/kept.txt")), QByteArray("kept\n"));
        QVERIFY(!sweep->sawAttributesFile);
    }

    void seesAttributeFilesOnlyWhereTheTreeWrites_data()
    {
        QTest::addColumn<QString>("attributesFile");
        QTest::addColumn<bool>("seen");
        QTest::newRow("top directory") << QStringLiteral(".gitattributes") << true;
        QTest::newRow("tracked directory") << QStringLiteral("lib/sub/.gitattributes") << true;
        QTest::newRow("untracked directory") << QStringLiteral("junk/.gitattributes") << false;
        QTest::newRow("none") << QString() << false;
    }
    void seesAttributeFilesOnlyWhereTheTreeWrites()
    {
        QFETCH(QString, attributesFile);
        QFETCH(bool, seen);
        ContainerFixture container;
        container.writeFile(QStringLiteral("lib/sub/b.txt"), "b\n");
        container.commitVersion(QStringLiteral("A"));
        if (!attributesFile.isEmpty())
            container.writeFile(attributesFile, "*.txt eol=crlf\n");
        OpenedTree opened(container);
        CheckoutPathSweep *sweep = nullptr;
        QCOMPARE(opened.sweep(container, &sweep), 0);
        QCOMPARE(sweep->sawAttributesFile, seen);
    }

    void removesUnreadableTrackedFilesOnly()
    {
        RUN_AS_ORDINARY_USER();
        ContainerFixture container;
        container.writeFile(QStringLiteral("lib/a.txt"), "a\n");
        container.writeFile(QStringLiteral("lib/b.txt"), "b\n");
        container.commitVersion(QStringLiteral("A"));
        container.writeFile(QStringLiteral("lib/untracked.txt"), "u\n");
        changeMode(container.filePath(QStringLiteral("lib/a.txt")), 0);
        changeMode(container.filePath(QStringLiteral("lib/untracked.txt")), 0);
        OpenedTree opened(container);
        QCOMPARE(opened.sweep(container), 0);
        QVERIFY(!exists(container.filePath(QStringLiteral("lib/a.txt"))));
        QCOMPARE(container.readFile(QStringLiteral("lib/b.txt")), QByteArray("b\n"));
        QVERIFY(exists(container.filePath(QStringLiteral("lib/untracked.txt"))));
    }

    void removesSpecialEntriesWhereTheTreeWritesAndNothingElse()
    {
        // Pipes and sockets where the tree has a file, a link or a folder, at the top and below,
        // go; those where it has nothing stay. None is opened: a pipe would block the sweep.
        ContainerFixture container;
        container.writeFile(QStringLiteral("top.txt"), "top\n");
        container.writeFile(QStringLiteral("lib/a.txt"), "a\n");
        container.writeFile(QStringLiteral("lib/sub/b.txt"), "b\n");
        container.writeFile(QStringLiteral("folder/c.txt"), "c\n");
        container.makeLink(QStringLiteral("lib/link"), QStringLiteral("a.txt"));
        container.commitVersion(QStringLiteral("A"));
        const QStringList replaced = {QStringLiteral("top.txt"), QStringLiteral("lib/a.txt"), QStringLiteral("lib/link"),
                                      QStringLiteral("folder"), QStringLiteral("lib/sub/b.txt")};
        for (const QString &path : replaced)
            container.removePath(path);
        QVERIFY(makeFifo(container.filePath(QStringLiteral("top.txt"))));
        QVERIFY(makeFifo(container.filePath(QStringLiteral("lib/a.txt"))));
        QVERIFY(makeSocket(container.filePath(QStringLiteral("lib/link"))));
        QVERIFY(makeFifo(container.filePath(QStringLiteral("folder"))));
        QVERIFY(makeSocket(container.filePath(QStringLiteral("lib/sub/b.txt"))));
        const QStringList kept = {QStringLiteral("untracked-pipe"), QStringLiteral("lib/untracked-pipe"),
                                  QStringLiteral("lib/sub/untracked-pipe")};
        for (const QString &path : kept)
            QVERIFY(makeFifo(container.filePath(path)));

        OpenedTree opened(container);
        QCOMPARE(opened.sweep(container), 0);
        for (const QString &path : replaced)
            QVERIFY2(!exists(container.filePath(path)), qPrintable(path));
        for (const QString &path : kept)
            QVERIFY2(exists(container.filePath(path)), qPrintable(path));
    }

    void removesASpecialEntryWhereTheTreeHasASubmodule()
    {
        // git makes an empty folder there; the checkout cannot while a pipe stands in the way.
        ContainerFixture container;
        container.writeFile(QStringLiteral("f.txt"), "f\n");
        container.git({QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--cacheinfo"),
                       QStringLiteral("160000,1111111111111111111111111111111111111111,sm")});
        QVERIFY(QDir().mkpath(container.filePath(QStringLiteral("sm"))));
        container.commitVersion(QStringLiteral("A"));
        QVERIFY(container.git({QStringLiteral("ls-tree"), QStringLiteral("HEAD"), QStringLiteral("sm")})
                    .startsWith(QLatin1String("160000")));
        QVERIFY(QDir().rmdir(container.filePath(QStringLiteral("sm"))));
        QVERIFY(makeFifo(container.filePath(QStringLiteral("sm"))));
        OpenedTree opened(container);
        QCOMPARE(opened.sweep(container), 0);
        QVERIFY(!exists(container.filePath(QStringLiteral("sm"))));
        QCOMPARE(container.readFile(QStringLiteral("f.txt")), QByteArray("f\n"));
    }

    void reportsASpecialEntryItCannotRemove()
    {
        RUN_AS_ORDINARY_USER();
        ContainerFixture container;
        container.writeFile(QStringLiteral("lib/a.txt"), "a\n");
        container.commitVersion(QStringLiteral("A"));
        container.removePath(QStringLiteral("lib/a.txt"));
        QVERIFY(makeFifo(container.filePath(QStringLiteral("lib/a.txt"))));
        changeMode(container.filePath(QStringLiteral("lib")), 0555);
        OpenedTree opened(container);
        CheckoutPathSweep *sweep = nullptr;
        const int error = opened.sweep(container, &sweep);
        changeMode(container.filePath(QStringLiteral("lib")), 0755);
        QCOMPARE(error, -1);
        QCOMPARE(int(sweep->failures.size()), 1);
        QCOMPARE(QFile::decodeName(sweep->failures[0].path.c_str()), container.filePath(QStringLiteral("lib/a.txt")));
        QCOMPARE(sweep->failures[0].error, EACCES);
        QCOMPARE(sweep->failures[0].kind, CheckoutPathSweep::Failure::Special);
    }

    void looksIntoDirectoriesThatCannotBeListed_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("linkRemoved");
        // Either way an attribute file there may exist: the checkout must not skip its filters.
        QTest::newRow("entered, not listed") << 0300 << true;
        QTest::newRow("not entered") << 0 << false;
    }
    void looksIntoDirectoriesThatCannotBeListed()
    {
        RUN_AS_ORDINARY_USER();
        QFETCH(int, mode);
        QFETCH(bool, linkRemoved);
        ContainerFixture container;
        container.writeFile(QStringLiteral("lib/a.txt"), "a\n");
        container.writeFile(QStringLiteral("lib/b.txt"), "b\n");
        container.commitVersion(QStringLiteral("A"));
        container.removePath(QStringLiteral("lib/a.txt"));
        container.makeLink(QStringLiteral("lib/a.txt"), QStringLiteral("/nowhere"));
        container.writeFile(QStringLiteral("lib/.gitattributes"), "*.txt eol=crlf\n");
        changeMode(container.filePath(QStringLiteral("lib")), mode_t(mode));
        OpenedTree opened(container);
        CheckoutPathSweep *sweep = nullptr;
        const int error = opened.sweep(container, &sweep);
        changeMode(container.filePath(QStringLiteral("lib")), 0755);
        QCOMPARE(error, 0);
        QCOMPARE(!isLink(container.filePath(QStringLiteral("lib/a.txt"))), linkRemoved);
        QVERIFY(sweep->sawAttributesFile);
        QCOMPARE(container.readFile(QStringLiteral("lib/b.txt")), QByteArray("b\n"));
    }

    void goesOnPastEachFailureInTheOrderOfADepthFirstPass()
    {
        // Links at tracked files in directories of which some may not be changed: each one that
        // stays is reported, in the order one pass over the directories in their listing order
        // meets them, and every other link goes all the same.
        RUN_AS_ORDINARY_USER();
        ContainerFixture container;
        for (int i = 0; i < 16; ++i)
            container.writeFile(QStringLiteral("d%1/file.txt").arg(i), "file\n");
        container.commitVersion(QStringLiteral("A"));
        for (int i = 0; i < 16; ++i) {
            const QString link = QStringLiteral("d%1/file.txt").arg(i);
            container.removePath(link);
            container.makeLink(link, QStringLiteral("/nowhere"));
            if (i % 4 == 1)
                changeMode(container.filePath(QStringLiteral("d%1").arg(i)), 0555);
        }
        QStringList locked;
        QStringList unlocked;
        for (const QString &name : listingOrder(container.path())) {
            if (!QRegularExpression(QStringLiteral("^d[0-9]+$")).match(name).hasMatch())
                continue;
            (name.mid(1).toInt() % 4 == 1 ? locked : unlocked) << name;
        }

        OpenedTree opened(container);
        CheckoutPathSweep *sweep = nullptr;
        const int error = opened.sweep(container, &sweep);
        for (int i = 0; i < 16; ++i)
            changeMode(container.filePath(QStringLiteral("d%1").arg(i)), 0755);
        QCOMPARE(error, -1);
        QStringList reported;
        for (const CheckoutPathSweep::Failure &failure : sweep->failures) {
            QCOMPARE(failure.error, EACCES);
            QCOMPARE(failure.kind, CheckoutPathSweep::Failure::Link);
            reported << QFile::decodeName(failure.path.c_str());
        }
        QStringList expected;
        for (const QString &name : locked)
            expected << container.path() + QLatin1Char('/') + name + QStringLiteral("/file.txt");
        QCOMPARE(reported, expected);
        for (const QString &name : unlocked)
            QVERIFY2(!exists(container.filePath(name + QStringLiteral("/file.txt"))), qPrintable(name));
        for (const QString &name : locked)
            QVERIFY2(isLink(container.filePath(name + QStringLiteral("/file.txt"))), qPrintable(name));
    }

    void reportsAnUnreadableSubtreeOnlyWhereItEntersIt_data()
    {
        QTest::addColumn<bool>("directoryPresent");
        QTest::newRow("directory present") << true;
        QTest::newRow("directory missing") << false;
    }
    void reportsAnUnreadableSubtreeOnlyWhereItEntersIt()
    {
        QFETCH(bool, directoryPresent);
        ContainerFixture container;
        container.writeFile(QStringLiteral("lib/sub/b.txt"), "b\n");
        container.writeFile(QStringLiteral("top.txt"), "top\n");
        container.commitVersion(QStringLiteral("A"));
        const QString subtree = container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD:lib/sub")}).trimmed();
        QVERIFY(QFile::remove(container.filePath(QStringLiteral(".git/objects/%1/%2").arg(subtree.left(2), subtree.mid(2)))));
        if (!directoryPresent)
            container.removePath(QStringLiteral("lib/sub"));
        OpenedTree opened(container);
        const int error = opened.sweep(container);
        if (!directoryPresent) {
            QCOMPARE(error, 0);
            return;
        }
        QVERIFY(error < 0 && error != -1);
        QVERIFY2(gitLastErrorText().contains(subtree), qPrintable(gitLastErrorText()));
    }

    void findsNamesAsLibgit2DoesInTreesGitDoesNotWrite_data()
    {
        QTest::addColumn<QStringList>("names"); // in the order the tree lists them
        QTest::newRow("out of order") << QStringList{QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("x"),
                                                     QStringLiteral("a")};
        QTest::newRow("name given twice") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("b"),
                                                         QStringLiteral("c")};
    }
    void findsNamesAsLibgit2DoesInTreesGitDoesNotWrite()
    {
        // A tree written byte by byte: whatever libgit2's own look-up finds for a name is what the
        // sweep acts on.
        QFETCH(QStringList, names);
        ContainerFixture container;
        const QString blob = container.gitWithInput({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--stdin")},
                                                    "blob\n")
                                 .trimmed();
        QByteArray treeBytes;
        const QByteArray blobId = QByteArray::fromHex(blob.toLatin1());
        for (const QString &name : names)
            treeBytes += "100644 " + name.toUtf8() + '\0' + blobId;
        const QString treeId = container.gitWithInput({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("-t"),
                                                       QStringLiteral("tree"), QStringLiteral("--literally"), QStringLiteral("--stdin")},
                                                      treeBytes)
                                   .trimmed();
        QVERIFY(!treeId.isEmpty());
        for (const QString &name : names) {
            container.removePath(name);
            container.makeLink(name, QStringLiteral("/nowhere"));
        }
        OpenedTree opened(container);
        git_oid id;
        QCOMPARE(git_oid_fromstr(&id, treeId.toLatin1().constData()), 0);
        git_tree *tree = nullptr;
        QCOMPARE(git_tree_lookup(&tree, opened.repo.get(), &id), 0);
        opened.tree.reset(tree);
        QCOMPARE(opened.sweep(container), 0);
        for (const QString &name : names) {
            const bool found = git_tree_entry_byname(tree, name.toUtf8().constData()) != nullptr;
            QVERIFY2(exists(container.filePath(name)) != found, qPrintable(name));
        }
    }
};

VM_TEST_GUILESS_MAIN(TestCheckoutPathSweep)
#include "tst_checkoutpathsweep.moc"
