// The update-package tabs of the main window on offscreen widgets, with the window's real worker
// thread on real containers: writing a package between two chosen versions (tab 3), checking a
// package and showing its description (tab 2), applying it as a new version, and refusing
// damaged packages without changing the container.
#include "ContainerFixture.h"
#include "MainWindow.h"
#include "PackageImage.h"
#include "PackageWorkerRig.h"
#include "RevList.h"
#include "TestEnvironment.h"
#include "VisuState.h"
#include "Worker.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

const int waitMs = 60000;
const int installTab = 2;
const int createTab = 3;

// A version name and description that would be markup if anything read them as HTML.
const QString v2Name = QStringLiteral("v2<i>&amp;");
const QString v2Message = QStringLiteral("Second <b>release</b>\nline two");

void writeV1(ContainerFixture &container)
{
    container.writeFile(QStringLiteral("a.txt"), "one\n");
    container.writeFile(QStringLiteral("deep/er/path/c.txt"), "deep\n");
    container.writeFile(QStringLiteral("gone.txt"), "to be deleted\n");
    container.writeFile(QStringLiteral("run.sh"), "#!/bin/sh\n", true);
}

void writeV2(ContainerFixture &container)
{
    container.writeFile(QStringLiteral("a.txt"), "two\n");
    container.removePath(QStringLiteral("gone.txt"));
    container.writeFile(QStringLiteral("new.txt"), "new\n");
}

QStringList sortedTags(const ContainerFixture &container)
{
    QStringList tags = container.git({"tag", "-l"}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    tags.sort();
    return tags;
}

git_oid oidOf(const ContainerFixture &container, const QString &rev)
{
    git_oid id = {};
    git_oid_fromstr(&id, container.git({"rev-parse", rev}).trimmed().toLatin1().constData());
    return id;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A main window on a container, opened as at start-up, whose worker's answers are also recorded
// here (after the window has handled each of them: the window's connections come first).
struct OpenWindow {
    CurrentDirectory cwd;
    MainWindow window;
    PackageAnswerRecorder answers;
    QStringList chooserCalls;
    QString chooserAnswer;

    explicit OpenWindow(const QString &path) : cwd(path)
    {
        window.runMessageBox = [](QMessageBox &) { return int(QMessageBox::No); };
        const auto chooser = [this](const QString &kind) {
            return [this, kind](const QString &caption, const QString &directory, const QString &filter) {
                chooserCalls << QStringList({kind, caption, directory, filter}).join(QLatin1Char('|'));
                return chooserAnswer;
            };
        };
        window.chooseSaveFile = chooser(QStringLiteral("save"));
        window.chooseOpenFile = chooser(QStringLiteral("open"));
        QString error;
        if (window.init(&error) != 0)
            qFatal("cannot open the container: %s", qPrintable(error));
        window.refresh();
        QObject::connect(window.worker, &Worker::log, &answers, &PackageAnswerRecorder::onLog);
        QObject::connect(window.worker, &Worker::setVisuState, &answers, &PackageAnswerRecorder::onState);
        QObject::connect(window.worker, &Worker::upDateVersionInfo, &answers, &PackageAnswerRecorder::onVersionInfo);
    }
    Ui::MainWindow *ui() const { return window.ui; }
    QString log() const { return window.ui->logTextEdit->toPlainText(); }
    bool idle() const { return window.ui->overviewTabWidget->isEnabled() && !window.ui->progressBar->isVisible(); }
    QStringList boxItems(const QComboBox *box) const
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    int boxIndexOf(const QComboBox *box, const QString &name) const
    {
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).startsWith(name + QStringLiteral(" : ")))
                return i;
        return -1;
    }
    QStringList versionTableNames() const
    {
        QStringList names;
        for (int row = 0; row < window.versionModel->rowCount(); ++row)
            names << window.versionModel->item(row, 1)->text();
        names.sort();
        return names;
    }
};

// What applying or refusing a package may change: nothing but the tag references.
QStringList withoutTags(QStringList snapshot)
{
    snapshot.erase(std::remove_if(snapshot.begin(), snapshot.end(),
                                  [](const QString &line) {
                                      return line.startsWith(QLatin1String("ref file refs/tags/"))
                                          || line.startsWith(QLatin1String("packed-refs"));
                                  }),
                   snapshot.end());
    return snapshot;
}

} // namespace

class TestPackageTabs : public QObject
{
    Q_OBJECT
    std::unique_ptr<ContainerFixture> m_source; // versions "empty", "v1", v2Name
    std::unique_ptr<QTemporaryDir> m_files;
    QString m_package;                           // v1 -> v2Name, written by the engine
    QByteArray m_packageBytes;

private slots:
    void initTestCase()
    {
        TestEnvironment::isolateUserFiles();
        git_libgit2_init();
        m_files.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vm-packages-XXXXXX")));
        QVERIFY(m_files->isValid());

        m_source.reset(new ContainerFixture);
        writeV1(*m_source);
        m_source->commitVersion(QStringLiteral("v1"));
        writeV2(*m_source);
        m_source->commitVersion(v2Name, v2Message);

        m_package = m_files->path() + QStringLiteral("/v1-v2.mgr");
        PackageWorkerRig rig(m_source->path());
        QVERIFY(rig.isOpen());
        CreatePayLoad payload;
        payload.originTreeId = oidOf(*m_source, QStringLiteral("v1^{tree}"));
        payload.targetTreeId = oidOf(*m_source, v2Name + QStringLiteral("^{tree}"));
        payload.targetTagId = oidOf(*m_source, QStringLiteral("refs/tags/") + v2Name);
        payload.outFileName = m_package;
        QCOMPARE(rig.create(payload), int(VisuState::CreateFinished));
        QFile file(m_package);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_packageBytes = file.readAll();
        QVERIFY(m_packageBytes.size() > 168);
    }
    void cleanupTestCase()
    {
        m_source.reset();
        git_libgit2_shutdown();
    }

    // The whole road: tab 3 writes the package between two chosen versions on the worker
    // thread, tab 2 of another container that holds only the origin checks it, shows its
    // description as written and applies it as a new version, which the version tabs list.
    void writeCheckAndApply()
    {
        const QString outDir = m_files->path() + QStringLiteral("/<i>out&amp;");
        QVERIFY(QDir().mkpath(outDir));
        const QString written = outDir + QStringLiteral("/update.mgr");
        {
            OpenWindow open(m_source->path());
            open.ui()->outPatchFileLineEdit->setText(QStringLiteral("left over"));
            open.ui()->overviewTabWidget->setCurrentIndex(createTab);

            QCOMPARE(open.boxItems(open.ui()->fromComboBox), open.boxItems(open.ui()->toComboBox));
            QCOMPARE(open.ui()->fromComboBox->count(), 3);
            QVERIFY(open.ui()->outPatchFileLineEdit->text().isEmpty());
            const int v1 = open.boxIndexOf(open.ui()->fromComboBox, QStringLiteral("v1"));
            const int v2 = open.boxIndexOf(open.ui()->toComboBox, v2Name);
            QVERIFY(v1 >= 0 && v2 >= 0);
            // The description's first line, markup shown as written; the whole message, never
            // interpreted, is the item's tool tip.
            QCOMPARE(open.ui()->toComboBox->itemText(v2), v2Name + QStringLiteral(" : Second <b>release</b>"));
            const QString toolTip = open.ui()->toComboBox->itemData(v2, Qt::ToolTipRole).toString();
            QVERIFY2(toolTip.contains(QStringLiteral("Second &lt;b&gt;release&lt;/b&gt;\nline two")), qPrintable(toolTip));
            open.ui()->fromComboBox->setCurrentIndex(v1);
            open.ui()->toComboBox->setCurrentIndex(v2);
            QVERIFY(open.ui()->createButton->isEnabled());
            QVERIFY(open.log().isEmpty());

            open.chooserAnswer = written;
            open.ui()->browseOutputButton->click();
            QCOMPARE(open.chooserCalls, QStringList({"save|Save UpdatePackage|../|VorbixManager (*.mgr)"}));
            QCOMPARE(open.ui()->outPatchFileLineEdit->text(), written);

            open.ui()->createButton->click();
            QVERIFY(!open.ui()->overviewTabWidget->isEnabled()); // busy until the worker answers
            QTRY_VERIFY_WITH_TIMEOUT(open.answers.finalCount > 0, waitMs);
            QCOMPARE(open.answers.states, QList<int>({VisuState::CreateFinished}));
            QVERIFY(open.idle());
            QVERIFY(QFileInfo(written).isFile());
            // The path is outside text: the log line shows it as written.
            QVERIFY2(open.log().contains(QStringLiteral("UpdatePackage sucsessfully written to ") + written),
                     qPrintable(open.log()));
            QVERIFY(!open.log().contains(QLatin1String("ERROR")));
        }

        ContainerFixture target;
        writeV1(target);
        target.commitVersion(QStringLiteral("v1"));
        QCOMPARE(target.treeOf(QStringLiteral("v1")), m_source->treeOf(QStringLiteral("v1")));
        const QStringList before = target.snapshot();

        OpenWindow open(target.path());
        open.ui()->overviewTabWidget->setCurrentIndex(installTab);
        QCOMPARE(open.ui()->headerLabel->text(), QStringLiteral("-"));
        QVERIFY(!open.ui()->applyButton->isEnabled());
        QVERIFY(open.answers.states.isEmpty()); // nothing to check yet

        open.chooserAnswer = written;
        open.ui()->browseInputButton->click();
        QCOMPARE(open.chooserCalls, QStringList({"open|Open UpdatePackage|../|VorbixManager (*.mgr)"}));
        QCOMPARE(open.ui()->inPatchFileLineEdit->text(), written);
        QTRY_VERIFY_WITH_TIMEOUT(open.answers.finalCount > 0, waitMs);
        QCOMPARE(open.answers.states, QList<int>({VisuState::PatchFileValid}));
        QVERIFY(open.idle());
        QVERIFY(open.ui()->applyButton->isEnabled());
        QCOMPARE(open.ui()->headerLabel->textFormat(), Qt::PlainText);
        QCOMPARE(open.ui()->headerLabel->text(),
                 QStringLiteral("Name: %1\nVersionhash: %2\nNew: 1\nModified: 1\nDeleted: 1\n")
                     .arg(v2Name, m_source->treeOf(v2Name)));

        open.answers.clear();
        open.ui()->applyButton->click();
        QVERIFY(open.log().contains(QLatin1String("Prepare apply state...")));
        QVERIFY(!open.ui()->overviewTabWidget->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(open.answers.finalCount > 0, waitMs);
        QCOMPARE(open.answers.states, QList<int>({VisuState::ApplyDone}));
        QVERIFY(open.idle());
        QVERIFY2(open.log().contains(QLatin1String("Prepare apply state...")), qPrintable(open.log()));
        QVERIFY(!open.log().contains(QLatin1String("ERROR")));

        // A new version with the target's tree; HEAD, index and working directory untouched.
        QCOMPARE(sortedTags(target), QStringList({"empty", "v1", v2Name}));
        QCOMPARE(target.treeOf(v2Name), m_source->treeOf(v2Name));
        QCOMPARE(target.git({"cat-file", "tag", v2Name}).section(QStringLiteral("\n\n"), 1), v2Message + "\n");
        QCOMPARE(withoutTags(target.snapshot()), withoutTags(before));

        // Listed by the version tabs the next time they are entered.
        open.ui()->overviewTabWidget->setCurrentIndex(1);
        QCOMPARE(open.versionTableNames(), QStringList({"empty", "v1", v2Name}));
        open.ui()->overviewTabWidget->setCurrentIndex(createTab);
        QVERIFY(open.boxIndexOf(open.ui()->toComboBox, v2Name) >= 0);
    }

    // A damaged or unusable package is refused by the check (13) or, when the damage comes
    // after the check or the origin is missing, by the apply (16); the container stays exactly
    // as it was.
    void damagedPackagesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("checked");  // the file's bytes at the check
        QTest::addColumn<QByteArray>("applied");  // its bytes at the apply (empty: unchanged)
        QTest::addColumn<bool>("withOrigin");
        QTest::addColumn<int>("checkState");
        QTest::addColumn<QString>("error");

        QByteArray flipped = m_packageBytes;
        flipped[flipped.size() / 2] = char(flipped.at(flipped.size() / 2) ^ 0x10);
        PackageImage image;
        QVERIFY(PackageImage::parse(m_packageBytes, &image));
        image.paths[0] = "../escaped.txt";
        const QByteArray escaping = image.serialize();

        QTest::newRow("flipped bit") << flipped << QByteArray() << true << int(VisuState::PatchFileInvalid)
                                     << "Checksum missmatch";
        QTest::newRow("truncated") << m_packageBytes.left(200) << QByteArray() << true
                                   << int(VisuState::PatchFileInvalid) << "";
        QTest::newRow("path leaves the container, checksum fixed")
            << escaping << QByteArray() << true << int(VisuState::PatchFileInvalid) << "";
        QTest::newRow("not a package") << QByteArray("hello") << QByteArray() << true
                                       << int(VisuState::PatchFileInvalid) << "";
        QTest::newRow("damaged after the check") << m_packageBytes << flipped << true
                                                 << int(VisuState::PatchFileValid) << "Checksum not valid";
        QTest::newRow("origin missing") << m_packageBytes << QByteArray() << false
                                        << int(VisuState::PatchFileValid) << "Could not lookup starting version";
    }
    void damagedPackagesChangeNothing()
    {
        QFETCH(QByteArray, checked);
        QFETCH(QByteArray, applied);
        QFETCH(bool, withOrigin);
        QFETCH(int, checkState);
        QFETCH(QString, error);

        ContainerFixture target;
        if (withOrigin) {
            writeV1(target);
            target.commitVersion(QStringLiteral("v1"));
        }
        const QStringList tags = sortedTags(target);
        const QStringList before = target.snapshot();
        const QString path = m_files->path() + QStringLiteral("/damaged.mgr");
        QVERIFY(writeBytes(path, checked));

        OpenWindow open(target.path());
        open.ui()->overviewTabWidget->setCurrentIndex(installTab);
        open.chooserAnswer = path;
        open.ui()->browseInputButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(open.answers.finalCount > 0, waitMs);
        QCOMPARE(open.answers.states, QList<int>({checkState}));
        QVERIFY(open.idle());

        if (checkState == VisuState::PatchFileInvalid) {
            QCOMPARE(open.ui()->headerLabel->text(), QStringLiteral("-"));
            QVERIFY(!open.ui()->applyButton->isEnabled());
            QVERIFY(open.answers.versionInfos.isEmpty());
        } else {
            QVERIFY(open.ui()->applyButton->isEnabled());
            if (!applied.isEmpty())
                QVERIFY(writeBytes(path, applied));
            open.answers.clear();
            open.ui()->applyButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(open.answers.finalCount > 0, waitMs);
            QCOMPARE(open.answers.states, QList<int>({VisuState::ApplyFailed}));
            QVERIFY(open.idle());
        }
        QVERIFY2(open.log().contains(QLatin1String("ERROR")), qPrintable(open.log()));
        QVERIFY2(open.log().contains(error), qPrintable(open.log()));
        QCOMPARE(sortedTags(target), tags);
        QCOMPARE(target.snapshot(), before);
    }

    // The saved name always ends in ".mgr", whichever chooser gave the name: a name without the
    // extension gets it, and a name completed so never replaces a file without asking; declined,
    // the chooser comes back.
    void savedNameEndsInPackageSuffix_data()
    {
        QTest::addColumn<QStringList>("answers"); // the chooser's answers in turn, in a fresh directory
        QTest::addColumn<int>("replace");         // the answer to a question about replacing
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("questions");
        const int no = QMessageBox::No;
        const int yes = QMessageBox::Yes;
        const QStringList none;
        const QStringList asked = {"Save UpdatePackage|old.mgr already exists.\nDo you want to replace it?"};
        QTest::newRow("name without extension") << QStringList({"pkg"}) << no << "pkg.mgr" << none;
        QTest::newRow("name with extension") << QStringList({"pkg.mgr"}) << no << "pkg.mgr" << none;
        QTest::newRow("extension in capitals") << QStringList({"pkg.MGR"}) << no << "pkg.MGR" << none;
        QTest::newRow("another extension") << QStringList({"pkg.v2"}) << no << "pkg.v2.mgr" << none;
        QTest::newRow("existing file chosen with its extension") << QStringList({"old.mgr"}) << no << "old.mgr" << none;
        QTest::newRow("completed name exists, replaced") << QStringList({"old"}) << yes << "old.mgr" << asked;
        QTest::newRow("completed name exists, declined") << QStringList({"old", "other"}) << no << "other.mgr" << asked;
        QTest::newRow("cancelled") << QStringList({""}) << no << "" << none;
    }
    void savedNameEndsInPackageSuffix()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, replace);
        QFETCH(QString, shown);
        QFETCH(QStringList, questions);
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vm-save-XXXXXX"));
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("old.mgr")), "old"));
        const auto inDir = [&dir](const QString &name) { return name.isEmpty() ? name : dir.filePath(name); };

        OpenWindow open(m_source->path());
        QStringList asked;
        open.window.runMessageBox = [&asked, replace](QMessageBox &box) {
            asked << box.windowTitle() + QLatin1Char('|') + box.text();
            return replace;
        };
        int calls = 0;
        open.window.chooseSaveFile = [&](const QString &, const QString &, const QString &) {
            return calls < answers.size() ? inDir(answers.at(calls++)) : QString();
        };
        open.ui()->overviewTabWidget->setCurrentIndex(createTab);
        open.ui()->browseOutputButton->click();
        QCOMPARE(calls, answers.size());
        QCOMPARE(asked, questions);
        QCOMPARE(open.ui()->outPatchFileLineEdit->text(), inDir(shown));
    }

    // Qt's own save chooser, as used where the platform offers no native one, completes a typed
    // name with the extension itself.
    void ownSaveChooserAddsSuffix()
    {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vm-save-XXXXXX"));
        OpenWindow open(m_source->path());
        open.window.chooseSaveFile = nullptr;
        open.ui()->overviewTabWidget->setCurrentIndex(createTab);
        QString suffix;
        QStringList offered;
        int ticks = 0;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!chooser)
                return;
            suffix = chooser->defaultSuffix();
            QCOMPARE(chooser->acceptMode(), QFileDialog::AcceptSave);
            // The name as typed into the chooser's own field (selectFile leaves a field that has
            // the focus alone), taken once the chooser offers it.
            auto *nameField = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (nameField && chooser->directory().absolutePath() != QDir(dir.path()).absolutePath())
                chooser->setDirectory(dir.path());
            else if (nameField)
                nameField->setText(QStringLiteral("typed"));
            offered = chooser->selectedFiles();
            if (offered.value(0).endsWith(QLatin1String("typed.mgr")))
                QMetaObject::invokeMethod(chooser, "accept");
            else if (++ticks > 250)
                chooser->reject(); // fails below instead of waiting for ever
        });
        answer.start();
        open.ui()->browseOutputButton->click();
        answer.stop();
        QCOMPARE(suffix, QStringLiteral("mgr"));
        QVERIFY2(offered.value(0).endsWith(QLatin1String("typed.mgr")), qPrintable(offered.join(QLatin1Char(','))));
        QCOMPARE(QFileInfo(open.ui()->outPatchFileLineEdit->text()).absoluteFilePath(), dir.filePath(QStringLiteral("typed.mgr")));
    }

    // A path typed into the field gets the extension when the package is written.
    void typedPathGetsPackageSuffix()
    {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vm-save-XXXXXX"));
        OpenWindow open(m_source->path());
        open.ui()->overviewTabWidget->setCurrentIndex(createTab);
        open.ui()->fromComboBox->setCurrentIndex(open.boxIndexOf(open.ui()->fromComboBox, QStringLiteral("v1")));
        open.ui()->toComboBox->setCurrentIndex(open.boxIndexOf(open.ui()->toComboBox, v2Name));
        open.ui()->outPatchFileLineEdit->setText(dir.filePath(QStringLiteral("typed")));
        open.ui()->createButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(open.answers.finalCount > 0, waitMs);
        QCOMPARE(open.answers.states, QList<int>({VisuState::CreateFinished}));
        QCOMPARE(open.ui()->outPatchFileLineEdit->text(), dir.filePath(QStringLiteral("typed.mgr")));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("typed.mgr"))).isFile());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("typed"))));

        // The completed name is an existing file now: it is replaced only when the user says so.
        QFile existing(dir.filePath(QStringLiteral("typed.mgr")));
        QVERIFY(existing.open(QIODevice::WriteOnly | QIODevice::Truncate) && existing.write("keep") == 4);
        existing.close();
        int questions = 0;
        int answer = QMessageBox::No;
        open.window.runMessageBox = [&](QMessageBox &) {
            ++questions;
            return answer;
        };
        open.ui()->outPatchFileLineEdit->setText(dir.filePath(QStringLiteral("typed")));
        open.ui()->createButton->click();
        QCOMPARE(questions, 1);
        QCOMPARE(open.answers.finalCount, 1);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep"));
        existing.close();
        answer = QMessageBox::Yes;
        open.ui()->createButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(open.answers.finalCount > 1, waitMs);
        QCOMPARE(questions, 2);
        QVERIFY(QFileInfo(existing).size() > 4);
    }

    // Tab 3's choices: versions with the same tree cannot be chosen (button disabled, info line;
    // a create through the slot is refused and sends nothing); a single version likewise; a
    // cancelled chooser empties the path; an empty path is refused by the worker.
    void createTabChoices()
    {
        ContainerFixture container;
        writeV1(container);
        container.commitVersion(QStringLiteral("v1"));
        container.commitVersion(QStringLiteral("v1copy"), QStringLiteral("first\nsecond"));
        writeV2(container);
        container.commitVersion(QStringLiteral("v2"));

        OpenWindow open(container.path());
        open.ui()->overviewTabWidget->setCurrentIndex(createTab);
        QCOMPARE(open.ui()->fromComboBox->currentIndex(), 0);
        QCOMPARE(open.ui()->toComboBox->currentIndex(), 1);
        const int v1 = open.boxIndexOf(open.ui()->fromComboBox, QStringLiteral("v1"));
        const int copy = open.boxIndexOf(open.ui()->toComboBox, QStringLiteral("v1copy"));
        const int v2 = open.boxIndexOf(open.ui()->toComboBox, QStringLiteral("v2"));
        // A message of several lines shows its first line; the tool tip holds all of it.
        QCOMPARE(open.ui()->toComboBox->itemText(copy), QStringLiteral("v1copy : first"));
        QCOMPARE(open.ui()->fromComboBox->itemText(copy), QStringLiteral("v1copy : first"));
        QVERIFY(open.ui()->toComboBox->itemData(copy, Qt::ToolTipRole).toString().contains(QStringLiteral("v1copy : first\nsecond")));

        open.ui()->fromComboBox->setCurrentIndex(v1);
        open.ui()->toComboBox->setCurrentIndex(v2);
        QVERIFY(open.ui()->createButton->isEnabled());
        open.ui()->toComboBox->setCurrentIndex(copy);
        QVERIFY(!open.ui()->createButton->isEnabled());
        QCOMPARE(open.log().count(QStringLiteral("Selected versions have the same treeid")), 1);

        QVERIFY(QMetaObject::invokeMethod(&open.window, "createButtonClicked"));
        QVERIFY(open.log().contains(QStringLiteral("Can not create update from the same tree")));
        QVERIFY(open.idle());

        open.ui()->toComboBox->setCurrentIndex(v2);
        QVERIFY(open.ui()->createButton->isEnabled());
        QVERIFY(open.log().isEmpty());

        open.ui()->outPatchFileLineEdit->setText(QStringLiteral("chosen before"));
        open.chooserAnswer.clear();
        open.ui()->browseOutputButton->click();
        QVERIFY(open.ui()->outPatchFileLineEdit->text().isEmpty());

        // An empty path goes to the worker, which refuses it.
        open.ui()->createButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(open.answers.finalCount > 0, waitMs);
        QCOMPARE(open.answers.states, QList<int>({VisuState::CreateAborted}));
        QVERIFY(open.idle());
        QVERIFY(open.log().contains(QLatin1String("Could not open File")));
        QVERIFY(open.ui()->createButton->isEnabled()); // keeps its state after a request
        // No request was sent for the refused same-tree create: the worker answered once.
        QCOMPARE(open.answers.finalCount, 1);

        // A container with one version.
        ContainerFixture single;
        OpenWindow one(single.path());
        one.ui()->overviewTabWidget->setCurrentIndex(createTab);
        QCOMPARE(one.boxItems(one.ui()->fromComboBox), QStringList({"empty : empty"}));
        QCOMPARE(one.boxItems(one.ui()->toComboBox), QStringList({"empty : empty"}));
        QVERIFY(!one.ui()->createButton->isEnabled());
        QCOMPARE(one.log().count(QStringLiteral("Selected versions have the same treeid")), 1);
    }

    // A version deleted on the version tab and then applied again from its package: no version
    // has its content any more, but the container still holds it, so only the version is made
    // again, and the log says so.
    void applyAgainAfterTheVersionWasDeleted()
    {
        ContainerFixture target;
        writeV1(target);
        target.commitVersion(QStringLiteral("v1"));
        OpenWindow open(target.path());
        // Tab 2 checks the package on every entry; then it is applied.
        const auto enterTabAndApply = [&] {
            open.answers.clear();
            open.ui()->overviewTabWidget->setCurrentIndex(installTab);
            QTRY_COMPARE_WITH_TIMEOUT(open.answers.finalCount, 1, waitMs);
            QVERIFY(open.ui()->applyButton->isEnabled());
            open.ui()->applyButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(open.answers.finalCount, 2, waitMs);
            QCOMPARE(open.answers.states, QList<int>({VisuState::PatchFileValid, VisuState::ApplyDone}));
            QCOMPARE(open.answers.logLines(3), QStringList());
        };
        open.chooserAnswer = m_package;
        open.ui()->overviewTabWidget->setCurrentIndex(installTab);
        open.ui()->browseInputButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(open.answers.finalCount, 1, waitMs);
        open.ui()->overviewTabWidget->setCurrentIndex(0);
        enterTabAndApply();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(open.answers.logLines(1), QStringList({"Checksum valid", "New Version added"}));
        const QString tree = target.treeOf(v2Name);
        QCOMPARE(tree, m_source->treeOf(v2Name));

        open.ui()->overviewTabWidget->setCurrentIndex(1);
        int row = -1;
        for (int r = 0; r < open.window.versionProxyModel->rowCount() && row < 0; ++r)
            if (open.window.versionProxyModel->index(r, 1).data().toString() == v2Name)
                row = r;
        QVERIFY(row >= 0);
        open.ui()->versionTableView->setCurrentIndex(open.window.versionProxyModel->index(row, 1));
        open.window.runMessageBox = [](QMessageBox &) { return int(QMessageBox::Yes); };
        open.ui()->deleteButton->click();
        QCOMPARE(sortedTags(target), QStringList({"empty", "v1"}));

        enterTabAndApply();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(open.answers.logLines(1),
                 QStringList({"Checksum valid", "The container already holds this version's content",
                              "New Version Info added"}));
        QCOMPARE(sortedTags(target), QStringList({"empty", "v1", v2Name}));
        QCOMPARE(target.treeOf(v2Name), tree);
        QVERIFY2(!open.log().contains(QLatin1String("Another version")), qPrintable(open.log()));
    }

    // Tab 2 checks the package when its path changes and on every entry into the tab; choosing
    // the same file again checks nothing; a cancelled chooser or a path set on another tab
    // forgets the last check.
    void installTabChecks()
    {
        ContainerFixture container;
        writeV1(container);
        container.commitVersion(QStringLiteral("v1"));
        OpenWindow open(container.path());
        open.ui()->overviewTabWidget->setCurrentIndex(installTab);

        open.chooserAnswer = m_package;
        open.ui()->browseInputButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(open.answers.finalCount, 1, waitMs);
        QVERIFY(open.ui()->applyButton->isEnabled());

        // The same file again: no change, no check.
        open.ui()->browseInputButton->click();
        QVERIFY(open.idle());

        // Leaving and entering the tab checks again; the label is reset until the answer.
        open.ui()->overviewTabWidget->setCurrentIndex(0);
        open.ui()->overviewTabWidget->setCurrentIndex(installTab);
        QTRY_COMPARE_WITH_TIMEOUT(open.answers.finalCount, 2, waitMs);
        QCOMPARE(open.answers.states, QList<int>({VisuState::PatchFileValid, VisuState::PatchFileValid}));
        QVERIFY(open.ui()->headerLabel->text().startsWith(QStringLiteral("Name: ") + v2Name + "\n"));
        QVERIFY(open.ui()->applyButton->isEnabled());

        // Cancelled chooser: empty path, "-", apply disabled, nothing sent.
        open.chooserAnswer.clear();
        open.ui()->browseInputButton->click();
        QVERIFY(open.ui()->inPatchFileLineEdit->text().isEmpty());
        QCOMPARE(open.ui()->headerLabel->text(), QStringLiteral("-"));
        QVERIFY(!open.ui()->applyButton->isEnabled());
        QVERIFY(open.idle());

        // A path that changes while another tab is shown is not checked.
        open.chooserAnswer = m_package;
        open.ui()->browseInputButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(open.answers.finalCount, 3, waitMs);
        open.ui()->overviewTabWidget->setCurrentIndex(0);
        open.ui()->inPatchFileLineEdit->setText(m_files->path() + QStringLiteral("/other.mgr"));
        QCOMPARE(open.ui()->headerLabel->text(), QStringLiteral("-"));
        QVERIFY(!open.ui()->applyButton->isEnabled());

        // A missing file named with markup: refused, the name shown as written.
        const QString missing = m_files->path() + QStringLiteral("/<b>missing&amp;.mgr");
        open.ui()->overviewTabWidget->setCurrentIndex(installTab);
        QTRY_COMPARE_WITH_TIMEOUT(open.answers.finalCount, 4, waitMs);
        open.chooserAnswer = missing;
        open.ui()->browseInputButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(open.answers.finalCount, 5, waitMs);
        QCOMPARE(open.answers.states.mid(3),
                 QList<int>({VisuState::PatchFileInvalid, VisuState::PatchFileInvalid}));
        QVERIFY2(open.log().contains(QStringLiteral("Could not open file : ") + missing), qPrintable(open.log()));
        QVERIFY(!open.ui()->applyButton->isEnabled());
        QVERIFY(open.idle());
    }
};

VM_TEST_MAIN(TestPackageTabs)
#include "tst_packagetabs.moc"
