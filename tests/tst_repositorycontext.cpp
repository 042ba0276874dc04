// Opening and inspecting a container's repository, checked against the git command line.
#include "ContainerFixture.h"
#include "ContainerPaths.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

// The data tables below have StatusCategory columns, and QTest::addColumn and QFETCH handle values
// by meta type. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(StatusCategory)

namespace {


// A context that is closed when the test ends, however it ends.
struct ScopedContext {
    // Runs on an early return from a failed QCOMPARE or QVERIFY too. It also meets contexts whose
    // opening failed and one that a test has already closed, so closeRepository must accept both.
    // Declare a ScopedContext after its ContainerFixture: it is then destroyed first, while the
    // repository's directory still exists.
    ~ScopedContext() { closeRepository(&ctx); }
    RepositoryContext ctx;
};

// The category git's own short status gives an entry, by the same rule: index-only when the
// work tree column is blank, then untracked, deleted, and everything else modified.
StatusCategory categoryOfPorcelainLine(const QString &line)
{
    // Has to come first: the second column of an untracked entry is also a question mark, which
    // would otherwise fall through to Modified.
    if (line.startsWith(QLatin1String("??")))
        return StatusCategory::New;
    // A line is "XY path", with X for the index and Y for the work tree, so it needs at least two
    // characters. "M  a.txt" gives IndexOnly, "MM a.txt" gives Modified and "AD c.txt" gives
    // Deleted.
    const QChar workTree = line.at(1);
    if (workTree == QLatin1Char(' '))
        return StatusCategory::IndexOnly;
    if (workTree == QLatin1Char('D'))
        return StatusCategory::Deleted;
    // A changed file type (T) lands here as well as changed content or mode, which is what the row
    // with the link relies on.
    return StatusCategory::Modified;
}

// An entry without a work tree change has a null index_to_workdir, so the staged delta supplies
// the path instead. Both deltas belong to the status list; the returned string is a copy and may
// outlive it.
QString entryPath(const git_status_entry *entry)
{
    const git_diff_delta *delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
    return QString::fromUtf8(delta->new_file.path ? delta->new_file.path : delta->old_file.path);
}

// Every path below a directory with its content (or "<dir>"), to compare before and after.
QStringList snapshot(const QString &root)
{
    QStringList lines;
    // Hidden brings in dot files, and System brings in dangling links, which would otherwise be
    // skipped. Without FollowSymlinks a linked directory is listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString content = QStringLiteral("<dir>");
        // isDir() follows links, so a link to a directory is recorded as "<dir>" and a link to a
        // file with its target's content. A dangling link cannot be opened and becomes
        // "<unreadable>".
        if (!info.isDir()) {
            QFile file(path);
            content = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<unreadable>");
        }
        // The permissions are part of the line so that a changed mode shows up even where the
        // content is the same. All three values go into one arg() call, which replaces them in a
        // single pass; a "%2" inside a file's content therefore stays as it is.
        lines << QStringLiteral("%1 %2 %3").arg(path.mid(root.size()), QString::number(int(info.permissions()), 16), content);
    }
    // Directory iteration has no guaranteed order, and the lists are compared element by element.
    lines.sort();
    return lines;
}

// Also builds the trees that are to be removed, not just the outside ones. A failure ends the
// whole test program, because no comparison means anything on a half-built tree.
void writeOutside(const QString &path, const QByteArray &content)
{
    // QFile::open does not create missing parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// QtTest runs the private slots in order of declaration and calls a slot once per row of its
// "_data" partner. Each test builds its own directories, so no test depends on what another left
// behind. Repositories are opened with the start path "./", which is why a CurrentDirectory
// precedes every openRepository call.
class TestRepositoryContext : public QObject
{
    Q_OBJECT
private slots:
    // git_libgit2_init returns the number of initialisations so far, or a negative error, so
    // success is a positive value and not zero. If this check fails, QtTest runs none of the
    // tests.
    void initTestCase() { QVERIFY(git_libgit2_init() > 0); }
    void cleanupTestCase() { git_libgit2_shutdown(); }

    void opensContainerFromSubdirectory()
    {
        ContainerFixture container;
        container.writeFile(QStringLiteral("sub/dir/file.txt"), "x");
        ScopedContext scoped;
        {
            // "./" now means sub/dir, so discovery has to climb two levels to reach the
            // container's top.
            CurrentDirectory cwd(container.filePath(QStringLiteral("sub/dir")));
            QCOMPARE(openRepository(&scoped.ctx, "./"), 0);
        }
        const RepositoryContext &ctx = scoped.ctx;
        // Opening loads the repository and its configuration but no status list; that comes with
        // refreshStatusList.
        QVERIFY(ctx.repo && ctx.config && !ctx.statusList);
        // As long as there is no status list the count is -1, which cannot be mistaken for a real
        // count of zero.
        QCOMPARE(ctx.newCount, -1);
        // libgit2 returns the work tree with a trailing slash and possibly with links in the
        // temporary path resolved, so both sides are made canonical before they are compared.
        QCOMPARE(QDir(QString::fromUtf8(git_repository_workdir(ctx.repo))).canonicalPath(),
                 QDir(container.path()).canonicalPath());
        // This context is closed a second time by the destructor of ScopedContext, so the first
        // call has to leave null pointers behind.
        closeRepository(&scoped.ctx);
        QVERIFY(!ctx.repo && !ctx.config && !ctx.statusList);
    }

    // core.autocrlf = false is written into a recognised container only, never into an
    // unrelated repository that discovery finds above the start directory.
    void lineEndingSettingOnlyForContainers_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("expectedAutocrlf");
        QTest::newRow("defaultconfig") << "defaultconfig" << "false";
        QTest::newRow("devstamp only") << ".git/devstamp" << "false";
        // "input" is the value in place before opening, so expecting it means that the setting was
        // left alone.
        QTest::newRow("no marker") << "" << "input";
        // The name alone is not enough: a plain file called defaultconfig does not mark a
        // container.
        QTest::newRow("defaultconfig is a file") << "defaultconfig-file" << "input";
    }
    void lineEndingSettingOnlyForContainers()
    {
        QFETCH(QString, marker);
        QFETCH(QString, expectedAutocrlf);
        ContainerFixture container;
        // Both markers go first, so that the one a row puts back is the only thing that can
        // identify the container.
        container.removePath(QStringLiteral("defaultconfig"));
        container.removePath(QStringLiteral(".git/devstamp"));
        // The markers take three forms: a plain file named defaultconfig, a defaultconfig
        // directory that comes into being through the file written inside it, and .git/devstamp as
        // an empty file. An empty marker writes nothing.
        if (marker == QLatin1String("defaultconfig-file"))
            container.writeFile(QStringLiteral("defaultconfig"), "not a directory");
        else if (!marker.isEmpty())
            container.writeFile(marker == QLatin1String("defaultconfig") ? QStringLiteral("defaultconfig/vorbixmanager.ini")
                                                                         : marker,
                                QByteArray());
        container.writeFile(QStringLiteral("below/file.txt"), "x");
        // Without this starting value, finding "input" after opening would not prove that nothing
        // was written.
        QCOMPARE(container.git({"config", "--local", "core.autocrlf"}).trimmed(), QStringLiteral("input"));

        ScopedContext scoped;
        {
            CurrentDirectory cwd(container.filePath(QStringLiteral("below")));
            QCOMPARE(openRepository(&scoped.ctx, "./"), 0);
        }
        // Asking git with --local reads the repository's own configuration file, so a value
        // changed only in the opened context would not pass.
        QCOMPARE(container.git({"config", "--local", "core.autocrlf"}).trimmed(), expectedAutocrlf);
    }

    void openingOutsideAnyRepositoryFails()
    {
        QTemporaryDir nowhere(QDir::tempPath() + QStringLiteral("/vm-nowhere-XXXXXX"));
        int code = 0;
        // rev-parse exits with 0 only if git finds a repository from here. In that case
        // openRepository would find the same one and the failure under test could not occur.
        runProcess(QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("--git-dir")}, nowhere.path(), &code);
        if (code == 0)
            QSKIP("the temporary directory lies inside a git repository");
        ScopedContext scoped;
        // Declared after the temporary directory and therefore destroyed before that directory is
        // deleted.
        CurrentDirectory cwd(nowhere.path());
        // libgit2's own error code is passed on. The cast is there because QCOMPARE wants the same
        // type on both sides.
        QCOMPARE(openRepository(&scoped.ctx, "./"), int(GIT_ENOTFOUND));
        QVERIFY(!gitLastErrorText().isEmpty());
        // A failed opening leaves nothing half set, and the destructor then closes a context that
        // holds no objects.
        QVERIFY(!scoped.ctx.repo && !scoped.ctx.config && !scoped.ctx.statusList);
        QCOMPARE(scoped.ctx.deletedCount, -1);
    }

    // One change per row; the status list must hold exactly one entry, for the same path and in
    // the same category as git's own short status.
    void statusCategoriesMatchGit_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<StatusCategory>("expected");
        QTest::newRow("modified") << "modified" << StatusCategory::Modified;
        // Git prints "M  a.txt": the index differs from HEAD, while the work tree agrees with the
        // index.
        QTest::newRow("staged only") << "staged" << StatusCategory::IndexOnly;
        QTest::newRow("staged, then changed again") << "staged-changed" << StatusCategory::Modified;
        QTest::newRow("deleted") << "deleted" << StatusCategory::Deleted;
        // The file is gone from the index and the work tree alike, so git prints "D  a.txt" and
        // the blank second column makes it IndexOnly, not Deleted.
        QTest::newRow("staged deletion") << "staged-deleted" << StatusCategory::IndexOnly;
        QTest::newRow("new file") << "new" << StatusCategory::New;
        // Git prints "AD c.txt": the index has a file that HEAD never had and the work tree no
        // longer has.
        QTest::newRow("staged new file, deleted again") << "added-deleted" << StatusCategory::Deleted;
        QTest::newRow("untracked directory") << "untracked-dir" << StatusCategory::New;
        QTest::newRow("file replaced by a link") << "link" << StatusCategory::Modified;
        QTest::newRow("mode changed") << "mode" << StatusCategory::Modified;
    }
    void statusCategoriesMatchGit()
    {
        QFETCH(QString, change);
        QFETCH(StatusCategory, expected);
        ContainerFixture container;
        // Both files are committed, so the work tree starts out clean and the row's change is the
        // only difference. dir/b.txt is also the target in the link row.
        container.writeFile(QStringLiteral("a.txt"), "a\n");
        container.writeFile(QStringLiteral("dir/b.txt"), "b\n");
        container.commitVersion(QStringLiteral("one"));

        if (change == QLatin1String("modified")) {
            container.writeFile(QStringLiteral("a.txt"), "changed\n");
        } else if (change == QLatin1String("staged")) {
            container.writeFile(QStringLiteral("a.txt"), "staged\n");
            container.git({"add", "a.txt"});
        } else if (change == QLatin1String("staged-changed")) {
            container.writeFile(QStringLiteral("a.txt"), "staged\n");
            container.git({"add", "a.txt"});
            // This second write separates the work tree from the index, which turns "M " into "MM"
            // and the category from IndexOnly into Modified.
            container.writeFile(QStringLiteral("a.txt"), "changed after staging\n");
        } else if (change == QLatin1String("deleted")) {
            container.removePath(QStringLiteral("a.txt"));
        } else if (change == QLatin1String("staged-deleted")) {
            container.git({"rm", "-q", "a.txt"});
        } else if (change == QLatin1String("new")) {
            container.writeFile(QStringLiteral("c.txt"), "new\n");
        } else if (change == QLatin1String("added-deleted")) {
            container.writeFile(QStringLiteral("c.txt"), "new\n");
            container.git({"add", "c.txt"});
            container.removePath(QStringLiteral("c.txt"));
        } else if (change == QLatin1String("untracked-dir")) {
            // Ten files go into each of sub0 to sub4. An untracked directory is reported as a
            // whole, so all 50 must appear as the single entry "fresh/".
            for (int i = 0; i < 50; ++i)
                container.writeFile(QStringLiteral("fresh/sub%1/f%2.txt").arg(i % 5).arg(i), "x\n");
        } else if (change == QLatin1String("link")) {
            container.removePath(QStringLiteral("a.txt"));
            container.makeLink(QStringLiteral("a.txt"), QStringLiteral("dir/b.txt"));
        } else if (change == QLatin1String("mode")) {
            // The content is the committed one, so nothing but the mode can differ.
            container.writeFile(QStringLiteral("a.txt"), "a\n", true);
        }

        const QStringList porcelain = container.porcelain();
        // Confirms that the setup made exactly one change before first() is used on the list
        // below.
        QCOMPARE(porcelain.size(), 1);

        ScopedContext scoped;
        {
            CurrentDirectory cwd(container.path());
            QCOMPARE(openRepository(&scoped.ctx, "./"), 0);
        }
        // The rules must be in place before the status list is built, since they decide which
        // untracked files enter it.
        QCOMPARE(addContainerIgnoreRules(scoped.ctx.repo), 0);
        // Starting at -1 makes the check for 0 prove that refreshStatusList wrote the value.
        int error = -1;
        git_status_list *list = refreshStatusList(&scoped.ctx, &error);
        QCOMPARE(error, 0);
        // The returned list is the one held by the context, so it must not be freed here.
        QVERIFY(list && list == scoped.ctx.statusList);
        QCOMPARE(int(git_status_list_entrycount(list)), 1);
        const git_status_entry *entry = git_status_byindex(list, 0);
        QCOMPARE(entryPath(entry), porcelain.first().mid(3));
        // The row's expectation is first held against git and then against the program, so a
        // failure shows which of the two disagrees.
        QCOMPARE(categoryOfPorcelainLine(porcelain.first()), expected);
        QCOMPARE(statusCategory(entry->status), expected);
    }

    // Files that git was told to take as unchanged are compared all the same: the list is git's
    // once the flags are gone, and the verification writes nothing (the flags stay).
    void filesHiddenByIndexFlagsAreListed_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("inParallel");
        // Two flags, three changes and two thread modes give twelve rows. "flag + 2" skips the
        // leading dashes in the row's name, as in "assume-unchanged, changed, in parallel".
        for (const char *flag : {"--assume-unchanged", "--skip-worktree"}) {
            for (const char *change : {"changed", "deleted", "unchanged"}) {
                for (const bool inParallel : {false, true}) {
                    QTest::addRow("%s, %s, %s", flag + 2, change, inParallel ? "in parallel" : "in one thread")
                        << QString::fromLatin1(flag) << QString::fromLatin1(change) << inParallel;
                }
            }
        }
    }
    void filesHiddenByIndexFlagsAreListed()
    {
        QFETCH(QString, flag);
        QFETCH(QString, change);
        QFETCH(bool, inParallel);
        ContainerFixture container;
        // The folder is the remainder by 4, so f5 lies in dir1, f6 in dir2 and f7 in dir3. The
        // paths written out below depend on this.
        for (int i = 0; i < 30; ++i)
            container.writeFile(QStringLiteral("dir%1/f%2.txt").arg(i % 4).arg(i), "x\n");
        container.writeFile(QStringLiteral("a.txt"), "a\n");
        container.commitVersion(QStringLiteral("one"));
        container.git({QStringLiteral("status"), QStringLiteral("--porcelain")}); // fresh stat data
        const QStringList flagged = {QStringLiteral("a.txt"), QStringLiteral("dir1/f5.txt"), QStringLiteral("dir2/f6.txt")};
        container.git(QStringList{QStringLiteral("update-index"), flag} + flagged);
        // An ordinary change is present in every row, so the entries found behind the flags have
        // to be merged with one that git reports anyway.
        container.writeFile(QStringLiteral("dir3/f7.txt"), "changed without a flag\n");
        if (change == QLatin1String("changed")) {
            container.writeFile(QStringLiteral("a.txt"), "changed behind the flag\n");
            // Both contents are two bytes long, so the size cannot give the change away.
            // dir2/f6.txt stays flagged but untouched in this row and must not be listed; in the
            // "deleted" row the same holds for dir1/f5.txt.
            container.writeFile(QStringLiteral("dir1/f5.txt"), "y\n"); // same size
        } else if (change == QLatin1String("deleted")) {
            container.removePath(QStringLiteral("a.txt"));
            container.removePath(QStringLiteral("dir2/f6.txt"));
        }
        // The raw bytes cover the flags and the stored stat data, so even a mere refresh of the
        // index would be noticed.
        const QByteArray indexBefore = container.readFile(QStringLiteral(".git/index"));

        ScopedContext scoped;
        {
            CurrentDirectory cwd(container.path());
            QCOMPARE(openRepository(&scoped.ctx, "./"), 0);
        }
        QCOMPARE(addContainerIgnoreRules(scoped.ctx.repo), 0);
        ParallelStatusSettings settings;
        // The other rows keep the default settings. Here the minimum is lowered to zero so that
        // this small tree is not too small to be split among three threads.
        if (inParallel) {
            settings.threads = 3;
            settings.minimumEntries = 0;
        }
        int error = -1;
        git_status_list *list = refreshStatusList(&scoped.ctx, &error, settings);
        QCOMPARE(error, 0);
        QVERIFY(list);
        QStringList listed;
        for (size_t i = 0; i < git_status_list_entrycount(list); ++i) {
            const git_status_entry *entry = git_status_byindex(list, i);
            // Category number and path together make one string, in the same form as the expected
            // lines built from git's output.
            listed << QStringLiteral("%1 %2").arg(int(statusCategory(entry->status))).arg(entryPath(entry));
        }
        // The verification left the index file as it was.
        QCOMPARE(container.readFile(QStringLiteral(".git/index")), indexBefore);

        // git takes one of the two options per call.
        const QStringList tracked = container.git({QStringLiteral("ls-files")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Clearing the flags rewrites the index, so this has to wait until the list has been taken
        // and the index file compared. From here on git itself sees the changes and can serve as
        // the reference.
        container.git(QStringList{QStringLiteral("update-index"), QStringLiteral("--no-assume-unchanged")} + tracked);
        container.git(QStringList{QStringLiteral("update-index"), QStringLiteral("--no-skip-worktree")} + tracked);
        QStringList expected;
        for (const QString &line : container.porcelain())
            expected << QStringLiteral("%1 %2").arg(int(categoryOfPorcelainLine(line))).arg(line.mid(3));
        // Neither side is sorted, so the order has to match git's too. In the "deleted" rows that
        // is a.txt, dir2/f6.txt and dir3/f7.txt.
        QCOMPARE(listed, expected);
    }

    // The program's own files stay out of the status: its executable at the top, every
    // temporary folder and the user configuration at the top; a "config" deeper down is kit data.
    void containerIgnoreRulesKeepProgramFilesOut()
    {
        ContainerFixture container;
        container.writeFile(QStringLiteral("config/user.ini"), "user\n");
        container.writeFile(QStringLiteral(".vorbixmanager/data/work.bin"), "temp\n");
        container.writeFile(QStringLiteral("tools/.vorbixmanager/x"), "temp\n");
        container.writeFile(QStringLiteral("vorbixmanager"), "program\n");
        container.writeFile(QStringLiteral("vorbixmanager.exe"), "program\n");
        // From here on the names resemble the program's own, but they lie below kit and are not to
        // be ignored.
        container.writeFile(QStringLiteral("kit/config/settings.ini"), "kit data\n");
        container.writeFile(QStringLiteral("kit/vorbixmanager"), "kit data\n");

        ScopedContext scoped;
        {
            CurrentDirectory cwd(container.path());
            QCOMPARE(openRepository(&scoped.ctx, "./"), 0);
        }
        QCOMPARE(addContainerIgnoreRules(scoped.ctx.repo), 0);
        int error = -1;
        git_status_list *list = refreshStatusList(&scoped.ctx, &error);
        QVERIFY(list);
        QStringList paths;
        for (size_t i = 0; i < git_status_list_entrycount(list); ++i)
            paths << entryPath(git_status_byindex(list, i));
        // The untracked kit folder is reported as one entry. tools is absent because the temporary
        // folder is all it contains.
        QCOMPARE(paths, QStringList{QStringLiteral("kit/")});
    }

    // Nothing outside the given tree is touched: links inside are removed themselves, never
    // followed, and no permission of anything outside changes.
    void removalNeverFollowsLinks()
    {
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        writeOutside(outside.path() + QStringLiteral("/file.txt"), "outside file\n");
        writeOutside(outside.path() + QStringLiteral("/dir/inner.txt"), "outside inner\n");
        // A removal that followed the link and made its target writable would change this mode.
        // The snapshot records permissions, so it has to be taken after this line.
        QFile::setPermissions(outside.path() + QStringLiteral("/file.txt"), QFile::ReadOwner | QFile::ReadGroup);
        const QStringList outsideBefore = snapshot(outside.path());

        QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vm-remove-XXXXXX"));
        const QString tree = work.path() + QStringLiteral("/tree");
        writeOutside(tree + QStringLiteral("/plain.txt"), "plain\n");
        writeOutside(tree + QStringLiteral("/nested/deeper/readonly.txt"), "read only\n");
        // A read-only file deep in the tree must not stop the removal.
        QFile::setPermissions(tree + QStringLiteral("/nested/deeper/readonly.txt"), QFile::ReadOwner);
        QVERIFY(QFile::link(outside.path() + QStringLiteral("/dir"), tree + QStringLiteral("/link-to-dir")));
        QVERIFY(QFile::link(outside.path() + QStringLiteral("/file.txt"), tree + QStringLiteral("/nested/link-to-file")));
        // An existence check that follows links reports this one as missing, yet it has to be
        // removed or its folder would not be empty.
        QVERIFY(QFile::link(outside.path() + QStringLiteral("/missing"), tree + QStringLiteral("/dangling")));
        // The tree's own top given as a link: the link goes, its target stays.
        const QString topLink = work.path() + QStringLiteral("/top-link");
        QVERIFY(QFile::link(outside.path() + QStringLiteral("/dir"), topLink));

        QString failed;
        QVERIFY(removeDirRecursive(tree, &failed));
        QCOMPARE(failed, QString());
        QVERIFY(!QFileInfo::exists(tree));
        QVERIFY(removeDirRecursive(topLink, &failed));
        // exists() would look at the link's target; isSymLink() asks about the link itself.
        QVERIFY(!QFileInfo(topLink).isSymLink());
        QCOMPARE(snapshot(outside.path()), outsideBefore);
    }

    // Below a working directory every component is reached without passing a link: a link on
    // the way is named and nothing behind it removed or made; a link at the end goes itself or
    // is named, as asked.
    void containerPathsNeverPassALink_data()
    {
        QTest::addColumn<QString>("operation"); // "remove", "remove, refuse link", "make"
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("link");      // made a link to the outside folder first; empty: none
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("named");     // the outcome's path, relative; empty: none

        // The statuses travel as plain int, so the column needs no meta type of its own; the test
        // casts the outcome in the same way.
        const int done = ContainerPaths::Outcome::Done;
        const int link = ContainerPaths::Outcome::Link;
        QTest::newRow("remove behind a link") << "remove" << "a/b/c" << "a" << link << "a";
        QTest::newRow("remove behind an inner link") << "remove" << "a/b/c" << "a/b" << link << "a/b";
        QTest::newRow("remove the link itself") << "remove" << "a/b/c" << "a/b/c" << done << "";
        QTest::newRow("refuse the link itself") << "remove, refuse link" << "a/b/c" << "a/b/c" << link << "a/b/c";
        QTest::newRow("remove a tree with a link inside") << "remove" << "a" << "a/b/c" << done << "";
        // Removing something that is already absent counts as done.
        QTest::newRow("remove what is not there") << "remove" << "a/none" << "" << done << "";
        QTest::newRow("make behind a link") << "make" << "a/b/new" << "a" << link << "a";
        // The link leads to a directory, but that does not count as the directory having been
        // made.
        QTest::newRow("make onto a link") << "make" << "a/b/c" << "a/b/c" << link << "a/b/c";
        QTest::newRow("make below plain folders") << "make" << "a/b/new/deeper" << "" << done << "";
        // A ".." component is rejected as Failed, with the full path named, even though a/../x
        // would still end up inside the working directory.
        QTest::newRow("parent path refused") << "remove" << "a/../x" << "" << int(ContainerPaths::Outcome::Failed)
                                             << "a/../x";
    }
    void containerPathsNeverPassALink()
    {
        QFETCH(QString, operation);
        QFETCH(QString, relative);
        QFETCH(QString, link);
        QFETCH(int, status);
        QFETCH(QString, named);

        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        // The outside folder mirrors the inner one at two depths. With "a" as the link, a/b/c
        // would lead to its b/c; with "a/b" as the link, to its c. Following a link would thus hit
        // real files, and the snapshot would show it.
        writeOutside(outside.path() + QStringLiteral("/c/file.txt"), "outside\n");
        writeOutside(outside.path() + QStringLiteral("/b/c/file.txt"), "outside\n");
        const QStringList outsideBefore = snapshot(outside.path());
        QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vm-paths-XXXXXX"));
        writeOutside(work.path() + QStringLiteral("/a/b/c/file.txt"), "inside\n");
        if (!link.isEmpty()) {
            // The real folder has to make room first, because QFile::link does not replace an
            // existing entry.
            QVERIFY(QDir(work.path() + QLatin1Char('/') + link).removeRecursively());
            QVERIFY(QFile::link(outside.path(), work.path() + QLatin1Char('/') + link));
        }
        // The trailing slash is needed: the expected path is this prefix directly followed by the
        // relative one, such as "a/b".
        const QByteArray workdir = QFile::encodeName(work.path()) + '/';
        const QByteArray path = QFile::encodeName(relative);
        ContainerPaths::Outcome outcome;
        if (operation == QLatin1String("make"))
            outcome = ContainerPaths::makeDirectoriesBelow(workdir, path);
        else
            outcome = ContainerPaths::removeBelow(workdir, path,
                                                  operation == QLatin1String("remove")
                                                      ? ContainerPaths::LinkAtEnd::Remove
                                                      : ContainerPaths::LinkAtEnd::Refuse);
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(outcome.path, named.isEmpty() ? QByteArray() : workdir + QFile::encodeName(named));
        QCOMPARE(snapshot(outside.path()), outsideBefore);
        // exists() is false for a dangling link, so isSymLink() is checked too, to prove that
        // nothing is left under the name. After "make" it ensures that the directory is a real
        // one.
        if (status == ContainerPaths::Outcome::Done) {
            const QFileInfo result(work.path() + QLatin1Char('/') + relative);
            if (operation == QLatin1String("make"))
                QVERIFY(result.isDir() && !result.isSymLink());
            else
                QVERIFY(!result.exists() && !result.isSymLink());
        } else if (!link.isEmpty()) {
            // When an operation stops at a link, the link itself must still be there.
            QVERIFY(QFileInfo(work.path() + QLatin1Char('/') + link).isSymLink());
        }
    }

    void removalOfMissingDirectorySucceeds()
    {
        QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vm-remove-XXXXXX"));
        // The marker text shows that a successful call leaves the caller's string alone.
        QString failed = QStringLiteral("kept");
        QVERIFY(removeDirRecursive(work.path() + QStringLiteral("/not-there"), &failed));
        QCOMPARE(failed, QStringLiteral("kept"));
    }

    void readHeadInfoMatchesGit()
    {
        ContainerFixture container;
        container.writeFile(QStringLiteral("a.txt"), "a\n");
        container.commitVersion(QStringLiteral("v1"), QStringLiteral("Version one\n\nDetails"));
        ScopedContext scoped;
        {
            CurrentDirectory cwd(container.path());
            QCOMPARE(openRepository(&scoped.ctx, "./"), 0);
        }
        git_oid tree;
        QString message;
        PatchUtils::readHeadInfo(&scoped.ctx, &tree, &message);
        QCOMPARE(PatchUtils::oidToString(&tree), container.headTree());
        // Git ends a commit message with a newline, which trimmed() removes; the blank line
        // between subject and body must survive.
        QCOMPARE(message.trimmed(), QStringLiteral("Version one\n\nDetails"));

        // A repository whose HEAD has no commit yet still opens without error.
        ContainerFixture unborn(false);
        ScopedContext empty;
        {
            CurrentDirectory cwd(unborn.path());
            QCOMPARE(openRepository(&empty.ctx, "./"), 0);
        }
        // tree still holds the first repository's id, so a zero id afterwards proves that it is
        // overwritten when there is no commit.
        PatchUtils::readHeadInfo(&empty.ctx, &tree, &message);
        QVERIFY(git_oid_is_zero(&tree));
        QVERIFY(!message.isEmpty());
    }
};

// The .moc include that follows is required because a class with Q_OBJECT is defined in this
// source file and not in a header.
VM_TEST_GUILESS_MAIN(TestRepositoryContext)
#include "tst_repositorycontext.moc"
