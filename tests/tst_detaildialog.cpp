/*
 * Drives the details dialog against real repositories in temporary directories and checks what a
 * reset does to the files on disk. The usual path: ContainerFixture commits a version, the test
 * changes the working directory, openAndVerify() fills the window's status list, detailDialog
 * builds its rows from it, boxes and buttons are clicked, and files and log are compared. The list
 * has to be filled before the dialog is built. openAndVerify() also moves the process's current
 * directory, which CurrentDirGuard puts back. scenarios() feeds resetEntries(); the other tests
 * prepare their own changes.
 */
#include "ContainerFixture.h"
#include "DetailDialog.h"
#include "MainWindow.h"
#include "OrdinaryUser.h"
#include "RepositoryContext.h"
#include "TestEnvironment.h"
#include "TextFit.h"
#include "ui_detaildialog.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Remembers the current directory when it is made and returns to it when it goes. Tests declare it
// before the container and the window, so it is destroyed after them, also when a failed check
// leaves the test early.
struct CurrentDirGuard {
    QString saved = QDir::currentPath();
    ~CurrentDirGuard() { QDir::setCurrent(saved); }
};

// Opens the container at path in window, as the program does, and verifies it, so that the
// window holds the status list a details dialog is built from.
bool openAndVerify(MainWindow *window, const QString &path)
{
    QString error;
    int status = 0;
    // The order matters: init() gets no path and works from the current directory, and the list
    // can be read only once init() has set up the window's repoContext. Success needs both the
    // return value of refreshStatusList() and a status of 0.
    return QDir::setCurrent(path) && window->init(&error) == 0
        && refreshStatusList(&window->repoContext, &status) && status == 0;
}

// A file that is missing or cannot be opened gives a marker text, so comparing it with the
// expected content fails instead of passing for an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeOutside(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Stops the whole program: a QVERIFY here would leave just this helper, and the test would go
    // on with an outside file that was not written.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    // Set last, so that the file ends with exactly this mode, whatever the umask gave it when it
    // was created.
    QFile::setPermissions(path, permissions);
}

// Mode 0640 on disk. The Owner and User flags both stand for the first digit;
// QFileInfo::permissions() reports both sets, so the comparison for equality in the scenarios
// needs both here.
const QFile::Permissions outsideMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
    | QFileDevice::WriteUser | QFileDevice::ReadGroup;

// The dialog's rows by path: category text, whether the box can be ticked.
struct Row {
    // The row's number in the table and also its place in the dialog's pCheckBoxes. It stays valid
    // after a reset, because handled rows are hidden and not removed.
    int index;
    QString state;
    bool enabled;
};
// Reads the table through its cell widgets: box in column 0, state in 1, path in 2. Two rows with
// the same path text would merge into one map entry, which a comparison of counts then shows.
QMap<QString, Row> rowsOf(const detailDialog &dialog)
{
    QMap<QString, Row> rows;
    QTableWidget *table = dialog.ui->stateListTable;
    for (int i = 0; i < table->rowCount(); ++i) {
        const auto *path = qobject_cast<QLabel *>(table->cellWidget(i, 2));
        const auto *state = qobject_cast<QLabel *>(table->cellWidget(i, 1));
        const auto *box = qobject_cast<QCheckBox *>(table->cellWidget(i, 0));
        // qobject_cast gives null for a missing widget as well as for one of another type. QVERIFY
        // cannot be used in a function that returns a value, so the program is stopped.
        if (!path || !state || !box)
            qFatal("row %d lacks a widget", i);
        rows.insert(path->text(), {i, state->text(), box->isEnabled()});
    }
    return rows;
}

// The entries' paths as plain files; an entry that contains another one stays a directory.
QStringList decoyFiles(const QStringList &entries)
{
    QStringList files;
    // Taken by value, because the slash at the end is cut off this copy.
    for (QString path : entries) {
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        bool parent = false;
        // The added slash limits the match to real parents: for "d", "d/a.txt" and "d/b.txt" the
        // entry "d" is a parent and just the two files are returned, while "deep/er/file.txt"
        // would not make "d" a parent.
        for (const QString &other : entries)
            parent = parent || other.startsWith(path + QLatin1Char('/'));
        if (!parent)
            files << path;
    }
    return files;
}

// One scenario: what is done to the working directory, which rows are ticked (none named:
// "select all"), and what must hold afterwards.
struct Scenario {
    // Runs after commitBase() and before the window opens the container, so the status list
    // already contains its changes.
    std::function<void(ContainerFixture &, const QString &outside)> setup;
    QStringList ticked;
    QMap<QString, QString> expectedRows; // path -> state text, before the reset
    // Runs after the reset and gets the dialog's log as text. A failing check returns from this
    // function alone, which is why resetEntries() asks for currentTestFailed() afterwards.
    std::function<void(ContainerFixture &, const QString &outside, const QString &log)> check;
};

// Every scenario starts from one committed version with these files.
void commitBase(ContainerFixture &container)
{
    container.writeFile(QStringLiteral("tools/cfg.txt"), "config v1\n");
    // The last argument makes the file executable; the scenario that changes this file expects the
    // bit to come back.
    container.writeFile(QStringLiteral("bin/run.sh"), "#!/bin/sh\necho hi\n", true);
    container.writeFile(QStringLiteral("text/lines.txt"), "one\ntwo\n");
    container.writeFile(QStringLiteral("deep/er/file.txt"), "deep\n");
    container.writeFile(QStringLiteral("d/a.txt"), "A\n");
    container.writeFile(QStringLiteral("d/b.txt"), "B\n");
    container.writeFile(QStringLiteral("keep.txt"), "keep\n");
    // The version's name is also something git can resolve: a later test resets to "v1" by it.
    container.commitVersion(QStringLiteral("v1"));
}

// Builds the whole table anew on each call. The functions capture nothing, so the cases share no
// state and one can be copied out by its name. The members of each entry are in the order setup,
// ticked, expectedRows, check.
QMap<QString, Scenario> scenarios()
{
    QMap<QString, Scenario> all;
    all["untracked file"] = {[](ContainerFixture &c, const QString &) { c.writeFile("extra.txt", "extra"); },
                             {"extra.txt"},
                             {{"extra.txt", "new"}},
                             [](ContainerFixture &c, const QString &, const QString &) {
                                 QVERIFY(!QFileInfo::exists(c.filePath("extra.txt")));
                             }};
    all["untracked directory with hidden and read-only entries"] = {
        [](ContainerFixture &c, const QString &) {
            c.writeFile("newdir/.hidden", "h");
            c.writeFile("newdir/sub/ro.txt", "r");
            QFile::setPermissions(c.filePath("newdir/sub/ro.txt"), QFileDevice::ReadOwner);
            // Without write permission on the directory an ordinary user cannot delete the file in
            // it, so the removal has to change the permissions on its way down. The directory is
            // locked last, after its file was written.
            QFile::setPermissions(c.filePath("newdir/sub"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        },
        {"newdir/"},
        {{"newdir/", "new"}},
        [](ContainerFixture &c, const QString &, const QString &) {
            // One ticked row stands for the whole untracked tree; hidden and locked entries have
            // to go with it.
            QVERIFY(!QFileInfo::exists(c.filePath("newdir")));
        }};
    all["untracked link to an outside directory"] = {
        [](ContainerFixture &c, const QString &outside) {
            writeOutside(outside + "/dir/precious.txt", "precious", outsideMode);
            c.makeLink("outlink", outside + "/dir");
        },
        {"outlink"},
        {{"outlink", "new"}},
        [](ContainerFixture &c, const QString &outside, const QString &) {
            // exists() follows links, so the link itself is asked for separately. The outside file
            // must survive: the link is to be removed, not the directory it leads to.
            QVERIFY(!QFileInfo(c.filePath("outlink")).isSymLink());
            QVERIFY(!QFileInfo::exists(c.filePath("outlink")));
            QCOMPARE(readAll(outside + "/dir/precious.txt"), QByteArray("precious"));
        }};
    all["dangling link"] = {[](ContainerFixture &c, const QString &outside) { c.makeLink("dangling", outside + "/nothing"); },
                            {"dangling"},
                            {{"dangling", "new"}},
                            [](ContainerFixture &c, const QString &, const QString &) {
                                // exists() would be false for a dangling link even if it were
                                // still there; isSymLink() looks at the link itself.
                                QVERIFY(!QFileInfo(c.filePath("dangling")).isSymLink());
                            }};
    all["tracked file replaced by a link to an outside file"] = {
        [](ContainerFixture &c, const QString &outside) {
            writeOutside(outside + "/secret.txt", "secret", outsideMode);
            c.removePath("tools/cfg.txt");
            c.makeLink("tools/cfg.txt", outside + "/secret.txt");
        },
        {"tools/cfg.txt"},
        {{"tools/cfg.txt", "modified"}},
        [](ContainerFixture &c, const QString &outside, const QString &) {
            QCOMPARE(readAll(outside + "/secret.txt"), QByteArray("secret"));
            // Writing the old content or setting a mode through the link would change the outside
            // file; both its content and its permissions are compared.
            QCOMPARE(QFileInfo(outside + "/secret.txt").permissions(), outsideMode);
            QVERIFY(!QFileInfo(c.filePath("tools/cfg.txt")).isSymLink());
            QVERIFY(QFileInfo(c.filePath("tools/cfg.txt")).isFile());
            QCOMPARE(c.readFile("tools/cfg.txt"), QByteArray("config v1\n"));
        }};
    all["directory replaced by a link"] = {
        [](ContainerFixture &c, const QString &outside) {
            writeOutside(outside + "/dir/a.txt", "outside A", outsideMode);
            c.removePath("d");
            c.makeLink("d", outside + "/dir");
        },
        {},
        {{"d", "new"}, {"d/a.txt", "deleted"}, {"d/b.txt", "deleted"}},
        [](ContainerFixture &c, const QString &outside, const QString &) {
            QCOMPARE(readAll(outside + "/dir/a.txt"), QByteArray("outside A"));
            // The outside directory had no b.txt. If it appeared there, the restore would have
            // written through the link before the link was replaced by a directory.
            QVERIFY(!QFileInfo::exists(outside + "/dir/b.txt"));
            QVERIFY(!QFileInfo(c.filePath("d")).isSymLink() && QFileInfo(c.filePath("d")).isDir());
            QCOMPARE(c.readFile("d/a.txt"), QByteArray("A\n"));
            QCOMPARE(c.readFile("d/b.txt"), QByteArray("B\n"));
        }};
    all["deleted file behind a linked directory"] = {
        [](ContainerFixture &c, const QString &outside) {
            writeOutside(outside + "/dir/a.txt", "outside A", outsideMode);
            c.removePath("d");
            c.makeLink("d", outside + "/dir");
        },
        {"d/a.txt", "d/b.txt"},
        {{"d", "new"}, {"d/a.txt", "deleted"}, {"d/b.txt", "deleted"}},
        [](ContainerFixture &c, const QString &outside, const QString &log) {
            QCOMPARE(readAll(outside + "/dir/a.txt"), QByteArray("outside A"));
            QVERIFY(!QFileInfo::exists(outside + "/dir/b.txt"));
            // The link was not ticked, so it stays, and both files are reported in the log instead
            // of being written outside.
            QVERIFY(QFileInfo(c.filePath("d")).isSymLink());
            QVERIFY2(log.contains("Could not restore file: d/a.txt") && log.contains("Could not restore file: d/b.txt"),
                     qPrintable(log));
        }};
    all["line endings only"] = {[](ContainerFixture &c, const QString &) { c.writeFile("text/lines.txt", "one\r\ntwo\r\n"); },
                                {"text/lines.txt"},
                                {{"text/lines.txt", "modified"}},
                                [](ContainerFixture &c, const QString &, const QString &) {
                                    // Compared byte for byte: a difference in line endings alone
                                    // counts as a modification, and the restored file has the
                                    // committed line feeds.
                                    QCOMPARE(c.readFile("text/lines.txt"), QByteArray("one\ntwo\n"));
                                }};
    all["executable file changed"] = {[](ContainerFixture &c, const QString &) {
                                          // Rewritten without the executable bit, so the reset has
                                          // to bring back the mode as well as the content.
                                          c.writeFile("bin/run.sh", "#!/bin/sh\necho changed\n", false);
                                      },
                                      {"bin/run.sh"},
                                      {{"bin/run.sh", "modified"}},
                                      [](ContainerFixture &c, const QString &, const QString &) {
                                          QCOMPARE(c.readFile("bin/run.sh"), QByteArray("#!/bin/sh\necho hi\n"));
                                          QVERIFY(QFileInfo(c.filePath("bin/run.sh")).isExecutable());
                                      }};
    // Both folders are gone as well, so the restore has to create deep/ and deep/er/ before it can
    // write the file.
    all["deleted file in missing directories"] = {[](ContainerFixture &c, const QString &) { c.removePath("deep"); },
                                                  {"deep/er/file.txt"},
                                                  {{"deep/er/file.txt", "deleted"}},
                                                  [](ContainerFixture &c, const QString &, const QString &) {
                                                      QCOMPARE(c.readFile("deep/er/file.txt"), QByteArray("deep\n"));
                                                  }};
    all["staged-only change"] = {[](ContainerFixture &c, const QString &) {
                                     c.writeFile("keep.txt", "staged\n");
                                     // The new content is in the index and in the file alike, so
                                     // the file differs from HEAD but not from the index. Such a
                                     // row's box is disabled, yet "select all" ticks it and the
                                     // reset handles it.
                                     c.git({"add", "keep.txt"});
                                 },
                                 {},
                                 {{"keep.txt", "index (resolve with factory reset )"}},
                                 [](ContainerFixture &c, const QString &, const QString &) {
                                     // HEAD's version comes back into the working directory.
                                     QCOMPARE(c.readFile("keep.txt"), QByteArray("keep\n"));
                                 }};
    all["staged new file"] = {[](ContainerFixture &c, const QString &) {
                                  c.writeFile("staged.txt", "new\n");
                                  c.git({"add", "staged.txt"});
                              },
                              {},
                              {{"staged.txt", "index (resolve with factory reset )"}},
                              [](ContainerFixture &c, const QString &, const QString &) {
                                  // HEAD does not know this file, so going back to HEAD's state
                                  // means that it disappears.
                                  QVERIFY(!QFileInfo::exists(c.filePath("staged.txt")));
                              }};
    all["missing blob"] = {[](ContainerFixture &c, const QString &) {
                               // The blob's id has to be known before its object can be removed;
                               // trimmed() takes off the line feed of git's output.
                               const QString blob = c.git({"rev-parse", "HEAD:text/lines.txt"}).trimmed();
                               // A loose object lies in a directory named by the first two digits
                               // of its id, in a file named by the rest: id "ab12..." is
                               // .git/objects/ab/12....
                               c.removePath(".git/objects/" + blob.left(2) + "/" + blob.mid(2));
                               c.writeFile("text/lines.txt", "changed\n");
                           },
                           {"text/lines.txt"},
                           {{"text/lines.txt", "modified"}},
                           [](ContainerFixture &c, const QString &, const QString &log) {
                               QVERIFY2(log.contains("Could not restore file: text/lines.txt"), qPrintable(log));
                               // With the committed content gone, the user's changed file must
                               // stay as it is: it may not be removed or emptied before the old
                               // content is at hand.
                               QCOMPARE(c.readFile("text/lines.txt"), QByteArray("changed\n"));
                           }};
    return all;
}

} // namespace

// Holds the temporary directory that TMPDIR points into, so it exists as long as the suite object
// does.
class TestDetailDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_tmp;

private slots:
    void initTestCase()
    {
        // Sends QStandardPaths' locations to test directories, away from the user's own settings
        // and data.
        QStandardPaths::setTestModeEnabled(true);
        m_tmp.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vm-detailtmp-XXXXXX")));
        QVERIFY(m_tmp->isValid());
        // QDir::tempPath() reads TMPDIR on Unix, so the temporary directories that the tests make
        // with it from here on lie inside m_tmp. m_tmp itself was made just before, in the outer
        // one.
        qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    }

    void resetEntries_data()
    {
        QTest::addColumn<QString>("scenario");
        // Only the name goes into the data table; the test builds the scenarios again and picks
        // its own by that name.
        for (const QString &name : scenarios().keys())
            QTest::newRow(qPrintable(name)) << name;
    }
    // Each scenario is reset through the dialog while the process's current directory is a
    // decoy with the same relative paths, which must stay untouched.
    void resetEntries()
    {
        QFETCH(QString, scenario);
        // value() returns a copy, which outlives the temporary map it came from.
        const Scenario the = scenarios().value(scenario);
        CurrentDirGuard guard;
        ContainerFixture container;
        commitBase(container);
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        QTemporaryDir decoy(QDir::tempPath() + QStringLiteral("/vm-decoy-XXXXXX"));
        the.setup(container, outside.path());

        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));

        detailDialog dialog(&window);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Issue Details"));
        QCOMPARE(dialog.ui->stateListTable->horizontalHeaderItem(1)->text(), QStringLiteral("State"));
        QCOMPARE(dialog.ui->stateListTable->horizontalHeaderItem(2)->text(), QStringLiteral("Path"));
        // Read before the reset; the indexes are used again afterwards to find the same rows.
        const QMap<QString, Row> rows = rowsOf(dialog);
        // Equal counts, together with each expected path being found below, mean that the dialog
        // shows exactly the expected rows and no others.
        QCOMPARE(rows.size(), the.expectedRows.size());
        for (auto it = the.expectedRows.begin(); it != the.expectedRows.end(); ++it) {
            QVERIFY2(rows.contains(it.key()), qPrintable(QStringList(rows.keys()).join(',')));
            QCOMPARE(rows[it.key()].state, it.value());
            // Rows whose state begins with "index" cannot be ticked by hand; the others can.
            QCOMPARE(rows[it.key()].enabled, !it.value().startsWith(QLatin1String("index")));
        }

        // Same names in the current directory: nothing there may change.
        const QStringList decoys = decoyFiles(the.expectedRows.keys());
        for (const QString &path : decoys)
            writeOutside(decoy.filePath(path), "decoy", outsideMode);
        // Comes after the list was read and the dialog built. From here on, a relative path used
        // by the reset would hit a decoy and not the container.
        QVERIFY(QDir::setCurrent(decoy.path()));

        if (the.ticked.isEmpty()) {
            dialog.ui->selectAllButton->click();
        } else {
            for (const QString &path : the.ticked)
                dialog.pCheckBoxes[rows[path].index]->setChecked(true);
        }
        // After "select all" each box must be ticked, the disabled ones included. For scenarios
        // that name their rows the second half makes this pass.
        for (QCheckBox *box : dialog.pCheckBoxes)
            QVERIFY(box->isChecked() || !the.ticked.isEmpty());
        dialog.ui->resetButton->click();

        for (const QString &path : the.expectedRows.keys()) {
            const bool ticked = the.ticked.isEmpty() || the.ticked.contains(path);
            // A ticked row is hidden even when its file could not be restored, as in "missing
            // blob"; the log is then the place where the failure shows. Rows that were not ticked
            // stay visible.
            QCOMPARE(dialog.ui->stateListTable->isRowHidden(rows[path].index), ticked);
        }
        // A failed check inside a helper returns from that helper alone, so the state of the test
        // is asked for here, before the outcome is judged, and once more after check().
        QVERIFY(!QTest::currentTestFailed());
        the.check(container, outside.path(), dialog.ui->logTextEdit->toPlainText());
        if (QTest::currentTestFailed())
            return;
        for (const QString &path : decoys)
            QCOMPARE(readAll(decoy.filePath(path)), QByteArray("decoy"));
        // Nothing of the dialog's own work is left behind.
        QVERIFY(!container.git({"status", "--porcelain", "--ignored"}).contains(QStringLiteral("restore")));
    }

    // File names are bytes. Rows: names that are not UTF-8 (their text form names another file,
    // the "twin"), one that is UTF-8 holding U+FFFD, one with a line feed and one of 255 bytes.
    // A folder on the way to a listed entry that became a link after the listing: nothing is
    // removed or written through it, the link stays, and the log names it.
    void folderOnTheWayBecameALink_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("link"); // the folder that becomes a link

        QTest::newRow("new file") << "tools/extra.txt" << "tools";
        QTest::newRow("new folder") << "tools/newdir/" << "tools";
        QTest::newRow("new file two folders down") << "deep/er/extra.txt" << "deep";
        QTest::newRow("changed file restored") << "tools/cfg.txt" << "tools";
        QTest::newRow("deleted file restored") << "deep/er/file.txt" << "deep/er";
    }
    void folderOnTheWayBecameALink()
    {
        QFETCH(QString, entry);
        QFETCH(QString, link);
        CurrentDirGuard guard;
        ContainerFixture container;
        commitBase(container);
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        // Makes the change that puts entry on the list, chosen by its form: a slash at the end
        // means a new folder, a null readFile() a file that is not there yet. Of the committed
        // files, deep/er/file.txt is deleted and tools/cfg.txt is changed.
        if (entry.endsWith(QLatin1Char('/')))
            container.writeFile(entry + QStringLiteral("inner.txt"), "new");
        else if (container.readFile(entry).isNull())
            container.writeFile(entry, "new");
        else if (entry == QLatin1String("deep/er/file.txt"))
            container.removePath(entry);
        else
            container.writeFile(entry, "changed");

        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        detailDialog dialog(&window);
        const QMap<QString, Row> rows = rowsOf(dialog);
        QVERIFY2(rows.contains(entry), qPrintable(QStringList(rows.keys()).join(',')));

        // The folder moves out of the container and a link to it takes its place; what lies
        // there now is the user's and holds the same names.
        const QString moved = outside.filePath(QStringLiteral("moved"));
        // Done after the dialog was built, so its rows still describe the container as it was
        // before the folder turned into a link.
        QVERIFY(QDir().rename(container.filePath(link), moved));
        container.makeLink(link, moved);
        writeOutside(moved + QStringLiteral("/precious.txt"), "precious", outsideMode);
        // Taken after the move and the extra file, right before the reset, so a difference
        // afterwards can come just from the dialog.
        const QStringList outsideBefore = directorySnapshot(outside.path());

        dialog.pCheckBoxes[rows[entry].index]->setChecked(true);
        dialog.ui->resetButton->click();

        QCOMPARE(directorySnapshot(outside.path()), outsideBefore);
        QVERIFY(QFileInfo(container.filePath(link)).isSymLink());
        const QString log = dialog.ui->logTextEdit->toPlainText();
        // The log has to name the link itself. absoluteFilePath() does not resolve links, so for
        // deep/er/extra.txt the expected path is the one of deep in the container, not its target
        // outside.
        QVERIFY2(log.contains(QStringLiteral(" (") + QFileInfo(container.filePath(link)).absoluteFilePath()
                              + QStringLiteral(" is a link)")),
                 qPrintable(log));
    }

    void namesAsBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        // The bytes EF BF BD are proper UTF-8, so this name survives the way to text and back, and
        // twin equals name.
        QTest::newRow("U+FFFD as UTF-8") << QByteArray("caf\xef\xbf\xbd.txt");
        // A lone E9 is not UTF-8. Decoding turns it into U+FFFD and encoding that gives EF BF BD,
        // so this 8-byte name has a 10-byte twin, a different file.
        QTest::newRow("Latin-1 0xE9") << QByteArray("caf\xe9.txt");
        QTest::newRow("0xFF") << QByteArray("x\xff.txt");
        QTest::newRow("line feed") << QByteArray("line\nfeed.txt");
        // 250 + 1 + 4 = 255 bytes, the usual limit for one name. Its twin would need 257 bytes and
        // could not exist as a file.
        QTest::newRow("255 bytes") << QByteArray(250, 'n') + QByteArray("\xe9.txt");
    }
    // A changed, a deleted, an untracked file and an untracked directory of that name, all
    // reset with "select all": afterwards the working directory holds exactly the committed
    // bytes, and the committed twin is untouched.
    void namesAsBytes()
    {
        QFETCH(QByteArray, name);
        QCOMPARE(name.size() <= 255, true);
        // The name a program would reach if it took the path through text; for names that are not
        // UTF-8 this is another file.
        QByteArray twin = QFile::encodeName(QString::fromUtf8(name));
        if (twin.size() > 255)
            twin = name; // too long for a file name of its own
        CurrentDirGuard guard;
        ContainerFixture container;
        container.writeFileBytes("changed/" + name, "committed\n");
        container.writeFileBytes("deleted/" + name, "committed\n");
        container.writeFileBytes("new/keep.txt", "keep\n");
        // The twin is committed next to the place where the untracked file will lie. A removal
        // that went by the text form would delete this committed file and leave the untracked one.
        if (twin != name)
            container.writeFileBytes("new/" + twin, "twin\n");
        container.commitVersion(QStringLiteral("v1"));
        container.writeFileBytes("changed/" + name, "changed\n");
        container.removeFileBytes("deleted/" + name);
        container.writeFileBytes("new/" + name, "untracked\n");
        container.writeFileBytes(name + "/inner.txt", "untracked\n");

        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        detailDialog dialog(&window);
        QStringList shown = rowsOf(dialog).keys();
        shown.sort();
        QStringList expected;
        // The rows show the decoded text, in which a byte that is not UTF-8 appears as U+FFFD. The
        // four paths still differ by their folders, so no two merge in rowsOf().
        for (const QByteArray &path : {"changed/" + name, "deleted/" + name, "new/" + name, name + "/"})
            expected << QString::fromUtf8(path);
        expected.sort();
        QCOMPARE(shown, expected);

        dialog.ui->selectAllButton->click();
        dialog.ui->resetButton->click();
        // An empty log means that the dialog reported no failure for any of the entries.
        QCOMPARE(dialog.ui->logTextEdit->toPlainText(), QString());
        // The names are compared as bytes, so a file restored under the twin's name would show up
        // as a wrong or second entry.
        QCOMPARE(container.namesIn("changed"), QList<QByteArray>{name});
        QCOMPARE(container.readFileBytes("changed/" + name), QByteArray("committed\n"));
        QCOMPARE(container.namesIn("deleted"), QList<QByteArray>{name});
        QCOMPARE(container.readFileBytes("deleted/" + name), QByteArray("committed\n"));
        QList<QByteArray> inNew{"keep.txt"};
        if (twin != name)
            inNew << twin;
        std::sort(inNew.begin(), inNew.end());
        QCOMPARE(container.namesIn("new"), inNew);
        if (twin != name)
            QCOMPARE(container.readFileBytes("new/" + twin), QByteArray("twin\n"));
        // .gitignore and defaultconfig are not written by this test; they come with the fixture.
        // The untracked directory of that name must be gone from the top level.
        QCOMPARE(container.namesIn(QByteArray()),
                 (QList<QByteArray>{".gitignore", "changed", "defaultconfig", "deleted", "new"}));
        // Git itself has the last word: no changed, deleted or untracked entry is left.
        QCOMPARE(container.porcelain(), QStringList());
    }

    // The reported case: two committed names, one untracked name whose text form is that of a
    // committed one, and a change; "select all" and "reset to default".
    void reportedNamesCase()
    {
        const QByteArray replacement("caf\xef\xbf\xbd.txt");
        const QByteArray latin1("caf\xe9.txt");
        const QByteArray highByte("x\xff.txt");
        CurrentDirGuard guard;
        ContainerFixture container;
        container.writeFileBytes(replacement, "tracked\n");
        container.writeFileBytes(highByte, "tracked\n");
        container.commitVersion(QStringLiteral("v1"));
        container.writeFileBytes(latin1, "untracked\n");
        container.writeFileBytes(highByte, "changed\n");

        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        detailDialog dialog(&window);
        // The untracked Latin-1 name and the changed file. The committed name with U+FFFD reads
        // the same as the untracked one but is not listed.
        QCOMPARE(dialog.pCheckBoxes.size(), 2);
        dialog.ui->selectAllButton->click();
        dialog.ui->resetButton->click();
        QCOMPARE(dialog.ui->logTextEdit->toPlainText(), QString());
        // In byte order. The Latin-1 name is gone and its committed look-alike is still there.
        QCOMPARE(container.namesIn(QByteArray()),
                 (QList<QByteArray>{".gitignore", replacement, "defaultconfig", highByte}));
        QCOMPARE(container.readFileBytes(replacement), QByteArray("tracked\n"));
        QCOMPARE(container.readFileBytes(highByte), QByteArray("tracked\n"));
    }

    // After a switch that stopped part way the branch names the new version while the index file
    // may still hold the previous one (a full disk kept it from being written). A verification,
    // then "reset to default" in the details: every restored file gets the content of the
    // version the branch names, never the index's older one.
    void restoreWritesTheVersionTheBranchNames()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        commitBase(container);
        container.writeFile(QStringLiteral("tools/cfg.txt"), "config v2\n");
        container.writeFile(QStringLiteral("deep/er/file.txt"), "deep v2\n");
        container.commitVersion(QStringLiteral("v2"));
        // First everything goes back to v1: branch, index and files. The soft reset on the next
        // line then moves the branch alone to v2, so the index keeps v1's content.
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("v1")});
        container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--soft"), QStringLiteral("v2")});
        // The switch had written one file of the new version and cut another one short.
        container.writeFile(QStringLiteral("tools/cfg.txt"), "config v2\n");
        container.removePath(QStringLiteral("deep/er/file.txt"));
        // keep.txt is the same in both versions, so its damage shows against either; the deep file
        // differs between them and tells which version a restore reads.
        container.writeFile(QStringLiteral("keep.txt"), "damaged");

        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        detailDialog dialog(&window);
        const QMap<QString, Row> rows = rowsOf(dialog);
        QCOMPARE(rows.value(QStringLiteral("deep/er/file.txt")).state, QStringLiteral("deleted"));
        QCOMPARE(rows.value(QStringLiteral("keep.txt")).state, QStringLiteral("modified"));
        for (const Row &row : rows) {
            // Ticks what a user could tick by hand; rows that exist just because of the index stay
            // as they are.
            if (row.enabled)
                dialog.pCheckBoxes[row.index]->setChecked(true);
        }
        dialog.ui->resetButton->click();
        QCOMPARE(dialog.ui->logTextEdit->toPlainText(), QString());
        QCOMPARE(container.readFile(QStringLiteral("tools/cfg.txt")), QByteArray("config v2\n"));
        // The index still holds "deep\n" for this file; that content here would mean that the
        // restore read the index.
        QCOMPARE(container.readFile(QStringLiteral("deep/er/file.txt")), QByteArray("deep v2\n"));
        QCOMPARE(container.readFile(QStringLiteral("keep.txt")), QByteArray("keep\n"));
        // What the working directory holds now is the version: only the index differs from it.
        QCOMPARE(container.git({QStringLiteral("diff"), QStringLiteral("--stat"), QStringLiteral("v2")}), QString());
    }

    // The dialog works from its own copy of the list: replacing the window's list after the
    // dialog was built changes nothing it does.
    void dialogKeepsItsOwnCopyOfTheList()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        commitBase(container);
        container.writeFile(QStringLiteral("extra.txt"), "extra");
        container.writeFile(QStringLiteral("keep.txt"), "changed");
        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        detailDialog dialog(&window);
        QCOMPARE(dialog.pCheckBoxes.size(), 2);

        // Undoes both changes, so that the window's fresh list is empty while the dialog still
        // shows two rows. A dialog that looked into the window's list would find no entry for
        // them.
        container.removePath(QStringLiteral("extra.txt"));
        container.writeFile(QStringLiteral("keep.txt"), "keep\n");
        int status = 0;
        QVERIFY(refreshStatusList(&window.repoContext, &status));
        QCOMPARE(git_status_list_entrycount(window.repoContext.statusList), size_t(0));
        container.writeFile(QStringLiteral("keep.txt"), "changed again");

        dialog.ui->selectAllButton->click();
        dialog.ui->resetButton->click();
        QCOMPARE(container.readFile(QStringLiteral("keep.txt")), QByteArray("keep\n"));
        // extra.txt was already gone when the dialog came to remove it; that is not reported as a
        // failure.
        QVERIFY(dialog.ui->logTextEdit->toPlainText().isEmpty());
    }

    // A file that cannot be written is reported, and the old one stays as it was.
    void unwritableFile()
    {
        // Root writes into every directory: the dialog runs as an ordinary user.
        RUN_AS_ORDINARY_USER();
        CurrentDirGuard guard;
        ContainerFixture container;
        commitBase(container);
        container.writeFile(QStringLiteral("tools/cfg.txt"), "changed");
        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        detailDialog dialog(&window);
        // Takes away write permission on the folder, not on the file. The file could still be
        // overwritten in place, so the expected failure also shows that the restore needs a
        // writable folder.
        QVERIFY(QFile::setPermissions(container.filePath(QStringLiteral("tools")),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        dialog.ui->selectAllButton->click();
        dialog.ui->resetButton->click();
        // Given back before the checks: a failing one returns at once, and the fixture's directory
        // could then not be cleaned up.
        QFile::setPermissions(container.filePath(QStringLiteral("tools")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(dialog.ui->logTextEdit->toPlainText().contains(QStringLiteral("Could write file: tools/cfg.txt")));
        QCOMPARE(container.readFile(QStringLiteral("tools/cfg.txt")), QByteArray("changed"));
        QVERIFY(dialog.ui->stateListTable->isRowHidden(0));
    }

    // The window's counters after the dialog: a reset in it changed the working directory, so
    // the counts of the last verification no longer hold and show "-"; a dialog closed without
    // a reset leaves them.
    void countersAfterTheDialog_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("entry reset") << true;
        QTest::newRow("closed without a reset") << false;
    }
    void countersAfterTheDialog()
    {
        QFETCH(bool, reset);
        CurrentDirGuard guard;
        ContainerFixture container;
        commitBase(container);
        container.writeFile(QStringLiteral("extra.txt"), "extra");
        container.writeFile(QStringLiteral("keep.txt"), "changed\n");
        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        // Called directly in place of a verification started from the window; it brings the counts
        // of the fresh list into the labels and enables the details button.
        window.doVerifyFinished();
        QCOMPARE(window.ui->newFileLabel->text(), QStringLiteral("1"));
        QCOMPARE(window.ui->modFileLabel->text(), QStringLiteral("1"));
        QVERIFY(window.ui->detailButton->isEnabled());

        bool handled = false;
        QTimer driver;
        // The click on the details button returns only when the modal dialog is closed. The timer
        // keeps firing in the dialog's own event loop and operates the dialog from there; ticks
        // that find no such dialog do nothing.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<detailDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (reset) {
                dialog->pCheckBoxes[0]->setChecked(true);
                dialog->ui->resetButton->click();
            }
            handled = true;
            // Closes the dialog, which lets the click below return in both data rows.
            dialog->accept();
        });
        driver.start(10);
        window.ui->detailButton->click();
        driver.stop();
        // Without this, a click that opened no dialog could pass for a dialog closed without a
        // reset.
        QVERIFY(handled);
        QVERIFY(!window.ui->detailButton->isEnabled());
        const QStringList counters = {window.ui->newFileLabel->text(), window.ui->modFileLabel->text(),
                                      window.ui->removedFileLabel->text(), window.ui->indexFileLabel->text()};
        QCOMPARE(counters, reset ? QStringList({"-", "-", "-", "-"}) : QStringList({"1", "1", "0", "0"}));
        // -1 is the count's "not known" value, which the labels show as "-"; 0 would claim that
        // there are no new files.
        QCOMPARE(window.repoContext.newCount, reset ? -1 : 1);
    }

    // At its first size and at its smallest the list takes most of the height and the log below
    // a few lines; the state column fits its longest text with room before the path, and a
    // useful part of the paths stays in view.
    void layoutAtFirstAndSmallestSize_data()
    {
        QTest::addColumn<bool>("smallest");
        QTest::newRow("first size") << false;
        QTest::newRow("smallest size") << true;
    }
    void layoutAtFirstAndSmallestSize()
    {
        QFETCH(bool, smallest);
        CurrentDirGuard guard;
        ContainerFixture container;
        commitBase(container);
        container.writeFile(QStringLiteral("keep.txt"), "changed\n");
        container.removePath(QStringLiteral("d/a.txt"));
        // Together with the other changes this makes 23 rows: 20 new, one modified, one deleted,
        // one in the index. So the list is well filled and all four state texts occur.
        for (int i = 0; i < 20; ++i)
            container.writeFile(QStringLiteral("new%1.txt").arg(i), "new\n");
        container.writeFile(QStringLiteral("staged.txt"), "staged\n");
        container.git({QStringLiteral("add"), QStringLiteral("staged.txt")});

        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        detailDialog dialog(&window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.size(), QSize(908, 509));
        if (smallest) {
            // A size this small is raised to the dialog's minimum. The events have to be processed
            // before measuring, so that the table and the log have their new sizes.
            dialog.resize(1, 1);
            QCoreApplication::processEvents();
            QCOMPARE(dialog.size(), dialog.minimumSize());
        }

        const QTableWidget *table = dialog.ui->stateListTable;
        const QTextEdit *log = dialog.ui->logTextEdit;
        // The list must be more than one and a half times as high as the log: with a log of 100
        // pixels, at least 151.
        QVERIFY2(table->height() > log->height() * 3 / 2, qPrintable(QStringLiteral("%1 %2").arg(table->height()).arg(log->height())));
        // The part of the path column in view, from its left edge to the right edge of the
        // viewport. Room for about 20 average characters is asked for.
        const int pathShown = table->viewport()->width() - table->columnViewportPosition(2);
        const int pathWanted = table->fontMetrics().averageCharWidth() * 20;
        QVERIFY2(pathShown >= pathWanted, qPrintable(QStringLiteral("%1 < %2").arg(pathShown).arg(pathWanted)));

        QStringList states;
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto *state = qobject_cast<const QLabel *>(table->cellWidget(row, 1));
            const auto *path = qobject_cast<const QLabel *>(table->cellWidget(row, 2));
            QVERIFY(state && path);
            states << state->text();
            // Each label has coordinates of its own, so both are mapped to the viewport before the
            // end of the state text is compared with the start of the path text. At least 4 pixels
            // must lie between them.
            const int stateTextEnd = state->mapTo(table->viewport(), state->contentsRect().topLeft()).x()
                + state->fontMetrics().horizontalAdvance(state->text());
            const int pathTextStart = path->mapTo(table->viewport(), path->contentsRect().topLeft()).x();
            QVERIFY2(stateTextEnd + 4 <= pathTextStart,
                     qPrintable(QStringLiteral("%1: %2 %3").arg(state->text()).arg(stateTextEnd).arg(pathTextStart)));
        }
        // Makes sure that each category was among the measured rows, the longest text included;
        // without it the gap check could pass on short ones.
        for (const char *category : {"modified", "deleted", "new", "index (resolve with factory reset )"})
            QVERIFY2(states.contains(QLatin1String(category)), category);
    }

    // A path longer than the dialog is wide is cut in its middle, so its start and its file name
    // stay in sight, the table needs no horizontal scroll bar, and the path's tool tip shows it
    // whole.
    void longPathIsCutWithItsToolTip()
    {
        CurrentDirGuard guard;
        ContainerFixture container;
        commitBase(container);
        // 8 times 26 characters and 8 for the file name: 216 characters, too long for the column.
        const QString longPath = QStringLiteral("a-rather-long-folder-name/").repeated(8) + QStringLiteral("file.txt");
        // Committed first and changed later, so that the list shows the file's full path. An
        // untracked one would be listed as its top folder.
        container.writeFile(longPath, "committed\n");
        container.commitVersion(QStringLiteral("v2"));
        container.writeFile(longPath, "changed\n");
        container.writeFile(QStringLiteral("keep.txt"), "changed\n");

        MainWindow window;
        QVERIFY(openAndVerify(&window, container.path()));
        detailDialog dialog(&window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();

        const QTableWidget *table = dialog.ui->stateListTable;
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        // The path column ends exactly at the edge of the viewport, so there is neither a gap nor
        // something to scroll to.
        QCOMPARE(table->columnViewportPosition(2) + table->columnWidth(2), table->viewport()->width());
        QStringList toolTips;
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto *path = qobject_cast<const QLabel *>(table->cellWidget(row, 2));
            QVERIFY(path);
            QVERIFY(path->width() <= table->columnWidth(2));
            // The tool tip holds markup; it is turned back into plain text before it is compared
            // with the path.
            toolTips << QTextDocumentFragment::fromHtml(path->toolTip()).toPlainText();
            const auto *elided = qobject_cast<const ElidedLabel *>(path);
            QVERIFY(elided);
            // text() still gives the whole path, while shownText() gives what is painted; rows are
            // therefore found by the former and the cut is checked on the latter.
            if (path->text() != longPath)
                continue;
            const QString shown = elided->shownText();
            // U+2026 is the ellipsis that stands for the part cut out.
            QVERIFY2(elided->isCut() && shown.contains(QChar(0x2026)), qPrintable(shown));
            QVERIFY2(shown.startsWith(QLatin1String("a-rather-")) && shown.endsWith(QLatin1String("-name/file.txt")),
                     qPrintable(shown));
        }
        toolTips.sort();
        QCOMPARE(toolTips, QStringList({longPath, QStringLiteral("keep.txt")}));
    }

    // The window has not opened a container, so it has no list. The dialog then keeps the title
    // "Dialog" instead of "Issue Details" and has three columns but no rows, and both buttons must
    // cope with that.
    void withoutStatusList()
    {
        MainWindow window;
        detailDialog dialog(&window);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(dialog.ui->stateListTable->rowCount(), 0);
        QCOMPARE(dialog.ui->stateListTable->columnCount(), 3);
        QCOMPARE(dialog.size(), QSize(908, 509));
        // Puts a line into the log first, so that the empty log after the click shows that a reset
        // clears the old messages even with nothing to do.
        dialog.log(3, QStringLiteral("old line"));
        dialog.ui->selectAllButton->click();
        dialog.ui->resetButton->click();
        QVERIFY(dialog.ui->logTextEdit->toPlainText().isEmpty());
        QVERIFY(dialog.ui->resetButton->isEnabled());
    }
};

VM_TEST_MAIN(TestDetailDialog)
#include "tst_detaildialog.moc"
