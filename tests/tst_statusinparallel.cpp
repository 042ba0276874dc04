// The status examined by several threads must be exactly libgit2's status over everything:
// every case compares the two lists entry by entry on a container whose working directory is
// cut into many small groups (tiny group weights, three threads).
#include "ContainerFixture.h"
#include "GitHolders.h"
#include "OrdinaryUser.h"
#include "RepositoryContext.h"
#include "StatusInParallel.h"
#include "TestEnvironment.h"
#include "TestShard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <functional>

namespace {

// Every entry as one line: status bits, then both deltas (status, old and new path, modes,
// similarity), so that any difference in what libgit2 reports shows.
QStringList describe(git_status_list *list)
{
    // The entries keep libgit2's order, so two descriptions are equal when the same entries come
    // in the same order. A merge that put the right entries in the wrong places would fail the
    // comparison as well.
    QStringList lines;
    const size_t count = git_status_list_entrycount(list);
    for (size_t i = 0; i < count; ++i) {
        // The entry belongs to the list and must not be freed here. The list has to outlive this
        // loop, while the strings built from it stand on their own.
        const git_status_entry *entry = git_status_byindex(list, i);
        QString line = QString::number(entry->status, 16);
        // The order of the two deltas is fixed, staged side first, and a missing one leaves " | -"
        // in its place. A change in the index can therefore not be mistaken for the same change in
        // the working directory.
        for (const git_diff_delta *delta : {entry->head_to_index, entry->index_to_workdir}) {
            if (!delta) {
                line += QStringLiteral(" | -");
                continue;
            }
            // An untracked file kit/m1/p1/new.txt becomes "80 | - | 7 kit/m1/p1/new.txt ->
            // kit/m1/p1/new.txt 0/100644 0": status 80 in hexadecimal, nothing staged, delta
            // status 7 (untracked), then the modes in octal and the similarity.
            line += QStringLiteral(" | %1 %2 -> %3 %4/%5 %6")
                        .arg(delta->status)
                        .arg(QString::fromUtf8(delta->old_file.path), QString::fromUtf8(delta->new_file.path))
                        .arg(delta->old_file.mode, 0, 8)
                        .arg(delta->new_file.mode, 0, 8)
                        .arg(delta->similarity);
        }
        lines << line;
    }
    return lines;
}

// The plain status and the threads' status must be taken with the same options, or their lists
// could differ for reasons that have nothing to do with threads. The path list stays empty, so the
// status covers the whole container.
git_status_options verificationOptions()
{
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    // Untracked folders are not recursed into, so a new folder is one entry ending in "/", however
    // many files it holds. Ignored and unmodified entries are not asked for. Renames are looked
    // for between HEAD and the index; a move made on disk alone stays a deletion plus an untracked
    // entry.
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX
        | GIT_STATUS_OPT_SORT_CASE_SENSITIVELY;
    return options;
}

} // namespace

using Change = std::function<void(ContainerFixture &)>;
// Qt Test keeps the values of a data row by their meta type, so a function can be a column only
// once its type is declared to Qt.
Q_DECLARE_METATYPE(Change)

class TestStatusInParallel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each data row and not once per function, so rows of one table
    // can be treated differently.
    void init() { SKIP_ROWS_OF_OTHER_SHARDS(); }

    // Runs once, before the first test. The tests take copies of m_base and leave it alone, so the
    // names and contents written here are what each of them starts from. Several cases rely on the
    // exact contents: kit/m2/p0/f1.txt holds "content 201", for instance.
    void initTestCase()
    {
        // One version with nested folders, names that sort between a folder and its contents
        // ("lib/python3" next to "lib/python3.11" and "lib/python3-config"), files directly in
        // folders that are split, and a top-level file.
        for (int m = 0; m < 3; ++m)
            for (int p = 0; p < 3; ++p)
                for (int f = 0; f < 4; ++f)
                    m_base.writeFile(QStringLiteral("kit/m%1/p%2/f%3.txt").arg(m).arg(p).arg(f),
                                     QByteArray("content ") + QByteArray::number(m * 100 + p * 10 + f) + '\n');
        // "-" and "." sort before "/", so by full path the order is lib/python3-config,
        // lib/python3.11/a.py, lib/python3.so and then lib/python3/a.py. The bare name lib/python3
        // would come before them all, far from the folder's own contents. The names starting with
        // "a" repeat this at the top level.
        for (const char *name : {"lib/python3/a.py", "lib/python3/b.py", "lib/python3/c/d.py", "lib/python3.11/a.py",
                                 "lib/python3.11/b.py", "lib/python3-config", "lib/python3.so", "kit/top.txt",
                                 "kit/m0.txt", "a/x", "a/y", "a.b/x", "a-c", "README", "deep/one/1", "deep/one/2",
                                 "deep/one/3", "deep/one/4", "deep/one/5", "deep/one/6", "deep/one/7", "deep/one/8",
                                 "deep/two/1", "deep/two/2", "deep/two/3", "deep/two/4", "deep/two/5", "deep/two/6",
                                 "deep/two/7", "deep/two/8"})
            m_base.writeFile(QString::fromLatin1(name), QByteArray(name) + '\n');
        m_base.writeFile(QStringLiteral("kit/tool.sh"), "#!/bin/sh\n", true);
        // Any name ending in .log is ignored in all the copies, which the cases with build outputs
        // and skip.log depend on.
        m_base.writeFile(QStringLiteral(".gitignore"), "*.log\n");
        // Read as a pattern, x[1] matches a folder named x1 and not this one, so a status limited
        // to that text would miss what lies here.
        m_base.writeFile(QStringLiteral("odd/x[1]/a.txt"), "a folder named like a pattern\n");
        m_base.commitVersion(QStringLiteral("v1"));
        m_base.commitVersion(QStringLiteral("v2")); // HEAD has a parent tree equal to it: renames only from the index
    }

    // Each row holds a function that changes a fresh copy of the base. A false in the second
    // column does not demand that the status of everything answered; it leaves that open, and the
    // two lists must still be equal.
    void sameListAsOneStatus_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("parallel"); // whether the threads' list must be the one given

        // Nothing differs, so both lists are empty. The row shows that the threads' result is
        // accepted even when there is nothing to report.
        QTest::newRow("clean") << Change([](ContainerFixture &) {}) << true;
        QTest::newRow("changed, same size and deleted files") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/m1/p2/f3.txt"), "another content of other size\n");
            // The base has "content 201" here, also 12 bytes with its line break, so the size
            // cannot give the change away.
            c.writeFile(QStringLiteral("kit/m2/p0/f1.txt"), "content X01\n"); // same size as before
            c.removePath(QStringLiteral("kit/m0/p1/f0.txt"));
            c.removePath(QStringLiteral("lib/python3.11"));
        }) << true;
        QTest::newRow("untracked at every depth") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("new-top.txt"), "n\n");
            c.writeFile(QStringLiteral("kit/new-in-split-folder.txt"), "n\n");
            c.writeFile(QStringLiteral("kit/m1/p1/new.txt"), "n\n");
            // This file and the next one lie in the same new folder, so they must appear as the
            // single entry kit/m2/fresh/ and not as two.
            c.writeFile(QStringLiteral("kit/m2/fresh/deeper/one.txt"), "n\n");
            c.writeFile(QStringLiteral("kit/m2/fresh/two.txt"), "n\n");
            c.writeFile(QStringLiteral("kit/untracked/u.txt"), "n\n");
            c.writeFile(QStringLiteral("lib/python3/c/e.py"), "n\n");
            c.writeFile(QStringLiteral("deep/zz.txt"), "n\n"); // alone in its group: no tracked neighbour
        }) << true;
        // Changes fall inside lib/python3 and lib/python3.11 while new names appear between them.
        // By full path a.b/x and a.c come before a/z, so results put together folder by folder
        // would end up in the wrong order.
        QTest::newRow("names between a folder and its contents") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("lib/python3/a.py"), "changed\n");
            c.writeFile(QStringLiteral("lib/python3/c/d.py"), "changed too\n");
            c.writeFile(QStringLiteral("lib/python3.12/new.py"), "n\n");
            c.writeFile(QStringLiteral("lib/python3.11/b.py"), "changed as well\n");
            c.writeFile(QStringLiteral("lib/python3-dbg"), "n\n");
            c.writeFile(QStringLiteral("a.c"), "n\n");
            c.writeFile(QStringLiteral("a/z"), "n\n");
            c.writeFile(QStringLiteral("a.b/x"), "changed\n");
        }) << true;
        // Whether a new folder is listed depends on what it holds: kit/logs has nothing but an
        // ignored file, kit/m1/mixed has an ignored and a visible one, and kit/m2/empty has no
        // file at all. The status must look inside even though it reports a folder as one entry.
        QTest::newRow("ignored and empty folders") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/m0/build.log"), "ignored\n");
            c.writeFile(QStringLiteral("kit/logs/only.log"), "ignored\n");
            c.writeFile(QStringLiteral("config/user.ini"), "ignored by the container's rules\n");
            c.writeFile(QStringLiteral("kit/m1/mixed/keep.log"), "ignored\n");
            c.writeFile(QStringLiteral("kit/m1/mixed/shown.txt"), "n\n");
            // Created directly, since a folder made by writing a file into it would not be empty.
            QDir().mkpath(c.filePath(QStringLiteral("kit/m2/empty/inner")));
        }) << true;
        QTest::newRow("type changes") << Change([](ContainerFixture &c) {
            // The file has to go first, because a folder of the same name cannot be created while
            // it is there. The same holds for the two replacements below.
            c.removePath(QStringLiteral("kit/m0/p0/f0.txt"));
            c.writeFile(QStringLiteral("kit/m0/p0/f0.txt/inside.txt"), "file became a folder\n");
            c.removePath(QStringLiteral("kit/m2/p2"));
            // No other name lies between kit/m2/p2 and its former contents, so this replacement
            // still lets the threads' list be used, unlike the one of lib/python3 in the next row.
            c.writeFile(QStringLiteral("kit/m2/p2"), "folder became a file\n");
            c.removePath(QStringLiteral("kit/m1/p0/f1.txt"));
            // The target is relative to the folder of the link, so it leads to kit/m1/p1/f1.txt,
            // which exists. The status must report the link itself and not the file behind it.
            c.makeLink(QStringLiteral("kit/m1/p0/f1.txt"), QStringLiteral("../p1/f1.txt"));
            // The content stays as it was; the row changes nothing but the permissions of this
            // file.
            QFile::setPermissions(c.filePath(QStringLiteral("kit/tool.sh")), QFile::ReadOwner | QFile::WriteOwner);
        }) << true;
        // The new file lib/python3 sorts before lib/python3-config, while the three tracked files
        // lost with the folder sort after lib/python3.so. What became of one folder thus lies on
        // both sides of its neighbours, and the row does not insist on the threads' list.
        QTest::newRow("folder replaced by a file between a folder and its neighbours") << Change([](ContainerFixture &c) {
            c.removePath(QStringLiteral("lib/python3"));
            c.writeFile(QStringLiteral("lib/python3"), "now a file\n");
            c.writeFile(QStringLiteral("lib/python3.11/a.py"), "changed\n");
        }) << false;
        QTest::newRow("staged changes and renames") << Change([](ContainerFixture &c) {
            // The rename leads from one folder to another, so it can be found only where the
            // deletion under kit/m0 and the addition under kit/m2 are seen together.
            c.git({QStringLiteral("mv"), QStringLiteral("kit/m0/p2/f1.txt"), QStringLiteral("kit/m2/moved.txt")});
            // With --cached the file stays on disk, so it is gone from the index and untracked at
            // the same time.
            c.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral("kit/m1/p1/f2.txt")});
            c.writeFile(QStringLiteral("kit/m0/added.txt"), "staged\n");
            c.git({QStringLiteral("add"), QStringLiteral("kit/m0/added.txt")});
            // Changing the file again after staging it gives one entry with both deltas: added in
            // the index and modified in the working directory.
            c.writeFile(QStringLiteral("kit/m0/added.txt"), "staged, then changed\n");
            // Four files leave the index and stay on disk. No tracked file is left below
            // kit/m2/p1, so the folder as a whole is untracked next to four staged deletions.
            c.git({QStringLiteral("rm"), QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral("kit/m2/p1")});
        }) << true;
        // Names that libgit2 could read as patterns when they stand in a path list: wildcards,
        // a backslash, a line break, a trailing space, a leading "#" or "!".
        QTest::newRow("untracked folders named like patterns") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/m1/u[1]/f"), "n\n");
            c.writeFile(QStringLiteral("kit/m2/p0/u*x/f"), "n\n");
            c.writeFile(QStringLiteral("deep/one/u?/f"), "n\n");
            c.writeFile(QStringLiteral("lib/python3/c/u[2]/deeper/f"), "n\n");
            // The doubled backslash is C++ escaping; the folder's name holds one backslash
            // followed by a space.
            c.writeFile(QStringLiteral("kit/m0/back\\ slash/f"), "n\n");
            c.writeFile(QStringLiteral("kit/m0/p2/line\nbreak/f"), "n\n");
        }) << true;
        QTest::newRow("new folders below a tracked folder named like a pattern") << Change([](ContainerFixture &c) {
            // The folder above is tracked since the base version, so the new entry is
            // odd/x[1]/new/ and its path contains the pattern characters in the middle.
            c.writeFile(QStringLiteral("odd/x[1]/new/f"), "n\n");
            // The same situation with a folder that the index knows and HEAD does not.
            c.writeFile(QStringLiteral("kit/m1/x[1]/a.txt"), "staged\n");
            c.git({QStringLiteral("add"), QStringLiteral("kit/m1/x[1]/a.txt")});
            c.writeFile(QStringLiteral("kit/m1/x[1]/new/f"), "n\n");
        }) << true;
        QTest::newRow("names ending in a space") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/trail /f"), "n\n");
            c.writeFile(QStringLiteral("kit/m0/p1/trail /f"), "n\n");
            // Here the space stands inside the name, for comparison with the file below, whose
            // name really ends in one.
            c.writeFile(QStringLiteral("kit/m2/trail .txt"), "n\n");
            c.writeFile(QStringLiteral("kit/m0/end.txt "), "n\n");
        }) << true;
        QTest::newRow("names starting with # or !") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/#dir/f"), "n\n");
            c.writeFile(QStringLiteral("kit/m1/#top.txt"), "n\n");
            // Read as a pattern, "!x" would exclude x, and the folder kit/m1/x written below would
            // disappear from the list.
            c.writeFile(QStringLiteral("kit/m1/!x"), "n\n");
            c.writeFile(QStringLiteral("kit/m1/x/f"), "n\n");
        }) << true;
        // The same at the top, where the status of everything answers.
        QTest::newRow("top: untracked folders named like patterns") << Change([](ContainerFixture &c) {
            // Such names are given to libgit2 through the folder above them, and at the top there
            // is none. The row "pattern name at the top" further down checks the same rule on the
            // path list itself.
            c.writeFile(QStringLiteral("u[1]/f"), "n\n");
            c.writeFile(QStringLiteral("u*x/f"), "n\n");
            c.writeFile(QStringLiteral("u?/f"), "n\n");
        }) << false;
        QTest::newRow("top: new folder below a tracked folder named like a pattern") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("x[1]/a.txt"), "staged\n");
            c.git({QStringLiteral("add"), QStringLiteral("x[1]/a.txt")});
            c.writeFile(QStringLiteral("x[1]/new/f"), "n\n");
        }) << false;
        QTest::newRow("top: names ending in a space") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("trail /f"), "n\n");
            c.writeFile(QStringLiteral("trail .txt"), "n\n");
            c.writeFile(QStringLiteral("end.txt "), "n\n");
        }) << false;
        QTest::newRow("top: names starting with #") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("#top.txt"), "n\n");
            c.writeFile(QStringLiteral("#dir/f"), "n\n");
        }) << false;
        QTest::newRow("top: folder x next to a name !x") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("!x"), "n\n");
            c.writeFile(QStringLiteral("x/f"), "n\n");
        }) << false;
        QTest::newRow("tracked folders replaced by links to folders") << Change([](ContainerFixture &c) {
            c.removePath(QStringLiteral("kit/m1"));
            // The link leads to kit/m2, so kit/m1/p0/f0.txt can still be opened through it. The
            // status must not follow the link: the tracked files below kit/m1 count as deleted and
            // the link as a new entry.
            c.makeLink(QStringLiteral("kit/m1"), QStringLiteral("m2"));
            c.removePath(QStringLiteral("deep/two"));
            c.makeLink(QStringLiteral("deep/two"), QStringLiteral("../lib"));
        }) << true;
        // Next to "kit/m0.txt", which sorts between the folder and its contents.
        QTest::newRow("tracked folder replaced by a link next to a name between") << Change([](ContainerFixture &c) {
            c.removePath(QStringLiteral("kit/m0"));
            c.makeLink(QStringLiteral("kit/m0"), QStringLiteral("m1"));
        }) << false;
        QTest::newRow("everything at once") << Change([](ContainerFixture &c) {
            c.writeFile(QStringLiteral("kit/m1/p2/f3.txt"), "other\n");
            c.removePath(QStringLiteral("kit/m2/p0"));
            // kit/m2/p0.new/ sorts before kit/m2/p0/f0.txt, so the new folder stands in front of
            // the deletions from the folder whose name it extends.
            c.writeFile(QStringLiteral("kit/m2/p0.new/x"), "n\n");
            c.writeFile(QStringLiteral("lib/python3.11/c.py"), "n\n");
            c.writeFile(QStringLiteral("README"), "changed\n");
            c.git({QStringLiteral("mv"), QStringLiteral("a/x"), QStringLiteral("a.b/moved")});
        }) << true;
    }

    void sameListAsOneStatus()
    {
        QFETCH(Change, change);
        QFETCH(bool, parallel);
        // Each row works on its own copy, so no change carries over to the next row.
        ContainerFixture container(ContainerFixture::CopyOf{m_base});
        change(container);
        compareWithOneStatus(container, parallel);
    }

    // Random mixtures of the changes above on names that sort around each other (and, from seed
    // 41 on, names that libgit2 could read as patterns).
    void sameListAfterRandomChanges_data()
    {
        QTest::addColumn<int>("seed");
        // Seeds 1 to 40 use plain names, and 41 to 80 add the odd ones. A failing row names its
        // seed, which is all that is needed to repeat it.
        for (int seed = 1; seed <= 80; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void sameListAfterRandomChanges()
    {
        QFETCH(int, seed);
        ContainerFixture container(ContainerFixture::CopyOf{m_base});
        // The standard fixes the sequence of mt19937, and the choices below use a plain remainder
        // instead of a library distribution, whose results may differ between implementations.
        // Adding, removing or reordering a draw gives the seeds different scenarios.
        std::mt19937 random(static_cast<unsigned>(seed));
        // The empty string at the end stands for the top level.
        const QStringList folders = {QStringLiteral("kit/m0/p1"), QStringLiteral("kit/m1"), QStringLiteral("kit"),
                                     QStringLiteral("lib/python3"), QStringLiteral("lib/python3.11"),
                                     QStringLiteral("lib"), QStringLiteral("a"), QStringLiteral("deep/one"),
                                     QStringLiteral("deep"), QStringLiteral("")};
        // Some of these exist already in certain folders, such as p1 in kit/m1 or python3 in lib;
        // others sort around them, as x-z and x.y do before the contents of a folder x. Which role
        // a name plays depends on the folder drawn with it.
        const QStringList names = {QStringLiteral("f1.txt"), QStringLiteral("x"), QStringLiteral("x.y"),
                                   QStringLiteral("x-z"), QStringLiteral("p1"), QStringLiteral("p1.d"),
                                   QStringLiteral("python3"), QStringLiteral("python3.12"), QStringLiteral("1"),
                                   QStringLiteral("one.old"), QStringLiteral("new")};
        // Names libgit2 could read as patterns; at the top they would make the status of
        // everything answer, so there they stand one folder lower.
        const QStringList oddNames = {QStringLiteral("u[1]"), QStringLiteral("a*b"), QStringLiteral("q?"),
                                      QStringLiteral("trail "), QStringLiteral("#h"), QStringLiteral("!x"),
                                      QStringLiteral("back\\ slash")};
        const auto pick = [&](const QStringList &list) { return list.at(int(random() % unsigned(list.size()))); };
        const auto join = [](const QString &folder, const QString &name) {
            return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
        };
        // Seeds above 40 use them too. A found path below such a name is named by the folder
        // above it, which may sort next to names between it and its contents: then the status
        // of everything answers.
        const bool withOddNames = seed > 40;
        // One draw covers both lists. With 11 plain and 7 odd names it gives 0 to 17: 4 is the
        // plain name p1, and 13 is the odd name at index 2, "q?", which at the top level becomes
        // "kit/q?".
        const auto pickName = [&](const QString &folder) {
            const unsigned which = random() % unsigned(names.size() + (withOddNames ? oddNames.size() : 0));
            if (which < unsigned(names.size()))
                return names.at(int(which));
            const QString odd = oddNames.at(int(which) - names.size());
            return folder.isEmpty() ? QStringLiteral("kit/") + odd : odd;
        };
        // Taken once before the changes, so a later step may draw a file that is already deleted,
        // turned into a folder or out of the index. The checks in the cases below are there for
        // that.
        const QStringList tracked = container.git({QStringLiteral("ls-files")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int step = 0; step < 12; ++step) {
            // These values are drawn in every step, also for cases that do not use them.
            const QString file = tracked.at(int(random() % unsigned(tracked.size())));
            const QString folder = pick(folders);
            const QString fresh = join(folder, pickName(folder));
            switch (random() % 9) {
            case 0:
                // Case 4 may have turned the file into a folder in an earlier step, and a folder
                // cannot be written as a file. A deleted file is simply written again.
                if (!QFileInfo(container.filePath(file)).isDir())
                    container.writeFile(file, "changed " + QByteArray::number(step) + '\n');
                break;
            case 1:
                container.removePath(file);
                break;
            case 2:
                // The drawn name may belong to a tracked file or folder, which this case must
                // leave alone.
                if (!QFileInfo::exists(container.filePath(fresh)))
                    container.writeFile(fresh, "untracked\n");
                break;
            case 3:
                if (!QFileInfo::exists(container.filePath(fresh)))
                    container.writeFile(join(fresh, pickName(fresh)), "untracked below\n");
                break;
            case 4:
                container.removePath(file);
                container.writeFile(join(file, QStringLiteral("inside")), "file became a folder\n");
                break;
            case 5:
                if (QFileInfo(container.filePath(file)).isFile())
                    QFile::setPermissions(container.filePath(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                break;
            case 6:
                // Without --ignore-unmatch git would fail on a file that an earlier step took out
                // of the index.
                container.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"),
                               QStringLiteral("--ignore-unmatch"), file});
                break;
            case 7:
                // An existing folder as target would make git move the file into it, and git does
                // not create a missing parent folder. With -k it skips a move it cannot make, such
                // as that of a file no longer in the index.
                if (QFileInfo(container.filePath(file)).isFile() && !QFileInfo::exists(container.filePath(fresh))
                    && QFileInfo(container.filePath(fresh)).dir().exists())
                    container.git({QStringLiteral("mv"), QStringLiteral("-k"), file, fresh});
                break;
            case 8:
                container.writeFile(join(pick(folders), QStringLiteral("skip.log")), "ignored\n");
                break;
            }
        }
        compareWithOneStatus(container, !withOddNames);
    }

    // The threads examine a working directory whose untracked and ignored entries make it large,
    // however few files the index holds; a small one takes the plain status. Either way the list
    // is the plain status's.
    void sizeOfTheWorkingDirectoryChoosesTheThreads_data()
    {
        QTest::addColumn<int>("outputsPerFile"); // ignored and untracked files next to each tracked one
        QTest::addColumn<bool>("threaded");
        QTest::newRow("tracked files only") << 0 << false;
        // Two names for each tracked file stay below the limit of four that the test sets, so the
        // plain status is expected.
        QTest::newRow("one build output next to each file") << 1 << false;
        // Thirteen names for each tracked file are well above the limit, although the index is as
        // small as in the other rows.
        QTest::newRow("many build outputs next to each file") << 12 << true;
    }

    void sizeOfTheWorkingDirectoryChoosesTheThreads()
    {
        QFETCH(int, outputsPerFile);
        QFETCH(bool, threaded);
        ContainerFixture container(ContainerFixture::CopyOf{m_base});
        const QStringList tracked = container.git({QStringLiteral("ls-files")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Every third output is named .new and is untracked; the others are named .log and are
        // ignored. Of twelve, those numbered 0, 3, 6 and 9 are untracked and eight are ignored, so
        // the threads are chosen by names that mostly never reach the list.
        for (const QString &file : tracked)
            for (int i = 0; i < outputsPerFile; ++i)
                container.writeFile(file + QStringLiteral(".%1.%2").arg(i).arg(i % 3 == 0 ? QStringLiteral("new") : QStringLiteral("log")),
                                    "build output\n");

        RepositoryContext ctx;
        QCOMPARE(openRepository(&ctx, QFile::encodeName(container.path()).constData()), 0);
        QCOMPARE(addContainerIgnoreRules(ctx.repo), 0);
        const git_status_options options = verificationOptions();
        git_status_list *plain = nullptr;
        QCOMPARE(git_status_list_new(&plain, ctx.repo, &options), 0);
        // The holder takes the list at once, because a failing QCOMPARE returns from the function
        // and would otherwise leak it.
        GitStatusListPtr plainHolder(plain);
        ParallelStatusSettings settings;
        settings.threads = 3;
        settings.minimumEntries = size_t(tracked.size()) * 4; // above the index, below 13 names a file
        git_status_list *list = nullptr;
        // Starts as the opposite of what is expected, so a call that never sets it fails in each
        // row.
        bool examinedInParallel = !threaded;
        QCOMPARE(statusListInParallel(
                     &list, ctx.repo, options, [&](git_repository **copy) { return openRepositoryCopy(ctx.repo, copy); },
                     settings, &examinedInParallel),
                 0);
        GitStatusListPtr listHolder(list);
        QCOMPARE(examinedInParallel, threaded);
        QCOMPARE(describe(list), describe(plain));
        closeRepository(&ctx);
    }

    // The threads' repository objects read what the container's own object reads: its local
    // configuration only (not the user's) and the container's ignore rules.
    void copiesAreConfiguredAsTheContainer()
    {
        ContainerFixture container(ContainerFixture::CopyOf{m_base});
        QFile excludes(TestEnvironment::home() + QStringLiteral("/excludes"));
        QVERIFY(excludes.open(QIODevice::WriteOnly));
        excludes.write("*.txt\n");
        excludes.close();
        // The user's excludes would hide new.txt below. This setting lies in the user's
        // configuration and not in the container's copy, so the test takes it back at the end.
        container.git({QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("core.excludesFile"),
                       excludes.fileName()});
        // Written to the container's own configuration. A copy that ignored it would report the
        // changed permissions of kit/tool.sh.
        container.git({QStringLiteral("config"), QStringLiteral("core.fileMode"), QStringLiteral("false")});
        container.writeFile(QStringLiteral("kit/m1/p1/new.txt"), "shown: the user's excludes do not count\n");
        container.writeFile(QStringLiteral("config/user.ini"), "hidden by the container's rules\n");
        QFile::setPermissions(container.filePath(QStringLiteral("kit/tool.sh")), QFile::ReadOwner | QFile::WriteOwner);

        RepositoryContext ctx;
        QCOMPARE(openRepository(&ctx, QFile::encodeName(container.path()).constData()), 0);
        QCOMPARE(addContainerIgnoreRules(ctx.repo), 0);
        const git_status_options options = verificationOptions();
        ParallelStatusSettings settings;
        settings.threads = 4;
        // With no lower limit, even this small working directory goes to the threads.
        settings.minimumEntries = 0;
        git_status_list *threaded = nullptr;
        bool examinedInParallel = false;
        QCOMPARE(statusListInParallel(
                     &threaded, ctx.repo, options,
                     [&](git_repository **copy) { return openRepositoryCopy(ctx.repo, copy); }, settings,
                     &examinedInParallel),
                 0);
        GitStatusListPtr threadedHolder(threaded);
        QVERIFY(examinedInParallel);
        // One line proves three things: new.txt is there, so the user's excludes were not read;
        // kit/tool.sh is absent, so core.fileMode was; and config/user.ini is absent, so the
        // container's ignore rules apply in the copies.
        QCOMPARE(describe(threaded), QStringList{QStringLiteral("80 | - | 7 kit/m1/p1/new.txt -> kit/m1/p1/new.txt 0/100644 0")});
        container.git({QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("--unset"),
                       QStringLiteral("core.excludesFile")});
        closeRepository(&ctx);
    }

    // A tracked file that cannot be read fails libgit2's status; the threads' run fails in the
    // same way, so that the verification's own handling of such files applies.
    void unreadableFileFailsAsTheStatusDoes()
    {
        // Permission bits do not keep root from reading a file. As root both runs would succeed
        // and the case would show nothing.
        RUN_AS_ORDINARY_USER();
        ContainerFixture container(ContainerFixture::CopyOf{m_base});
        // The text is the one the base already holds. Writing it again changes the file's times,
        // so the data recorded in the index no longer settles the matter and libgit2 has to open
        // the file, which the next line prevents.
        container.writeFile(QStringLiteral("kit/m1/p1/f1.txt"), "content 111\n"); // same size, other stat data
        QVERIFY(QFile::setPermissions(container.filePath(QStringLiteral("kit/m1/p1/f1.txt")), QFileDevice::Permissions()));

        RepositoryContext ctx;
        QCOMPARE(openRepository(&ctx, QFile::encodeName(container.path()).constData()), 0);
        QCOMPARE(addContainerIgnoreRules(ctx.repo), 0);
        const git_status_options options = verificationOptions();
        git_status_list *plain = nullptr;
        const int plainResult = git_status_list_new(&plain, ctx.repo, &options);
        // Taken right after the failing call, since a later libgit2 call may replace the last
        // error.
        const QString plainText = gitLastErrorText();
        GitStatusListPtr plainHolder(plain);
        QVERIFY(plainResult != 0);

        ParallelStatusSettings settings;
        settings.threads = 3;
        settings.minimumEntries = 0;
        git_status_list *threaded = nullptr;
        QCOMPARE(statusListInParallel(
                     &threaded, ctx.repo, options,
                     [&](git_repository **copy) { return openRepositoryCopy(ctx.repo, copy); }, settings),
                 plainResult);
        QCOMPARE(gitLastErrorText(), plainText);
        // A failed run must leave the pointer null; the caller gets no list that it would have to
        // free.
        QVERIFY(!threaded);
        closeRepository(&ctx);
    }

    // The path list handed to libgit2 for given paths: a name libgit2 would read as a pattern is
    // named by the folder above it, and where that cannot be done safely there is no list.
    void pathListNamesWhatLibgit2ReadsLiterally_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("list");
        // The result is sorted and holds a repeated path once. The slash that marks a folder is
        // kept.
        QTest::newRow("plain names") << QStringList{QStringLiteral("c"), QStringLiteral("a/b"), QStringLiteral("a/b"), QStringLiteral("u/")}
                                     << true << QStringList{QStringLiteral("a/b"), QStringLiteral("c"), QStringLiteral("u/")};
        QTest::newRow("backslash in a file name") << QStringList{QStringLiteral("kit/odd/back\\slash")} << true
                                                  << QStringList{QStringLiteral("kit/odd")};
        // The path is cut above the first part that could be a pattern, which leaves kit for
        // kit/back\dir/x. kit/odd/y stays in the list although kit already covers it.
        QTest::newRow("backslash in a folder name")
            << QStringList{QStringLiteral("kit/back\\dir/x"), QStringLiteral("kit/odd/y")} << true
            << QStringList{QStringLiteral("kit"), QStringLiteral("kit/odd/y")};
        // Both pattern names lead to kit/odd, which is listed once.
        QTest::newRow("pattern names below one folder")
            << QStringList{QStringLiteral("kit/odd/x[1]"), QStringLiteral("kit/odd/#h"), QStringLiteral("kit/odd/plain")} << true
            << QStringList{QStringLiteral("kit/odd"), QStringLiteral("kit/odd/plain")};
        // Naming x[1] by its folder gives kit/odd, but kit/odd.txt sorts between that name and the
        // folder's contents. No list can stand for both, so the answer is false.
        QTest::newRow("folder next to a name between it and its contents")
            << QStringList{QStringLiteral("kit/odd/x[1]"), QStringLiteral("kit/odd.txt")} << false << QStringList();
        QTest::newRow("pattern name at the top") << QStringList{QStringLiteral("a/b"), QStringLiteral("#top")} << false
                                                 << QStringList();
    }

    void pathListNamesWhatLibgit2ReadsLiterally()
    {
        QFETCH(QStringList, paths);
        QFETCH(bool, listed);
        QFETCH(QStringList, list);
        std::vector<std::string> given;
        for (const QString &path : paths)
            given.push_back(path.toStdString());
        // Starts filled, so the rows without a list also prove that an old result is cleared and
        // not left for the caller to use.
        std::vector<std::string> result{"left over"};
        QCOMPARE(pathListNaming(given, &result), listed);
        QStringList named;
        for (const std::string &path : result)
            named << QString::fromStdString(path);
        QCOMPARE(named, list);
    }

    // A file changed at the moment the index was written, its recorded data otherwise alike (the
    // case git calls racily clean): libgit2 reads such a file, and so do the threads.
    void fileChangedAsTheIndexWasWritten()
    {
        ContainerFixture container(ContainerFixture::CopyOf{m_base});
        const QString name = QStringLiteral("kit/m1/p2/f1.txt");
        // The base holds "content 121" here. With equal sizes and the stat data copied below, only
        // reading the file can reveal the change.
        container.writeFile(name, "content X21\n"); // the same size
        struct stat file;
        QCOMPARE(::lstat(QFile::encodeName(container.filePath(name)).constData(), &file), 0);
        const QByteArray indexPath = QFile::encodeName(container.path() + QStringLiteral("/.git/index"));
        {
            // No repository is open yet in this test, so libgit2 has to be started for the index
            // calls. Declared before the index holder, the object is destroyed after it, and the
            // index is freed while the library is still running.
            struct Library {
                Library() { git_libgit2_init(); }
                ~Library() { git_libgit2_shutdown(); }
            } library;
            git_index *index = nullptr;
            QCOMPARE(git_index_open(&index, indexPath.constData()), 0);
            GitIndexPtr indexHolder(index);
            const git_index_entry *recorded = git_index_get_bypath(index, QFile::encodeName(name).constData(), 0);
            QVERIFY(recorded);
            // The copy's path still points into the index, which must stay open until the entry
            // has been added.
            git_index_entry entry = *recorded; // the old content's id, the changed file's data
            // From here on the recorded times, device, inode, owner and size are those of the
            // changed file, cut to the 32 bits an index entry holds. By this data alone the file
            // looks unmodified.
            entry.ctime.seconds = int32_t(file.st_ctim.tv_sec);
            entry.ctime.nanoseconds = uint32_t(file.st_ctim.tv_nsec);
            entry.mtime.seconds = int32_t(file.st_mtim.tv_sec);
            entry.mtime.nanoseconds = uint32_t(file.st_mtim.tv_nsec);
            entry.dev = uint32_t(file.st_dev);
            entry.ino = uint32_t(file.st_ino);
            entry.uid = file.st_uid;
            entry.gid = file.st_gid;
            entry.file_size = uint32_t(file.st_size);
            QCOMPARE(git_index_add(index, &entry), 0);
            QCOMPARE(git_index_write(index), 0);
        }
        // The index gets the file's own modification time. An entry that is not older than its
        // index cannot be trusted by its stat data, and this is what makes libgit2 read the
        // content. It must come after git_index_write, which gives the index a new time.
        const struct timespec written[2] = {file.st_mtim, file.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, indexPath.constData(), written, 0), 0);
        QStringList lines;
        compareWithOneStatus(container, true, &lines);
        // A failed check inside compareWithOneStatus returns from that function alone and leaves
        // lines empty. This check then stops the test before first() is called on an empty list.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QLatin1String(" kit/m1/p2/f1.txt -> kit/m1/p2/f1.txt ")), qPrintable(lines.first()));
    }

    // Gitlink entries (submodules that are not set up: empty folders, as git leaves them) make
    // libgit2's status look each one up through the repository that owns the index; the threads
    // must not share an index object for that. The list is git's: nothing differs but the one
    // changed file. Several rounds, since threads that share state fail only now and then.
    void gitlinkEntries()
    {
        ContainerFixture container(ContainerFixture::CopyOf{m_base});
        // A gitlink needs the id of some commit, and the container's own HEAD will do, since the
        // entry is never checked out.
        const QString commit = container.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();
        const QStringList gitlinks = {QStringLiteral("kit/m1/sub"), QStringLiteral("kit/m2/p0/sub"),
                                      QStringLiteral("deep/one/sub"), QStringLiteral("sub")};
        for (const QString &path : gitlinks) {
            // Mode 160000 marks a gitlink. The entry is written straight into the index, so no
            // real submodule is needed.
            container.git({QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--cacheinfo"),
                           QStringLiteral("160000,%1,%2").arg(commit, path)});
            // Without a folder in its place the gitlink would count as deleted, and the container
            // would not be clean below.
            QDir().mkpath(container.filePath(path));
        }
        container.commitVersion(QStringLiteral("v3"));
        // Makes sure that the commit kept the entries as gitlinks; otherwise the rounds below
        // would pass without testing them.
        for (const QString &path : gitlinks)
            QVERIFY(container.git({QStringLiteral("ls-tree"), QStringLiteral("HEAD"), path}).startsWith(QLatin1String("160000 commit ")));
        QCOMPARE(container.porcelain(), QStringList());
        for (int round = 0; round < 8; ++round) {
            QStringList lines;
            compareWithOneStatus(container, true, &lines);
            QCOMPARE(lines, QStringList());
        }
        container.writeFile(QStringLiteral("kit/m1/p1/f1.txt"), "changed next to the gitlinks\n");
        // The leading space is git's column for the index: the change is not staged.
        QCOMPARE(container.porcelain(), QStringList{QStringLiteral(" M kit/m1/p1/f1.txt")});
        for (int round = 0; round < 8; ++round) {
            QStringList lines;
            compareWithOneStatus(container, true, &lines);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(QLatin1String(" kit/m1/p1/f1.txt -> kit/m1/p1/f1.txt ")), qPrintable(lines.first()));
        }
    }

private:
    // libgit2's status over everything, next to the threads' status of the same container;
    // *lines (when given) receives the threads' list as describe() gives it.
    void compareWithOneStatus(const ContainerFixture &container, bool parallel, QStringList *lines = nullptr)
    {
        RepositoryContext ctx;
        QCOMPARE(openRepository(&ctx, QFile::encodeName(container.path()).constData()), 0);
        QCOMPARE(addContainerIgnoreRules(ctx.repo), 0);
        const git_status_options options = verificationOptions();

        git_status_list *plain = nullptr;
        QCOMPARE(git_status_list_new(&plain, ctx.repo, &options), 0);
        GitStatusListPtr plainHolder(plain);

        // Atomic, so the count stays right even when several threads ask for their copies at the
        // same time.
        std::atomic<int> copies{0};
        ParallelStatusSettings settings;
        settings.threads = 3;
        // Removes the lower limit, so the size of these small containers is never the reason for
        // taking the plain status.
        settings.minimumEntries = 0;
        git_status_list *threaded = nullptr;
        bool examinedInParallel = false;
        QCOMPARE(statusListInParallel(
                     &threaded, ctx.repo, options,
                     [&](git_repository **copy) {
                         ++copies;
                         return openRepositoryCopy(ctx.repo, copy);
                     },
                     settings, &examinedInParallel),
                 0);
        GitStatusListPtr threadedHolder(threaded);

        QCOMPARE(describe(threaded), describe(plain));
        // Filled only after the lists proved equal; when a check above fails, the caller's list
        // stays as it was.
        if (lines)
            *lines = describe(threaded);
        if (parallel) {
            // One copy for each of the three threads. When parallel is false, neither the number
            // of copies nor the flag is checked.
            QCOMPARE(copies.load(), 3);
            QVERIFY(examinedInParallel);
        }

        // The threads worked on copies of the container's index; the repository's own is still
        // its own, and writes through it still work (writing its tree needs the repository).
        git_index *index = nullptr;
        // This call hands out a reference of its own, so the holder may free it without taking the
        // index away from the repository.
        QCOMPARE(git_repository_index(&index, ctx.repo), 0);
        GitIndexPtr indexHolder(index);
        git_oid tree;
        QCOMPARE(git_index_write_tree(&tree, index), 0);
        closeRepository(&ctx);
    }
    // Written in initTestCase and afterwards only copied, so the tests do not depend on the order
    // in which they run.
    ContainerFixture m_base;
};

VM_TEST_MAIN(TestStatusInParallel)
#include "tst_statusinparallel.moc"
