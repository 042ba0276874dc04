#include "ContainerFixture.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "RevList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <type_traits>

static_assert(!std::is_copy_constructible<RevList>::value, "a version list owns libgit2 objects");
static_assert(!std::is_copy_assignable<RevList>::value, "a version list owns libgit2 objects");

namespace {

// An open context on a container, closed again when the test ends.
struct OpenContext {
    RepositoryContext ctx;
    explicit OpenContext(const ContainerFixture &container)
    {
        if (openRepository(&ctx, QFile::encodeName(container.path()).constData()) != 0)
            qFatal("cannot open %s: %s", qPrintable(container.path()), qPrintable(gitLastErrorText()));
    }
    ~OpenContext() { closeRepository(&ctx); }
};

QString oidText(const git_oid *id) { return PatchUtils::oidToString(id); }

// A name of several path components, longer than 300 characters in all.
QString longTagName()
{
    return QString(110, QLatin1Char('a')) + QLatin1Char('/') + QString(110, QLatin1Char('b'))
        + QLatin1Char('/') + QString(110, QLatin1Char('c'));
}

void checkEmpty(const RevList &list)
{
    QVERIFY(!list.valid);
    QCOMPARE(list.count, 0u);
    QVERIFY(!list.tagObjects);
    QVERIFY(!list.tags);
    QVERIFY(!list.headTree);
    QCOMPARE(list.tagNames.count, size_t(0));
}

} // namespace

class TestRevList : public QObject
{
    Q_OBJECT
private slots:
    void validListLinesUpNamesObjectsAndTags()
    {
        ContainerFixture container;
        container.writeFile(QStringLiteral("a.txt"), "a");
        container.commitVersion(QStringLiteral("1.0"));
        const QString unicodeName = QStringLiteral("version-\u00e4\u20ac");
        container.writeFile(QStringLiteral("b.txt"), "b");
        container.commitVersion(unicodeName, QStringLiteral("unicode"));
        container.writeFile(QStringLiteral("c.txt"), "c");
        container.commitVersion(longTagName(), QStringLiteral("long"));

        OpenContext open(container);
        RevList list(&open.ctx);
        QVERIFY(list.valid);
        QVERIFY(list.errorText.isEmpty());
        QCOMPARE(list.repoRef, &open.ctx.repo);
        QCOMPARE(list.count, 4u);
        QCOMPARE(list.tagNames.count, size_t(4));

        QStringList seen;
        for (quint32 i = 0; i < list.count; ++i) {
            const QString name = QString::fromUtf8(list.tagNames.strings[i]);
            seen << name;
            // The object is the annotated tag itself, not the commit it points to.
            QCOMPARE(git_object_type(list.tagObjects[i]), GIT_OBJECT_TAG);
            QCOMPARE(oidText(git_object_id(list.tagObjects[i])),
                     container.git({QStringLiteral("rev-parse"), QStringLiteral("refs/tags/") + name}).trimmed());
            QCOMPARE(oidText(git_tag_id(list.tags[i])), oidText(git_object_id(list.tagObjects[i])));
            QCOMPARE(QString::fromUtf8(git_tag_name(list.tags[i])), name);
        }
        seen.sort();
        QStringList expected{QStringLiteral("1.0"), QStringLiteral("empty"), unicodeName, longTagName()};
        expected.sort();
        QCOMPARE(seen, expected);

        QVERIFY(list.headTree);
        QCOMPARE(oidText(git_tree_id(list.headTree)), container.headTree());

        list.clear();
        QCOMPARE(list.count, 0u);
        QVERIFY(!list.tagObjects && !list.tags && !list.headTree);
        list.clear(); // a second clear (and the destructor after it) frees nothing again
    }

    void unbornHeadGivesValidListWithoutTree()
    {
        ContainerFixture container;
        container.git({QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/heads/unborn")});
        OpenContext open(container);
        RevList list(&open.ctx);
        QVERIFY(list.valid);
        QCOMPARE(list.count, 1u);
        QVERIFY(!list.headTree);
    }

    void invalidLists_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("badName");
        QTest::newRow("no tags") << "none" << QString();
        QTest::newRow("lightweight") << "lightweight" << QStringLiteral("light");
        QTest::newRow("lightweight, non-ASCII") << "lightweight" << QStringLiteral("leicht-\u00fc\u00df-\u6f22");
        QTest::newRow("lightweight, long") << "lightweight" << longTagName();
        QTest::newRow("lightweight, percent signs") << "lightweight" << QStringLiteral("x%1%2");
        QTest::newRow("dangling reference") << "dangling" << QStringLiteral("broken-\u00e9");
    }

    void invalidLists()
    {
        QFETCH(QString, kind);
        QFETCH(QString, badName);
        ContainerFixture container(kind != QLatin1String("none"));
        if (kind != QLatin1String("none")) {
            container.writeFile(QStringLiteral("a.txt"), "a");
            container.commitVersion(QStringLiteral("zz-annotated"));
        }
        if (kind == QLatin1String("lightweight"))
            container.tagLightweight(badName);
        if (kind == QLatin1String("dangling")) {
            // A tag reference to an object the repository does not have.
            container.writeFile(QStringLiteral(".git/refs/tags/") + badName,
                                "0123456789012345678901234567890123456789\n");
        }

        OpenContext open(container);
        RevList list(&open.ctx);
        checkEmpty(list);
        const QString reference = QStringLiteral("refs/tags/") + badName;
        if (kind == QLatin1String("none")) {
            QCOMPARE(list.errorText, QStringLiteral("No Version information available"));
        } else if (kind == QLatin1String("dangling")) {
            QCOMPARE(list.errorText, QStringLiteral("Could not revparse %1 ").arg(reference));
        } else {
            const QString lead = QStringLiteral("tag is not an annotating tag please delete: (%1) (").arg(reference);
            QVERIFY2(list.errorText.startsWith(lead), qPrintable(list.errorText));
            QVERIFY(list.errorText.endsWith(QLatin1Char(')')));
            // libgit2's reason follows the name.
            QVERIFY(list.errorText.size() > lead.size() + 1);
        }
    }

    void noRepositoryGivesInvalidListWithoutText()
    {
        RevList none(nullptr);
        checkEmpty(none);
        QVERIFY(none.errorText.isEmpty());
        QVERIFY(!none.repoRef);

        RepositoryContext closed;
        RevList empty(&closed);
        checkEmpty(empty);
        QVERIFY(empty.errorText.isEmpty());
        QCOMPARE(empty.repoRef, &closed.repo);
    }
};

VM_TEST_GUILESS_MAIN(TestRevList)
#include "tst_revlist.moc"
