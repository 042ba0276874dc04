#include "ContainerFixture.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "TestEnvironment.h"

#include <QDir>

class TestRepositoryContext : public QObject
{
    Q_OBJECT
private slots:
    void opensContainerFromSubdirectory()
    {
        ContainerFixture container;
        container.writeFile(QStringLiteral("sub/dir/file.txt"), "x");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(container.filePath(QStringLiteral("sub/dir"))));
        RepositoryContext ctx;
        const int result = openRepository(&ctx, "./");
        QDir::setCurrent(before);
        QCOMPARE(result, 0);
        QVERIFY(ctx.repo && ctx.config);
        QCOMPARE(QDir(QString::fromUtf8(git_repository_workdir(ctx.repo))).canonicalPath(),
                 QDir(container.path()).canonicalPath());
        QCOMPARE(container.git({"config", "--local", "core.autocrlf"}).trimmed(), QStringLiteral("false"));
        closeRepository(&ctx);
        QVERIFY(!ctx.repo && !ctx.config && !ctx.statusList);
    }
};

VM_TEST_GUILESS_MAIN(TestRepositoryContext)
#include "tst_repositorycontext.moc"
