/*
 * Runs git's command line on a container to get the result that another result is compared with.
 * gitResetOrSwitch() changes the container, resultOf() turns its state into lines, and
 * checkIndexIsExactly() tests the index against a version. The first two put the ignore rules into
 * .git/info/exclude before they run git, because both clean and status judge by that file.
 */
#include "GitTwin.h"

#include "GitHolders.h"
#include "RepositoryContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <git2.h>
#include <git2/sys/index.h>

void addContainerRulesToExclude(const ContainerFixture &container)
{
    // Appends, so rules already there stay; the newline in front keeps the first new rule off an
    // unterminated last line. Repeated calls add the rules again, which changes nothing for git.
    QFile exclude(container.filePath(QStringLiteral(".git/info/exclude")));
    QDir().mkpath(QFileInfo(exclude).absolutePath());
    if (!exclude.open(QIODevice::WriteOnly | QIODevice::Append)
        || exclude.write(QByteArray("\n") + containerIgnoreRules + '\n') < 0)
        qFatal("cannot write the exclude file");
}

QStringList indexAndStatusOf(const ContainerFixture &container)
{
    QStringList lines;
    lines << QStringLiteral("index:") << container.git({QStringLiteral("ls-files"), QStringLiteral("-s")}).split(QLatin1Char('\n'));
    lines << QStringLiteral("status:")
          << container
                 .git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--ignored"),
                       QStringLiteral("--untracked-files=all")})
                 .split(QLatin1Char('\n'));
    return lines;
}

QStringList resultOf(const ContainerFixture &container)
{
    addContainerRulesToExclude(container);
    QStringList lines = container.workingDirectorySnapshot();
    lines << indexAndStatusOf(container);
    return lines;
}

// A reset goes to HEAD and does not read version.
void gitResetOrSwitch(const ContainerFixture &container, bool switching, const QString &version, int *exitCode)
{
    addContainerRulesToExclude(container);
    QStringList request = {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")};
    if (switching) {
        // symbolic-ref -q exits with a code other than 0 when HEAD is detached; asking for that
        // code lets the call fail without failing the test.
        int detached = 0;
        const QString branch =
            container.git({QStringLiteral("symbolic-ref"), QStringLiteral("-q"), QStringLiteral("--short"), QStringLiteral("HEAD")},
                          &detached)
                .trimmed();
        request = QStringList{QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-f")};
        if (detached == 0 && !branch.isEmpty())
            request << QStringLiteral("-B") << branch;
        else
            request << QStringLiteral("--detach");
        request << version;
    }
    int requestCode = 0;
    int cleanCode = 0;
    container.git(request, exitCode ? &requestCode : nullptr);
    // Without -x, clean leaves ignored files in place, so the rules in the exclude file decide
    // what survives. With exitCode it runs even after a failed request.
    container.git({QStringLiteral("clean"), QStringLiteral("-fdq")}, exitCode ? &cleanCode : nullptr);
    if (exitCode)
        *exitCode = requestCode != 0 ? requestCode : cleanCode;
}

void checkIndexIsExactly(const ContainerFixture &container, const QString &version)
{
    // Equal tree ids mean equal paths, modes and contents. A failed check returns from this
    // function only; the caller goes on.
    QCOMPARE(container.git({QStringLiteral("write-tree")}).trimmed(), container.treeOf(version));
    QCOMPARE(container.git({QStringLiteral("ls-files"), QStringLiteral("--unmerged")}), QString());
    QCOMPARE(container.git({QStringLiteral("ls-files"), QStringLiteral("--resolve-undo")}), QString());
    const QStringList entries =
        container.git({QStringLiteral("ls-files"), QStringLiteral("-v")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList files =
        container.git({QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("--name-only"), version})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With the tree already equal, a surplus here is an entry that write-tree leaves out, such as
    // one only intended to be added.
    QCOMPARE(entries.size(), files.size());
    for (const QString &entry : entries)
        QVERIFY2(entry.startsWith(QLatin1String("H ")), qPrintable(entry));
    // The conflict names are in an index section that ls-files does not print, so libgit2 reads
    // them.
    git_index *index = nullptr;
    QCOMPARE(git_index_open(&index, QFile::encodeName(container.filePath(QStringLiteral(".git/index"))).constData()), 0);
    GitIndexPtr holder(index);
    QCOMPARE(int(git_index_name_entrycount(index)), 0);
}

