#include "ContainerFixture.h"
#include "FileSizeLimit.h"
#include "MainWindow.h"
#include "RevList.h"
#include "TestEnvironment.h"
#include "Worker.h"
#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

#include <memory>

namespace {

struct CurrentDirGuard {
    QString saved = QDir::currentPath();
    ~CurrentDirGuard() { QDir::setCurrent(saved); }
};

struct OpenWindow {
    MainWindow window;
    QStringList questions;
    int answer = QMessageBox::No;

    explicit OpenWindow(const ContainerFixture &container)
    {
        window.runMessageBox = [this](QMessageBox &box) {
            questions << box.windowTitle() + QLatin1Char('|') + box.text();
            return answer;
        };
        QDir::setCurrent(container.path());
        QString error;
        if (window.init(&error) != 0)
            qFatal("cannot open the container: %s", qPrintable(error));
    }
    Ui::MainWindow *ui() const { return window.ui; }
    QString log() const { return window.ui->logTextEdit->toPlainText(); }

    // The table's rows as the user sees them, each "name|marker".
    QStringList shownRows() const
    {
        QStringList rows;
        const QSortFilterProxyModel *proxy = window.versionProxyModel;
        for (int row = 0; row < proxy->rowCount(); ++row)
            rows << proxy->index(row, 1).data().toString() + QLatin1Char('|') + proxy->index(row, 0).data().toString();
        return rows;
    }
    int shownRowOf(const QString &name) const
    {
        const QSortFilterProxyModel *proxy = window.versionProxyModel;
        for (int row = 0; row < proxy->rowCount(); ++row)
            if (proxy->index(row, 1).data().toString() == name)
                return row;
        return -1;
    }
    // Makes the shown row of this version the view's current row, as a click does.
    bool choose(const QString &name)
    {
        const int row = shownRowOf(name);
        if (row < 0)
            return false;
        window.ui->versionTableView->setCurrentIndex(window.versionProxyModel->index(row, 2));
        return true;
    }
    // The version list index of a tag name; -1 when the list lacks it.
    int listIndexOf(const QString &name) const
    {
        if (!window.revList)
            return -1;
        for (quint32 i = 0; i < window.revList->count; ++i)
            if (QString::fromUtf8(git_tag_name(window.revList->tags[i])) == name)
                return static_cast<int>(i);
        return -1;
    }
};

QStringList sortedTags(const ContainerFixture &container)
{
    QStringList tags = container.git({QStringLiteral("tag"), QStringLiteral("-l")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    tags.sort();
    return tags;
}

// Versions with distinct trees, in an order that differs from their sorted names, plus an
// annotated tag on a blob, which has no tree and therefore no row.
void makeVersions(ContainerFixture &container)
{
    container.writeFile(QStringLiteral("a.txt"), "beta");
    container.commitVersion(QStringLiteral("beta"), QStringLiteral("alpha in the description"));
    const QString blob = container.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("a.txt")}).trimmed();
    container.git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("blobtag"), QStringLiteral("-m"),
                   QStringLiteral("a blob"), blob});
    container.writeFile(QStringLiteral("a.txt"), "Alpha");
    container.commitVersion(QStringLiteral("Alpha"));
    container.writeFile(QStringLiteral("a.txt"), "alpha-2");
    container.commitVersion(QStringLiteral("alpha-2"));
    container.writeFile(QStringLiteral("a.txt"), "Gamma");
    container.commitVersion(QStringLiteral("Gamma"), QStringLiteral("Gamma\n\nsecond line"));
}

} // namespace

class TestVersionTab : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_tmp;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_tmp.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vm-versiontmp-XXXXXX")));
        QVERIFY(m_tmp->isValid());
        qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
        // Held for the whole suite, as the program holds it for the whole process: otherwise a
        // switch's close and reopen on the worker thread would end libgit2 in between, leaving
        // the window thread's libgit2 state behind.
        git_libgit2_init();
    }
    void cleanupTestCase() { git_libgit2_shutdown(); }

    // Every row names the version it leads to, whatever sorting and filtering do to the rows.
    void rowsMapToTheirVersions()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        makeVersions(container);
        OpenWindow open(container);
        open.ui()->overviewTabWidget->setCurrentIndex(1);

        // Sorted by name, case-sensitively; "empty" is the fixture's first version.
        QCOMPARE(open.shownRows(), QStringList({"Alpha|", "Gamma|*", "alpha-2|", "beta|", "empty|"}));
        QVERIFY(open.log().contains(QStringLiteral("Could not peel tree ")));
        const QStandardItemModel *model = open.window.versionModel;
        QCOMPARE(model->horizontalHeaderItem(0)->text(), QStringLiteral("Actual"));
        QCOMPARE(model->horizontalHeaderItem(3)->text(), QStringLiteral("Description"));
        for (int row = 0; row < model->rowCount(); ++row) {
            const unsigned int index = model->item(row, 1)->data(MainWindow::VersionIndexRole).toUInt();
            QVERIFY(index < open.window.revList->count);
            const QString name = QString::fromUtf8(git_tag_name(open.window.revList->tags[index]));
            QCOMPARE(model->item(row, 1)->text(), name);
            QCOMPARE(model->item(row, 2)->text(), container.treeOf(name));
            const bool installed = name == QLatin1String("Gamma");
            for (int column = 0; column < 4; ++column) {
                QCOMPARE(model->item(row, column)->data(MainWindow::VersionIndexRole).toUInt(), index);
                QCOMPARE(model->item(row, column)->data(MainWindow::VersionActualRole).toBool(), installed);
                QCOMPARE(model->item(row, column)->background().color(),
                         installed ? QColor(0x51, 0xDB, 0x8F) : QColor(Qt::white));
            }
        }

        // The filter looks at names only, in any case until the box is ticked.
        open.ui()->lineEditFilterCurrentVersion->setText(QStringLiteral("ALPHA"));
        QCOMPARE(open.shownRows(), QStringList({"Alpha|", "alpha-2|"}));
        open.ui()->checkCaseSensitiveVersion->setChecked(true);
        QCOMPARE(open.shownRows(), QStringList());
        open.ui()->lineEditFilterCurrentVersion->setText(QStringLiteral("alpha"));
        QCOMPARE(open.shownRows(), QStringList({"alpha-2|"}));
        open.ui()->checkCaseSensitiveVersion->setChecked(false);
        QCOMPARE(open.shownRows(), QStringList({"Alpha|", "alpha-2|"}));

        // Deleting through a filtered, sorted table deletes the version of the chosen row. Its
        // row number differs from its place in the table's model, which differs from its place
        // in the version list (the blob tag has no row).
        open.ui()->lineEditFilterCurrentVersion->setText(QStringLiteral("e"));
        QCOMPARE(open.shownRows(), QStringList({"beta|", "empty|"}));
        QVERIFY(open.choose(QStringLiteral("empty")));
        QVERIFY(open.ui()->switchButton->isEnabled());
        open.answer = QMessageBox::Yes;
        open.ui()->deleteButton->click();
        QCOMPARE(open.questions, QStringList({QStringLiteral("Delete|Delete Container Version empty ? ")}));
        QCOMPARE(sortedTags(container), QStringList({"Alpha", "Gamma", "alpha-2", "beta", "blobtag"}));
        QCOMPARE(open.shownRows(), QStringList({"beta|"}));
        QVERIFY(!open.log().contains(QStringLiteral("ERROR")));
    }

    // The description column shows each message's first line: tag messages end in a line feed,
    // which a one-line cell would show as a cut text.
    // The last column fills the table from the first show, and a short description fits in it.
    void descriptionColumn()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        makeVersions(container);
        OpenWindow open(container);
        open.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&open.window));
        open.ui()->overviewTabWidget->setCurrentIndex(1);

        const QStandardItemModel *model = open.window.versionModel;
        QStringList descriptions;
        for (const QString &name : {QStringLiteral("Gamma"), QStringLiteral("beta"), QStringLiteral("empty")}) {
            const int row = open.window.versionProxyModel->mapToSource(open.window.versionProxyModel->index(open.shownRowOf(name), 3)).row();
            descriptions << model->item(row, 3)->text();
        }
        QCOMPARE(descriptions, QStringList({"Gamma", "alpha in the description", "empty"}));

        QCoreApplication::processEvents();
        const QTableView *view = open.ui()->versionTableView;
        const QHeaderView *header = view->horizontalHeader();
        QVERIFY(header->stretchLastSection());
        QCOMPARE(header->sectionViewportPosition(3) + header->sectionSize(3), view->viewport()->width());
        const int wanted = static_cast<const QAbstractItemView *>(view)->sizeHintForColumn(3);
        QVERIFY2(header->sectionSize(3) >= wanted, qPrintable(QStringLiteral("%1 < %2").arg(header->sectionSize(3)).arg(wanted)));
    }

    // A long version name does not push the other columns away: at the window's first size and
    // at its smallest all four columns share the table's width without a horizontal scroll
    // bar; a column too narrow for its text cuts it with "…" and every cell's whole text is its
    // tool tip.
    void columnsShareTheWidth_data()
    {
        QTest::addColumn<bool>("smallest");
        QTest::newRow("first size") << false;
        QTest::newRow("smallest size") << true;
    }
    void columnsShareTheWidth()
    {
        QFETCH(bool, smallest);
        CurrentDirGuard guard;
        ContainerFixture container;
        const QString longName = QStringLiteral("release-candidate-with-a-very-long-name-0123456789abcd");
        QCOMPARE(longName.size(), 54);
        container.writeFile(QStringLiteral("a.txt"), "long");
        container.commitVersion(longName, QStringLiteral("A description that is rather long as well\nand a second line"));
        OpenWindow open(container);
        open.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&open.window));
        if (smallest)
            open.window.resize(1, 1);
        open.ui()->overviewTabWidget->setCurrentIndex(1);
        QCoreApplication::processEvents();

        const QTableView *view = open.ui()->versionTableView;
        const QHeaderView *header = view->horizontalHeader();
        QCOMPARE(view->textElideMode(), Qt::ElideRight);
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        QCOMPARE(header->sectionViewportPosition(3) + header->sectionSize(3), view->viewport()->width());
        // Every column keeps a part of its text in view; the marker column all of it.
        QCOMPARE(header->sectionSize(0), std::max(static_cast<const QAbstractItemView *>(view)->sizeHintForColumn(0), header->sectionSizeHint(0)));
        for (int column = 1; column <= 3; ++column)
            QVERIFY2(header->sectionSize(column) >= view->fontMetrics().averageCharWidth() * 6,
                     qPrintable(QStringLiteral("column %1: %2").arg(column).arg(header->sectionSize(column))));
        // A column cut short is never narrower than another column's share: the name takes no
        // more than the hash when both are cut.
        const auto wanted = [view, header](int column) {
            return std::max(static_cast<const QAbstractItemView *>(view)->sizeHintForColumn(column), header->sectionSizeHint(column));
        };
        if (header->sectionSize(1) < wanted(1) && header->sectionSize(2) < wanted(2))
            QVERIFY(std::abs(header->sectionSize(1) - header->sectionSize(2)) <= 1);

        const int row = open.shownRowOf(longName);
        QVERIFY(row >= 0);
        const QAbstractItemModel *model = view->model();
        const QStringList whole = {longName, container.treeOf(longName),
                                   QStringLiteral("A description that is rather long as well\nand a second line")};
        for (int column = 1; column <= 3; ++column) {
            const QString toolTip = model->index(row, column).data(Qt::ToolTipRole).toString();
            QCOMPARE(QTextDocumentFragment::fromHtml(toolTip).toPlainText().trimmed(), whole[column - 1]);
        }
        QCOMPARE(model->index(row, 3).data().toString(), QStringLiteral("A description that is rather long as well"));
    }

    void deleteAnsweredNoChangesNothing()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        makeVersions(container);
        OpenWindow open(container);
        open.ui()->overviewTabWidget->setCurrentIndex(1);
        const QStringList tags = sortedTags(container);
        const QStringList rows = open.shownRows();

        QVERIFY(open.choose(QStringLiteral("beta")));
        open.answer = QMessageBox::No;
        open.ui()->deleteButton->click();
        QCOMPARE(open.questions.size(), 1);
        QCOMPARE(sortedTags(container), tags);
        QCOMPARE(open.shownRows(), rows);
        QCOMPARE(container.git({QStringLiteral("rev-parse"), QStringLiteral("beta")}).trimmed().size(), 40);
    }

    // Without a chosen row neither button does anything.
    void buttonsWithoutChosenRow()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        makeVersions(container);
        OpenWindow open(container);
        open.ui()->overviewTabWidget->setCurrentIndex(1);
        QSignalSpy switches(&open.window, &MainWindow::doSwitch);
        open.ui()->switchButton->setEnabled(true);
        open.ui()->switchButton->click();
        open.ui()->deleteButton->click();
        QCOMPARE(switches.count(), 0);
        QVERIFY(open.questions.isEmpty());
        QVERIFY(open.ui()->overviewTabWidget->isEnabled());
        QCOMPARE(sortedTags(container).size(), 6);
    }

    // Several versions with HEAD's tree are all installed; tab 0 names the first in list order.
    void installedVersionOnBothTabs()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        makeVersions(container);
        container.git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("Gamma-copy"), QStringLiteral("-m"),
                       QStringLiteral("copy"), QStringLiteral("Gamma^{commit}")});
        OpenWindow open(container);

        open.ui()->overviewTabWidget->setCurrentIndex(1);
        QCOMPARE(open.shownRows(), QStringList({"Alpha|", "Gamma|*", "Gamma-copy|*", "alpha-2|", "beta|", "empty|"}));
        for (const QString &name : {QStringLiteral("Gamma-copy"), QStringLiteral("Gamma")}) {
            open.ui()->switchButton->setEnabled(true);
            QVERIFY(open.choose(name));
            QVERIFY(!open.ui()->switchButton->isEnabled());
        }
        open.ui()->deleteButton->setEnabled(false);
        QVERIFY(open.choose(QStringLiteral("beta")));
        QVERIFY(open.ui()->switchButton->isEnabled() && open.ui()->deleteButton->isEnabled());

        open.ui()->overviewTabWidget->setCurrentIndex(0);
        const int first = qMin(open.listIndexOf("Gamma"), open.listIndexOf("Gamma-copy"));
        QCOMPARE(open.ui()->versionLabel->text(), container.headTree());
        QCOMPARE(open.ui()->versionNameLabel->text(), QString::fromUtf8(git_tag_name(open.window.revList->tags[first])));
        QCOMPARE(open.ui()->verionInfoLabel->text(),
                 QString::fromUtf8(git_tag_message(open.window.revList->tags[first])));
    }

    void currentVersionLabels_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("untagged HEAD") << "untagged";
        QTest::newRow("unresolvable HEAD") << "unborn";
        QTest::newRow("version list not valid") << "lightweight";
        QTest::newRow("no repository") << "closed";
    }
    void currentVersionLabels()
    {
        QFETCH(QString, situation);
        CurrentDirGuard guard;
        ContainerFixture container;
        makeVersions(container);
        if (situation == QLatin1String("untagged")) {
            container.writeFile(QStringLiteral("a.txt"), "untagged");
            container.git({QStringLiteral("add"), QStringLiteral("-A")});
            container.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("no tag here")});
        }
        if (situation == QLatin1String("unborn"))
            container.git({QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/heads/unborn")});
        if (situation == QLatin1String("lightweight"))
            container.tagLightweight(QStringLiteral("light"));
        OpenWindow open(container);
        if (situation == QLatin1String("closed")) {
            open.window.dropVersionList();
            closeRepository(&open.window.repoContext);
        }
        open.ui()->overviewTabWidget->setCurrentIndex(1);
        open.ui()->overviewTabWidget->setCurrentIndex(0);

        const QString hash = open.ui()->versionLabel->text();
        const QString name = open.ui()->versionNameLabel->text();
        const QString info = open.ui()->verionInfoLabel->text();
        const QString log = open.log();
        if (situation == QLatin1String("untagged")) {
            QCOMPARE(hash, container.headTree());
            QCOMPARE(name, QStringLiteral("-"));
            QCOMPARE(info, QStringLiteral("no tag here\n"));
        } else if (situation == QLatin1String("unborn")) {
            QCOMPARE(hash, QString(40, QLatin1Char('0')));
            QCOMPARE(name, QStringLiteral("-"));
            QVERIFY(!info.isEmpty() && info != QLatin1String("-"));
            // Nothing is installed: every row can be switched to.
            open.ui()->overviewTabWidget->setCurrentIndex(1);
            QVERIFY(!open.shownRows().join(QString()).contains(QLatin1Char('*')));
            QVERIFY(open.choose(QStringLiteral("Gamma")));
            QVERIFY(open.ui()->switchButton->isEnabled());
        } else {
            QCOMPARE(QStringList({hash, name, info}), QStringList({"-", "-", "-"}));
            if (situation == QLatin1String("closed")) {
                QVERIFY(log.contains(QStringLiteral("Repository not open.")));
            } else {
                const int listError = log.indexOf(QStringLiteral("tag is not an annotating tag please delete: (refs/tags/light)"));
                QVERIFY2(listError >= 0 && log.indexOf(QStringLiteral("Repository revision list is not valid.")) > listError,
                         qPrintable(log));
            }
        }
    }

    // A whole switch through the worker thread: the working directory and HEAD become the
    // chosen version, the table is rebuilt and the user is asked about the configuration.
    void switchThroughTheWorker()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        container.writeFile(QStringLiteral("a.txt"), "one");
        container.commitVersion(QStringLiteral("v1"));
        container.writeFile(QStringLiteral("a.txt"), "two");
        container.writeFile(QStringLiteral("b/b.txt"), "only in v2");
        container.commitVersion(QStringLiteral("v2"));
        container.writeFile(QStringLiteral("config/user.ini"), "kept");
        container.writeFile(QStringLiteral("extra.txt"), "not in any version");
        OpenWindow open(container);
        // A verification before the switch: its counts describe the version switched away from.
        open.ui()->verifyButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(open.log().contains(QStringLiteral("Verification DONE")) && open.ui()->overviewTabWidget->isEnabled(), 20000);
        QCOMPARE(open.ui()->newFileLabel->text(), QStringLiteral("1"));
        open.ui()->overviewTabWidget->setCurrentIndex(1);
        QCOMPARE(open.shownRows(), QStringList({"empty|", "v1|", "v2|*"}));

        QVERIFY(open.choose(QStringLiteral("v1")));
        open.ui()->switchButton->click();
        QVERIFY(!open.ui()->overviewTabWidget->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(open.questions.size() == 1 && open.ui()->overviewTabWidget->isEnabled(), 20000);

        QCOMPARE(open.questions.first(), QStringLiteral("Reset Userconfig|Reset Userconfig (press \"yes\" if you are not sure)?"));
        QVERIFY(open.log().contains(QStringLiteral("Version switch DONE")));
        QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("v1")));
        QCOMPARE(container.readFile(QStringLiteral("a.txt")), QByteArray("one"));
        QVERIFY(!QFileInfo::exists(container.filePath(QStringLiteral("b/b.txt"))));
        QCOMPARE(container.readFile(QStringLiteral("config/user.ini")), QByteArray("kept"));
        QCOMPARE(open.shownRows(), QStringList({"empty|", "v1|*", "v2|"}));

        open.ui()->overviewTabWidget->setCurrentIndex(0);
        QCOMPARE(open.ui()->versionNameLabel->text(), QStringLiteral("v1"));
        // The reopened container is not verified yet: no counts from before the switch.
        QCOMPARE(open.window.repoContext.newCount, -1);
        for (const QLabel *counter : {open.ui()->newFileLabel, open.ui()->modFileLabel, open.ui()->removedFileLabel,
                                      open.ui()->indexFileLabel})
            QCOMPARE(counter->text(), QStringLiteral("-"));
    }

    // A switch that fails through the worker. When it stopped after the branch moved (a file of
    // the new version too large to be written), the window offers nothing counted for the old
    // version any more and shows the version HEAD names now; when it stopped before (a stale
    // index lock), everything stays as it was.
    void failedSwitch_data()
    {
        QTest::addColumn<bool>("branchMoves");
        QTest::newRow("after the branch moved") << true;
        QTest::newRow("before the branch moved") << false;
    }
    void failedSwitch()
    {
        QFETCH(bool, branchMoves);
        CurrentDirGuard guard;
        ContainerFixture container;
        container.writeFile(QStringLiteral("a.txt"), "one");
        container.commitVersion(QStringLiteral("v1"));
        container.writeFile(QStringLiteral("a.txt"), "two");
        container.writeFile(QStringLiteral("big.bin"), QByteArray(256 * 1024, 'x'));
        container.commitVersion(QStringLiteral("v2"));
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("v1")});
        container.writeFile(QStringLiteral("extra.txt"), "not in any version");
        OpenWindow open(container);
        open.ui()->verifyButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(open.log().contains(QStringLiteral("Verification DONE")) && open.ui()->overviewTabWidget->isEnabled(), 20000);
        QCOMPARE(open.ui()->newFileLabel->text(), QStringLiteral("1"));
        QVERIFY(open.ui()->detailButton->isEnabled());
        git_status_list *verified = open.window.repoContext.statusList;
        QVERIFY(verified);
        open.ui()->overviewTabWidget->setCurrentIndex(1);
        QCOMPARE(open.shownRows(), QStringList({"empty|", "v1|*", "v2|"}));
        const RevList *shownList = open.window.revList;

        if (!branchMoves)
            container.writeFile(QStringLiteral(".git/index.lock"), QByteArray());
        QVERIFY(open.choose(QStringLiteral("v2")));
        {
            FileSizeLimit limit(64 * 1024);
            open.ui()->switchButton->click();
            QVERIFY(!open.ui()->overviewTabWidget->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(open.ui()->overviewTabWidget->isEnabled(), 20000);
        }
        QVERIFY(open.questions.isEmpty());
        QVERIFY2(open.log().contains(QStringLiteral("ERROR - ")), qPrintable(open.log()));
        QVERIFY(!open.log().contains(QStringLiteral("Version switch DONE")));
        const QStringList counters = {open.ui()->newFileLabel->text(), open.ui()->modFileLabel->text(),
                                      open.ui()->removedFileLabel->text(), open.ui()->indexFileLabel->text()};

        if (branchMoves) {
            QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("v2")));
            QVERIFY(container.readFile(QStringLiteral("big.bin")).size() < 256 * 1024);
            QCOMPARE(counters, QStringList({"-", "-", "-", "-"}));
            QCOMPARE(open.window.repoContext.newCount, -1);
            QVERIFY(!open.ui()->detailButton->isEnabled());
            QVERIFY(!open.window.repoContext.statusList);
            QCOMPARE(open.shownRows(), QStringList({"empty|", "v1|", "v2|*"}));
            QVERIFY(open.window.revList && open.window.revList->valid);
            // The repository was not reopened: the window's context is the one it opened.
            QVERIFY(open.window.repoContext.repo);
            open.ui()->overviewTabWidget->setCurrentIndex(0);
            QCOMPARE(open.ui()->versionNameLabel->text(), QStringLiteral("v2"));
        } else {
            QCOMPARE(container.headTree(), container.treeOf(QStringLiteral("v1")));
            QCOMPARE(counters, QStringList({"1", "0", "0", "0"}));
            QCOMPARE(open.window.repoContext.newCount, 1);
            QVERIFY(open.ui()->detailButton->isEnabled());
            QCOMPARE(open.window.repoContext.statusList, verified);
            QCOMPARE(open.window.revList, shownList);
            QCOMPARE(open.shownRows(), QStringList({"empty|", "v1|*", "v2|"}));
        }
    }

    // Without a version list (as after garbage collection) the first click only builds it; the
    // second sends the chosen version's own tag object.
    void switchRebuildsAMissingList()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        makeVersions(container);
        OpenWindow open(container);
        QObject::disconnect(&open.window, nullptr, open.window.worker, nullptr);
        open.ui()->overviewTabWidget->setCurrentIndex(1);
        QVERIFY(open.choose(QStringLiteral("empty")));
        open.window.dropVersionList();
        QSignalSpy switches(&open.window, &MainWindow::doSwitch);

        open.ui()->switchButton->click();
        QCOMPARE(switches.count(), 0);
        QVERIFY(open.window.revList && open.window.revList->valid);
        QVERIFY(open.ui()->overviewTabWidget->isEnabled());

        open.ui()->switchButton->click();
        QCOMPARE(switches.count(), 1);
        QCOMPARE(switches.first().at(0).value<void *>(), static_cast<void *>(&open.window.repoContext));
        const int chosen = open.listIndexOf(QStringLiteral("empty"));
        QCOMPARE(switches.first().at(1).value<void *>(), static_cast<void *>(open.window.revList->tagObjects[chosen]));
        QVERIFY(!open.ui()->overviewTabWidget->isEnabled());
        QCOMPARE(open.ui()->progressLabel->text(), QStringLiteral("Prepare Reset"));
    }

    void channelFilterCase()
    {
        MainWindow window;
        window.ui->checkCaseSensitiveVorbixs->setChecked(true);
        QCOMPARE(window.remoteProxyModel->filterCaseSensitivity(), Qt::CaseSensitive);
        QCOMPARE(window.versionProxyModel->filterCaseSensitivity(), Qt::CaseInsensitive);
        window.ui->checkCaseSensitiveVorbixs->setChecked(false);
        QCOMPARE(window.remoteProxyModel->filterCaseSensitivity(), Qt::CaseInsensitive);
    }
};

VM_TEST_MAIN(TestVersionTab)
#include "tst_versiontab.moc"
