// The versions the program makes itself (the first version of a new container, the version an
// update package adds) and the emptiness test for the directory of a new container.
#include "BuildSettings.h"
#include "ContainerFixture.h"
#include "PackageWorkerRig.h"
#include "EmptyDirectory.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "TestEnvironment.h"
#include "VersionCommit.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// A bare start of a new container: a repository with the two empty files written as a tree,
// no commit, no reference but an unborn HEAD.
struct NewRepository {
    // Declared before the handle, so it is destroyed after the destructor's body has run: the
    // repository is closed before its folder is removed.
    QTemporaryDir dir;
    // Stays null when the open in the constructor fails, which is why the first test checks both
    // handles before it uses them.
    git_repository *repo = nullptr;
    // The tree's id as hex text without git's line end, so that tests can put it straight into the
    // object texts and messages they expect.
    QString tree;

    NewRepository()
    {
        runProcess("git", {"init", "-q", dir.path()}, dir.path());
        QDir().mkpath(dir.path() + "/defaultconfig");
        // Opening for writing is enough to create the file, and the temporary QFile closes it at
        // the end of the statement with zero bytes in it. The folder has to exist by then, because
        // QFile makes none.
        QFile(dir.path() + "/.gitignore").open(QIODevice::WriteOnly);
        QFile(dir.path() + "/defaultconfig/vorbixmanager.ini").open(QIODevice::WriteOnly);
        // The tree is written from the index, so both files are staged first. "write-tree" stores
        // a tree object and moves no reference, which leaves HEAD unborn.
        runProcess("git", {"add", ".gitignore", "defaultconfig/vorbixmanager.ini"}, dir.path());
        tree = runProcess("git", {"write-tree"}, dir.path()).trimmed();
        git_repository_open(&repo, QFile::encodeName(dir.path()).constData());
    }
    // Freeing a null handle does nothing, so a failed open needs no case of its own.
    ~NewRepository() { git_repository_free(repo); }
    // Returns the output with its last line end still on it; callers trim it where they need the
    // bare id.
    QString git(const QStringList &arguments, int *exitCode = nullptr) const
    {
        return runProcess("git", arguments, dir.path(), exitCode);
    }
};

} // namespace

class TestVersionCommit : public QObject
{
    Q_OBJECT
private slots:
    // libgit2 has to be initialised before the first NewRepository opens its handle.
    void initTestCase() { git_libgit2_init(); }
    void cleanupTestCase() { git_libgit2_shutdown(); }

    // A commit's id is a hash over its tree, parents, identities, times and message. Two
    // repositories in different folders can agree on it only if nothing from the clock, the path
    // or the user's git settings gets in.
    void initialVersionIsReproducible()
    {
        NewRepository first;
        NewRepository second;
        QVERIFY(first.repo && second.repo);
        QCOMPARE(first.tree, second.tree);
        QFile indexFile(first.dir.path() + "/.git/index");
        QVERIFY(indexFile.open(QIODevice::ReadOnly));
        const QByteArray index = indexFile.readAll();
        // Closed here because the same QFile is opened again at the end, and opening a device that
        // is already open fails.
        indexFile.close();

        git_oid commits[2];
        NewRepository *repositories[2] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            const git_oid tree = oidFromHex(repositories[i]->tree);
            QString error;
            QVERIFY(PatchUtils::commitInitialVersion(repositories[i]->repo, &tree, &commits[i], "empty", "empty", &error));
            QVERIFY(error.isEmpty());
        }
        QVERIFY(git_oid_equal(&commits[0], &commits[1]));
        // For an annotated tag "rev-parse" gives the id of the tag object, not of the commit, so
        // this also compares the tagger, the tag's time and its message.
        QCOMPARE(first.git({"rev-parse", "refs/tags/empty"}), second.git({"rev-parse", "refs/tags/empty"}));

        // Seconds 0 at offset +0000: the fixed time is what makes the ids repeatable. The same
        // identity serves as author, committer and tagger.
        const QString identity = QStringLiteral("vorbixmanager <%1> 0 +0000").arg(VM_COMMITTER_EMAIL);
        const QString commit = PatchUtils::oidToString(&commits[0]);
        // The raw object: "author" follows "tree" directly, so the commit has no parent, and the
        // message ends without a line break.
        QCOMPARE(first.git({"cat-file", "commit", commit}),
                 "tree " + first.tree + "\nauthor " + identity + "\ncommitter " + identity + "\n\nempty");
        QCOMPARE(first.git({"cat-file", "tag", "empty"}),
                 "object " + commit + "\ntype commit\ntag empty\ntagger " + identity + "\n\nempty");

        // Nothing but the tag: HEAD unborn, no branch, the index file as it was.
        int headState = 0;
        // With "--verify -q" git fails quietly on an unborn HEAD. The state starts at 0 so that an
        // exit code that was never filled in fails the check as well.
        first.git({"rev-parse", "--verify", "-q", "HEAD"}, &headState);
        QVERIFY(headState != 0);
        QCOMPARE(first.git({"for-each-ref", "--format=%(refname)"}), QStringLiteral("refs/tags/empty\n"));
        QVERIFY(indexFile.open(QIODevice::ReadOnly));
        QCOMPARE(indexFile.readAll(), index);
    }

    // The same version made again replaces its tag with an identical one.
    void existingTagOfTheSameVersionIsReplaced()
    {
        NewRepository repository;
        const git_oid tree = oidFromHex(repository.tree);
        git_oid firstCommit;
        QString error;
        QVERIFY(PatchUtils::commitInitialVersion(repository.repo, &tree, &firstCommit, "v1", "first", &error));
        const QString firstTag = repository.git({"rev-parse", "refs/tags/v1"}).trimmed();
        git_oid again;
        QVERIFY2(PatchUtils::commitInitialVersion(repository.repo, &tree, &again, "v1", "first", &error),
                 qPrintable(error));
        // Same tree, message and fixed time give the same commit id, and for the same reason the
        // new tag object below has the old one's id.
        QVERIFY(git_oid_equal(&again, &firstCommit));
        QCOMPARE(repository.git({"rev-parse", "refs/tags/v1"}).trimmed(), firstTag);
    }

    // A version of that name with another tree is refused before anything is written, by both
    // functions.
    void existingVersionWithOtherContentStays()
    {
        NewRepository repository;
        const git_oid tree = oidFromHex(repository.tree);
        git_oid firstCommit;
        QString error;
        QVERIFY(PatchUtils::commitInitialVersion(repository.repo, &tree, &firstCommit, "v1", "first", &error));
        const QString firstTag = repository.git({"rev-parse", "refs/tags/v1"}).trimmed();
        // The empty tree is really written to the repository, so the refusal below cannot come
        // from a tree that is not found.
        const QString emptyTree = repository.git({"hash-object", "-t", "tree", "-w", "/dev/null"}).trimmed();
        const git_oid other = oidFromHex(emptyTree);
        // Counted after the empty tree was stored, since that write adds an object of its own.
        // From here on the two refused calls must add none.
        const QString objectsBefore = repository.git({"count-objects", "-v"});
        // The hash named is the tree of the version that stays, not the one that was refused.
        const QString expected = QStringLiteral("Could not create tag: Version v1 already exists with other content "
                                                "(Versionhash %1); delete version v1 first to replace it")
                                     .arg(repository.tree);

        git_oid secondCommit;
        QVERIFY(!PatchUtils::commitInitialVersion(repository.repo, &other, &secondCommit, "v1", "second", &error));
        QCOMPARE(error, expected);
        RepositoryContext ctx;
        ctx.repo = repository.repo;
        const git_oid otherTree = other;
        QString patchFailure;
        QVERIFY(!PatchUtils::commitPatchVersion(&ctx, &otherTree, "v1", "second", patchFailure));
        QCOMPARE(patchFailure, expected);
        QCOMPARE(repository.git({"rev-parse", "refs/tags/v1"}).trimmed(), firstTag);
        // Has to come before the blob below is written, which may change the count.
        QCOMPARE(repository.git({"count-objects", "-v"}), objectsBefore);

        // A tag of that name on something that is no version at all is not replaced either.
        repository.git({"tag", "-d", "v1"});
        const QString blob = repository.git({"hash-object", "-w", "/dev/null"}).trimmed();
        // A lightweight tag that points straight at a blob, so there is no commit behind it to
        // compare a tree with. "rev-parse" then gives the blob's own id.
        repository.git({"tag", "v1", blob});
        QVERIFY(!PatchUtils::commitPatchVersion(&ctx, &otherTree, "v1", "second", patchFailure));
        QCOMPARE(patchFailure, QStringLiteral("Could not create tag: The container has a tag v1 that is no version "
                                              "of this content; delete it first to replace it"));
        QCOMPARE(repository.git({"rev-parse", "refs/tags/v1"}).trimmed(), blob);
    }

    void failuresNameTheirStep_data()
    {
        // The two error columns are beginnings only: the test also wants text after them, so a
        // message that names the step without the cause fails.
        QTest::addColumn<bool>("validTree");
        QTest::addColumn<QByteArray>("tagName");
        QTest::addColumn<QString>("initialError");
        QTest::addColumn<QString>("patchError");
        QTest::newRow("missing tree") << false << QByteArray("v1") << "Could not lookup tree: "
                                      << "Could not lookup new version tree ";
        // Git's rules for reference names forbid "..", so the tree is found and the failure comes
        // at the tag.
        QTest::newRow("invalid tag name") << true << QByteArray("bad..name") << "Could not create tag: "
                                          << "Could not create tag: ";
        QTest::newRow("tag name HEAD") << true << QByteArray("HEAD") << "Could not create tag: \"HEAD\" is no valid"
                                       << "Could not create tag: \"HEAD\" is no valid";
    }

    void failuresNameTheirStep()
    {
        QFETCH(bool, validTree);
        QFETCH(QByteArray, tagName);
        QFETCH(QString, initialError);
        QFETCH(QString, patchError);
        NewRepository repository;
        // Forty well-formed hex digits, but no object of this new repository has that id: the
        // lookup fails, not the parsing.
        const git_oid tree = validTree ? oidFromHex(repository.tree)
                                       : oidFromHex("0123456789012345678901234567890123456789");
        git_oid commit;
        QString error;
        QVERIFY(!PatchUtils::commitInitialVersion(repository.repo, &tree, &commit, tagName.constData(), "m", &error));
        QVERIFY2(error.startsWith(initialError) && error.size() > initialError.size(), qPrintable(error));

        RepositoryContext ctx;
        ctx.repo = repository.repo;
        const git_oid treeId = tree;
        QString patchFailure;
        QVERIFY(!PatchUtils::commitPatchVersion(&ctx, &treeId, tagName, "m", patchFailure));
        QVERIFY2(patchFailure.startsWith(patchError) && patchFailure.size() > patchError.size(),
                 qPrintable(patchFailure));
        // Neither function may leave a tag or a branch behind after a failure, whichever step
        // failed.
        QCOMPARE(repository.git({"for-each-ref"}), QString());
    }

    void patchVersionTextsEndAtAZeroByte()
    {
        NewRepository repository;
        RepositoryContext ctx;
        ctx.repo = repository.repo;
        const git_oid treeId = oidFromHex(repository.tree);
        QString error;
        // The lengths are given because the constructor would otherwise stop at the zero byte
        // itself: 2 + 1 + 6 = 9 for the name and 5 + 1 + 6 = 12 for the message.
        QVERIFY(PatchUtils::commitPatchVersion(&ctx, &treeId, QByteArray("v2\0hidden", 9),
                                               QByteArray("shown\0hidden", 12), error));
        // That "v2" resolves shows that the name was cut at the zero byte. Unlike the initial
        // version, this one carries an empty name and address, still at time 0.
        QCOMPARE(repository.git({"cat-file", "commit", "v2"}),
                 "tree " + repository.tree + "\nauthor  <> 0 +0000\ncommitter  <> 0 +0000\n\nshown");
        // Only the end is compared, as the lines before it hold the commit's id.
        QVERIFY(repository.git({"cat-file", "tag", "v2"}).endsWith("\ntagger  <> 0 +0000\n\nshown"));
    }

    void emptyDirectory_data()
    {
        // A keyword for what the test puts into the folder, not a file name.
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("empty");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("does not exist") << "missing" << true;
        QTest::newRow("only the program") << "program" << true;
        QTest::newRow("visible file") << "file" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("dot-file") << "dotfile" << false;
        QTest::newRow("a repository's .git") << "git" << false;
        QTest::newRow("dangling link") << "link" << false;
        QTest::newRow("program and a dot-file") << "program+dotfile" << false;
        QTest::newRow("a file, not a folder") << "not a folder" << false;
    }

    void emptyDirectory()
    {
        QFETCH(QString, content);
        QFETCH(bool, empty);
        QTemporaryDir parent;
        QString path = parent.path() + "/target";
        QDir().mkpath(path);
        // The name of the running executable, here the test program itself; a file of that name
        // alone still counts as empty.
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const auto touch = [](const QString &file) { QFile(file).open(QIODevice::WriteOnly); };
        if (content == "missing")
            QDir(path).removeRecursively();
        // "contains" here and for the dot-file lets the row "program+dotfile" take both steps.
        if (content.contains("program"))
            touch(path + "/" + program);
        if (content == "file")
            touch(path + "/readme.txt");
        if (content == "folder")
            QDir().mkpath(path + "/sub");
        if (content.contains("dotfile"))
            touch(path + "/.hidden");
        if (content == "git")
            runProcess("git", {"init", "-q", path}, parent.path());
        // The link's target does not exist, so a check that follows links, or a listing that
        // leaves out broken ones, would miss this entry.
        if (content == "link")
            QVERIFY(::symlink("nowhere", QFile::encodeName(path + "/dangling").constData()) == 0);
        // The path now leads to a plain file beside the folder. Listing it as a folder gives no
        // entries, yet the answer must be "not empty", unlike for a path that does not exist.
        if (content == "not a folder") {
            path = parent.path() + "/plain";
            touch(path);
        }
        QCOMPARE(PatchUtils::isDirectoryEmpty(path), empty);
    }
};

VM_TEST_GUILESS_MAIN(TestVersionCommit)
#include "tst_versioncommit.moc"
