/*
 * Tests the main window as a whole: its form, its texts at different sizes, its visual states, its
 * progress display and its work with the worker thread. Requests leave the window as signals and
 * are queued to the worker, whose answers come back the same way, so tests that need an answer run
 * the event loop until it shows. Tests of the window alone cut the requests off first. State
 * checks put the widgets into a known baseline, apply one state and compare complete snapshots,
 * which also reveals changes nobody asked for. Blocks that could hang on a lock or a thread run
 * under a watchdog that ends the process.
 */
#include "AboutBox.h"
#include "BuildSettings.h"
#include "CheckedConnection.h"
#include "ContainerFixture.h"
#include "LogLevel.h"
#include "MainWindow.h"
#include "TaskbarProgress.h"
#include "TestEnvironment.h"
#include "TextFit.h"
#include "VisuState.h"
#include "Worker.h"
#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QScrollBar>
#include <QSemaphore>
#include <QSortFilterProxyModel>
#include <QTabBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Ends the process when a block of a test has not finished in time, so a deadlock shows as a
// failure with a message instead of a hanging test.
class Watchdog
{
public:
    // The new thread sleeps on the condition until the destructor reports the end or the time is
    // up. The text is kept as a bare pointer and read from that thread, so it has to live as long
    // as the object; string literals do.
    Watchdog(int seconds, const char *what)
        : m_thread([this, seconds, what] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // The predicate covers two cases: a wake-up without a reason goes back to waiting,
              // and a destructor that ran before this thread got here is noticed at once, although
              // its notification is already past.
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; })) {
                  std::fprintf(stderr, "Watchdog: %s did not finish within %d s\n", what, seconds);
                  // A thread stuck on a lock cannot be unwound from outside, so the whole process
                  // has to end.
                  std::abort();
              }
          })
    {
    }
    // Reports the end first and joins afterwards. The inner block gives the mutex back before the
    // join: the waiting thread needs it to wake up, and holding it here would block both for good.
    // The join itself is required, since destroying a std::thread that is still joinable
    // terminates the program.
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Has to stay the last member. Members are initialised in the order of their declaration, and
    // the thread uses the mutex, the condition and the flag as soon as it starts.
    std::thread m_thread;
};

// The widget's own enabled state, whatever its parents' states are.
bool ownEnabled(const QWidget *widget) { return !widget->testAttribute(Qt::WA_ForceDisabled); }

// Cuts the window's requests off from the worker so a test sees only the window's own doing.
void detachWorker(MainWindow &window) { QObject::disconnect(&window, nullptr, window.worker, nullptr); }

// The shown texts of the window that do not fit their widgets: buttons, check boxes and labels
// smaller than their text needs (a wrapping label: its longest word, and its lines at its width)
// and tab titles cut or scrolled away. Each entry names the widget.
QStringList unreadableTexts(const MainWindow &window)
{
    QStringList unreadable;
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        // Widgets on the tab pages that are not in front count as invisible too, so a caller has
        // to bring each tab to the front and call this again.
        if (!widget->isVisible())
            continue;
        QSize needed;
        // Has to be asked before QLabel: an ElidedLabel is a QLabel as well, and the next branch
        // would demand room for its whole text. The needed width of 0 switches the width check off
        // and leaves the height check.
        if (const auto *elided = qobject_cast<const ElidedLabel *>(widget)) {
            // Its one line may be cut with "…" (the whole text is its tool tip), never in height.
            needed = QSize(0, elided->fontMetrics().height());
        } else if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            // A wrapping label may be narrower than its text, so its height is asked for at the
            // width it really has. Other labels need their full size hint.
            needed = label->wordWrap() ? QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()))
                                       : label->sizeHint();
        } else if (qobject_cast<const QAbstractButton *>(widget)) {
            needed = widget->sizeHint();
        } else if (const auto *tabs = qobject_cast<const QTabBar *>(widget)) {
            // Tabs are judged one by one: a tab narrower than its title is cut, and one whose
            // rectangle leaves the bar is scrolled away. The bar's own size says nothing about
            // either, hence the continue afterwards.
            for (int i = 0; i < tabs->count(); ++i) {
                const QRect tab = tabs->tabRect(i);
                if (tab.width() < tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)) || !tabs->rect().contains(tab))
                    unreadable << QStringLiteral("tab %1").arg(tabs->tabText(i));
            }
            continue;
        } else {
            continue;
        }
        if (widget->width() < needed.width() || widget->height() < needed.height())
            unreadable << QStringLiteral("%1 %2x%3 < %4x%5")
                              .arg(widget->objectName())
                              .arg(widget->width())
                              .arg(widget->height())
                              .arg(needed.width())
                              .arg(needed.height());
    }
    return unreadable;
}

// What the visual states change, read from the widgets.
QVariantMap snapshot(const MainWindow &window)
{
    // Enabled states are the widgets' own, because a disabled tab widget disables everything on
    // its pages and would look like a change of each button. Visibility is read with isHidden,
    // since isVisible is false for every widget of a window that is not shown.
    const Ui::MainWindow *ui = window.ui;
    QVariantMap state;
    state["tabs"] = ownEnabled(ui->overviewTabWidget);
    state["bar"] = !ui->progressBar->isHidden();
    state["label"] = !ui->progressLabel->isHidden();
    state["labelText"] = ui->progressLabel->text();
    state["range"] = QStringLiteral("%1..%2").arg(ui->progressBar->minimum()).arg(ui->progressBar->maximum());
    state["create"] = ownEnabled(ui->createButton);
    state["apply"] = ownEnabled(ui->applyButton);
    state["header"] = ui->headerLabel->text();
    state["counters"] = QStringList({ui->newFileLabel->text(), ui->modFileLabel->text(), ui->removedFileLabel->text(),
                                     ui->indexFileLabel->text()})
                            .join(QLatin1Char(','));
    state["cancel"] = !ui->fetchCancleButton->isHidden();
    for (int tab = 0; tab <= 4; ++tab)
        state[QStringLiteral("tab%1").arg(tab)] = ui->overviewTabWidget->isTabEnabled(tab);
    state["settings"] = ownEnabled(ui->settingsButton);
    state["verify"] = ownEnabled(ui->verifyButton);
    state["gc"] = ownEnabled(ui->gcButton);
    state["resetUser"] = ownEnabled(ui->resetUserConfigButton);
    state["factoryReset"] = ownEnabled(ui->factoryResetButton);
    state["details"] = ownEnabled(ui->detailButton);
    return state;
}

// Puts every widget the visual states touch into one known state: all on, or all off.
void applyBaseline(MainWindow &window, bool on)
{
    // The values of the two baselines differ from each other and from what the states write:
    // counters "7" or "8" against "-", ranges 3..4 or 5..9 against 0..1, texts "on" or "off"
    // against an empty one. A write that should not happen, or one that is missing, therefore
    // shows in the snapshot.
    Ui::MainWindow *ui = window.ui;
    ui->overviewTabWidget->setEnabled(on);
    ui->progressBar->setHidden(!on);
    ui->progressLabel->setHidden(!on);
    ui->progressLabel->setText(on ? "on" : "off");
    window.progressBarConfig(on ? 3 : 5, on ? 4 : 9);
    ui->createButton->setEnabled(on);
    ui->applyButton->setEnabled(on);
    ui->headerLabel->setText(on ? "on" : "off");
    for (QLabel *label : {ui->newFileLabel, ui->modFileLabel, ui->removedFileLabel, ui->indexFileLabel})
        label->setText(on ? "7" : "8");
    ui->fetchCancleButton->setHidden(!on);
    for (int tab = 0; tab <= 4; ++tab)
        ui->overviewTabWidget->setTabEnabled(tab, on);
    for (QWidget *button : {static_cast<QWidget *>(ui->settingsButton), static_cast<QWidget *>(ui->verifyButton),
                            static_cast<QWidget *>(ui->gcButton), static_cast<QWidget *>(ui->resetUserConfigButton),
                            static_cast<QWidget *>(ui->factoryResetButton), static_cast<QWidget *>(ui->detailButton)})
        button->setEnabled(on);
}

// What a state that starts a longer task changes: tabs locked, bar and label shown, text emptied,
// range back to 0..1. Keys that are not listed are expected to keep their baseline value.
QVariantMap busy()
{
    return {{"tabs", false}, {"bar", true}, {"labelText", ""}, {"label", true}, {"range", "0..1"}};
}
// The counterpart of busy(). It names no range, so a state described by it has to leave the bar's
// range alone.
QVariantMap idle() { return {{"tabs", true}, {"bar", false}, {"labelText", ""}, {"label", false}}; }
// Entries of the second map win over those of the first. The first is taken by value, so the
// caller's map stays as it was: with(idle(), {{"cancel", false}}) gives the four entries of idle()
// plus "cancel".
QVariantMap with(QVariantMap map, const QVariantMap &more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        map[it.key()] = it.value();
    return map;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Runs before a window exists, because constructing one already sets up settings.ini under
        // the application data folder, as constructedState checks.
        TestEnvironment::isolateUserFiles();
    }

    void formHasEveryWidget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        // The spellings have to match the form letter for letter, since findChildren compares
        // object names exactly. The type is the object's own class and not a base class: a plain
        // QLabel in place of an ElidedLabel fails its row.
        const QList<QPair<const char *, const char *>> widgets = {
            {"actionAbout", "QAction"}, {"centralWidget", "QWidget"}, {"verticalLayout_3", "QVBoxLayout"},
            {"verticalLayout_2", "QVBoxLayout"}, {"overviewTabWidget", "QTabWidget"}, {"actualTab", "QWidget"},
            {"verticalLayout_7", "QVBoxLayout"}, {"horizontalLayout_4", "QHBoxLayout"}, {"gridLayout_6", "QGridLayout"},
            {"label_4", "QLabel"}, {"versionLabel", "QLabel"}, {"versionNameLabel", "ElidedLabel"}, {"label_14", "QLabel"},
            {"verionInfoLabel", "ElidedLabel"}, {"label_6", "QLabel"}, {"verticalLayout", "QVBoxLayout"},
            {"settingsButton", "QPushButton"}, {"horizontalLayout", "QHBoxLayout"}, {"label_5", "QLabel"},
            {"newFileLabel", "QLabel"}, {"label_2", "QLabel"}, {"modFileLabel", "QLabel"}, {"label_3", "QLabel"},
            {"removedFileLabel", "QLabel"}, {"label_13", "QLabel"}, {"indexFileLabel", "QLabel"},
            {"gridLayout", "QGridLayout"}, {"verifyButton", "QPushButton"}, {"detailButton", "QPushButton"},
            {"factoryResetButton", "QPushButton"}, {"resetUserConfigButton", "QPushButton"},
            {"gcButton", "QPushButton"}, {"markasDefaultButton", "QPushButton"}, {"stateLabel", "QLabel"},
            {"availableVersionTab", "QWidget"}, {"verticalLayout_5", "QVBoxLayout"}, {"gridLayout_5", "QGridLayout"},
            {"deleteButton", "QPushButton"}, {"switchButton", "QPushButton"}, {"horizontalLayout_3", "QHBoxLayout"},
            {"label_16", "QLabel"}, {"lineEditFilterCurrentVersion", "QLineEdit"}, {"versionTableView", "QTableView"},
            {"checkCaseSensitiveVersion", "QCheckBox"}, {"newVersionTab", "QWidget"}, {"gridLayout_3", "QGridLayout"},
            {"headerLabel", "QLabel"}, {"inPatchFileLineEdit", "QLineEdit"}, {"browseInputButton", "QPushButton"},
            {"label_10", "QLabel"}, {"label_12", "QLabel"}, {"applyButton", "QPushButton"},
            {"updatePackageTab", "QWidget"}, {"gridLayout_4", "QGridLayout"}, {"label_7", "QLabel"},
            {"fromComboBox", "QComboBox"}, {"label_8", "QLabel"}, {"toComboBox", "QComboBox"}, {"label_9", "QLabel"},
            {"outPatchFileLineEdit", "QLineEdit"}, {"browseOutputButton", "QPushButton"},
            {"createButton", "QPushButton"}, {"serverTab", "QWidget"}, {"gridLayout_2", "QGridLayout"},
            {"label", "QLabel"}, {"label_15", "QLabel"}, {"lineEditFilter", "QLineEdit"},
            {"checkCaseSensitiveVorbixs", "QCheckBox"}, {"remoteCombobox", "QComboBox"},
            {"horizontalLayout_2", "QHBoxLayout"}, {"remoteVersionTableView", "QTableView"},
            {"verticalLayout_4", "QVBoxLayout"}, {"remoteRefreshButton", "QPushButton"}, {"fetchButton", "QPushButton"},
            {"label_11", "QLabel"}, {"logTextEdit", "QTextEdit"}, {"closeButton", "QPushButton"},
            {"progressLabel", "QLabel"}, {"progressBar", "QProgressBar"}, {"fetchCancleButton", "QPushButton"},
            {"menuBar", "QMenuBar"}, {"menu", "QMenu"}, {"statusBar", "QStatusBar"},
        };
        for (const auto &widget : widgets)
            QTest::newRow(widget.first) << QString::fromLatin1(widget.first) << QString::fromLatin1(widget.second);
    }
    void formHasEveryWidget()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        MainWindow window;
        // The search goes through all levels below the window and also finds layouts and actions.
        // Asking for exactly one hit catches a name used twice as well as a missing one.
        const QList<QObject *> found = window.findChildren<QObject *>(name);
        QCOMPARE(found.size(), 1);
        QCOMPARE(QString::fromLatin1(found.first()->metaObject()->className()), type);
    }

    void formLayoutAndTexts()
    {
        MainWindow window;
        Ui::MainWindow *ui = window.ui;
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window.size(), QSize(962, 678));
        QCOMPARE(window.contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));
        QVERIFY(!window.windowIcon().isNull());

        // Both lists run in tab order. Other tests address pages by number, 0 for "actualTab" up
        // to 4 for "serverTab", so moving a page in the form means changing those numbers too.
        const QStringList pages = {"actualTab", "availableVersionTab", "newVersionTab", "updatePackageTab", "serverTab"};
        const QStringList titles = {"Current Version", "Switch Current Version", "Add new Container Version",
                                    "Create Container Updatepackage", "Vorbix Channels"};
        QCOMPARE(ui->overviewTabWidget->count(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(ui->overviewTabWidget->widget(i)->objectName(), pages[i]);
            QCOMPARE(ui->overviewTabWidget->tabText(i), titles[i]);
        }
        QCOMPARE(ui->overviewTabWidget->currentIndex(), 0);
        QCOMPARE(ui->overviewTabWidget->sizePolicy().verticalStretch(), 6);
        QCOMPARE(ui->logTextEdit->sizePolicy().verticalStretch(), 3);
        QVERIFY(ui->logTextEdit->isReadOnly());
        QCOMPARE(ui->deleteButton->shortcut(), QKeySequence(QStringLiteral("Shift+Del")));
        QCOMPARE(ui->deleteButton->toolTip(), QStringLiteral("Shortcut: Shift + Del"));
        QCOMPARE(ui->menu->title(), QStringLiteral("Help"));
        QCOMPARE(ui->menu->actions(), QList<QAction *>{ui->actionAbout});
        QCOMPARE(ui->checkCaseSensitiveVersion->text(), QStringLiteral("Filter CaseSenstive"));
        QCOMPARE(ui->progressLabel->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
        QCOMPARE(ui->verticalLayout_3->contentsMargins(), QMargins(11, 11, 11, 11));
        QCOMPARE(ui->gridLayout_5->contentsMargins(), QMargins(0, 0, 0, 0));
        int row, column, rowSpan, columnSpan;
        ui->gridLayout_5->getItemPosition(ui->gridLayout_5->indexOf(ui->versionTableView), &row, &column, &rowSpan,
                                          &columnSpan);
        // The table starts in row 0, column 0 and covers four rows and one column.
        QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({0, 0, 4, 1}));

        // Labels that show text from outside the program never interpret it.
        for (QLabel *label : std::initializer_list<QLabel *>{
                 ui->versionLabel, ui->versionNameLabel, ui->verionInfoLabel, ui->newFileLabel, ui->modFileLabel,
                 ui->removedFileLabel, ui->indexFileLabel, ui->headerLabel, ui->progressLabel, ui->stateLabel})
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // At its first size and at its smallest, on every tab, every text of the window is readable.
    // A description longer than a line is cut with "…" on its one line and never widens the
    // smallest.
    void textsReadableAtEverySize_data()
    {
        // The short description has 4 x 14 - 1 = 55 characters, the long one 30 x 14 - 1 = 419.
        // The second column has two uses: it asks for the smallest size as well, and it says that
        // the description fits its line at the first size.
        QTest::addColumn<int>("repeats");
        QTest::addColumn<bool>("smallest");
        QTest::newRow("one-line description") << 4 << true;
        QTest::newRow("long description") << 30 << false;
    }
    void textsReadableAtEverySize()
    {
        QFETCH(int, repeats);
        QFETCH(bool, smallest);
        // Declared before the container and the window, so it is destroyed after both of them.
        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture container;
        container.writeFile(QStringLiteral("a.txt"), "a");
        const QString description = QStringLiteral("A description ").repeated(repeats).trimmed();
        container.commitVersion(QStringLiteral("long"), description);
        // init is given no path, so the current directory has to be the container before the call.
        QVERIFY(QDir::setCurrent(container.path()));
        MainWindow window;
        QString error;
        QCOMPARE(window.init(&error), 0);
        window.refresh();
        // The window has to be on screen: unreadableTexts skips invisible widgets, so an unshown
        // window would pass without a single check.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.ui->verionInfoLabel->text().trimmed(), description);
        // At the first size the long one is cut with "…", the short one shown whole.
        const ElidedLabel *info = window.ui->verionInfoLabel;
        QCOMPARE(info->isCut(), !smallest);
        QCOMPARE(info->shownText().endsWith(QChar(0x2026)), !smallest);

        // The loop always covers the first size. Asking for 1x1 afterwards gives the smallest size
        // the layout allows, which is why the failure message prints the window's real size and
        // not the requested one.
        QList<QSize> sizes = {window.size()};
        if (smallest)
            sizes << QSize(1, 1);
        for (const QSize &size : sizes) {
            window.resize(size);
            for (int tab = 0; tab < window.ui->overviewTabWidget->count(); ++tab) {
                window.ui->overviewTabWidget->setCurrentIndex(tab);
                // Lets the layout of the newly chosen page settle before its widgets are measured.
                QCoreApplication::processEvents();
                const QStringList unreadable = unreadableTexts(window);
                QVERIFY2(unreadable.isEmpty(), qPrintable(QStringLiteral("%1x%2, tab %3: %4")
                                                              .arg(window.width())
                                                              .arg(window.height())
                                                              .arg(tab)
                                                              .arg(unreadable.join(QStringLiteral(", ")))));
            }
        }
        QVERIFY(window.ui->overviewTabWidget->width() >= 271);

        // The smallest width is taken with the description shown and again with a single "-".
        // Equal values prove that the length of the text has no part in it.
        const int smallestWidth = window.minimumSizeHint().width();
        window.ui->verionInfoLabel->setText(QStringLiteral("-"));
        QCOMPARE(window.minimumSizeHint().width(), smallestWidth);
    }

    // The buttons of the first tab stay where they are whatever the version's name and message:
    // a message of several lines, or one too long for its line, takes one line cut with "…",
    // and its whole text is the label's tool tip.
    void overviewButtonsStayInPlace_data()
    {
        // The last column says whether the message is expected to end in "…". More than one line
        // is enough for that, even where the first line would fit, as in "three lines".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cut");
        QTest::newRow("one line") << "v1" << "First release" << false;
        QTest::newRow("three lines") << "v1" << "First release\n\nwith notes\nfor reviewers" << true;
        QTest::newRow("long line") << "v1" << QStringLiteral("A long description ").repeated(20).trimmed() << true;
        // Here the name is long, 75 characters, and the message short: the buttons must not move
        // for the name either, and the message still counts as uncut.
        QTest::newRow("long name") << QStringLiteral("a-very-long-version-name-").repeated(3) << "First" << false;
        // The second line makes this message a cut one, so the row reaches the tool tip check,
        // where the tags have to come back as text.
        QTest::newRow("markup") << "v1" << "<b>bold</b>\nsecond" << true;
    }
    void overviewButtonsStayInPlace()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(bool, cut);
        // Where the buttons stand with nothing shown yet ("-" everywhere).
        MainWindow empty;
        empty.show();
        QVERIFY(QTest::qWaitForWindowExposed(&empty));
        // Notes each place relative to the window as "name:x,y". Screen positions would differ
        // between the two windows even with the same layout.
        const auto placeOf = [](const MainWindow &window) {
            QStringList places;
            for (const QWidget *button : std::initializer_list<const QWidget *>{
                     window.ui->verifyButton, window.ui->detailButton, window.ui->factoryResetButton,
                     window.ui->resetUserConfigButton, window.ui->gcButton, window.ui->newFileLabel})
                places << QStringLiteral("%1:%2,%3").arg(button->objectName()).arg(button->mapTo(&window, QPoint()).x()).arg(button->mapTo(&window, QPoint()).y());
            return places;
        };
        const QStringList before = placeOf(empty);

        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture container;
        container.writeFile(QStringLiteral("a.txt"), "a");
        container.commitVersion(name, message);
        QVERIFY(QDir::setCurrent(container.path()));
        MainWindow window;
        QString error;
        QCOMPARE(window.init(&error), 0);
        window.refresh();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();

        ElidedLabel *info = window.ui->verionInfoLabel;
        QCOMPARE(info->text().trimmed(), message);
        QCOMPARE(window.ui->versionNameLabel->text(), name);
        QCOMPARE(placeOf(window), before);
        QCOMPARE(info->isCut(), cut);
        // A message that is not cut has to be shown word for word. Cut ones are judged by their
        // ending in the next check.
        QCOMPARE(info->shownText(), cut ? info->shownText() : message);
        if (cut)
            QVERIFY2(info->shownText().endsWith(QChar(0x2026)), qPrintable(info->shownText()));
        QCOMPARE(info->height(), info->minimumSizeHint().height());

        // The tool tip: the whole message when the line is cut, as text, never as markup.
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), info->mapToGlobal(QPoint(2, 2)));
        // Sends the tool tip request straight to the label, so the test needs neither a real mouse
        // nor the usual delay.
        QCoreApplication::sendEvent(info, &help);
        if (cut) {
            QTRY_VERIFY(QToolTip::isVisible());
            // Reading the tip as HTML and turning it into plain text has to give the message back.
            // With an unescaped "<b>bold</b>" the tags would be taken as formatting and be missing
            // from the result.
            QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText().trimmed(), message);
        } else {
            QVERIFY(!QToolTip::isVisible());
        }
        // A tip left open would still be visible in the next row, and rows with an uncut message
        // expect none.
        QToolTip::hideText();
    }

    void iconHasSeveralSizes()
    {
        QImageReader reader(QStringLiteral(":/icons/res/vorbixmanager.ico"));
        QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
        // A set, because the order of the images in the icon file does not matter. An additional
        // size fails the comparison just as a missing one does.
        QSet<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY(!image.isNull());
            QCOMPARE(image.width(), image.height());
            sizes.insert(image.width());
        }
        QCOMPARE(sizes, QSet<int>({16, 32, 48, 256}));
    }

    void constructedState()
    {
        // The record of failed connections outlives a single window, and
        // failedConnectionIsRecorded adds to it on purpose. So the number is compared before and
        // after and not with zero.
        const int failedBefore = failedConnections().size();
        MainWindow window;
        QCOMPARE(failedConnections().size(), failedBefore);

        Ui::MainWindow *ui = window.ui;
        QVERIFY(!window.repositoryOpen);
        QVERIFY(!window.revList && !window.fetchRemote && !window.repoContext.repo);
        QVERIFY(ui->progressBar->isHidden() && ui->stateLabel->isHidden() && ui->fetchCancleButton->isHidden());
        QVERIFY(ui->closeButton->isHidden() && ui->markasDefaultButton->isHidden());
        QVERIFY(!ui->detailButton->isEnabled());
        QVERIFY(ui->inPatchFileLineEdit->isReadOnly());
        QCOMPARE(ui->progressBar->minimum(), 0);
        QCOMPARE(ui->progressBar->maximum(), 1);
        QVERIFY(ui->versionLabel->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The taskbar objects do not come from the constructor; initWinTaskBarStuff creates them
        // later.
        QVERIFY(!window.taskbarButton && !window.taskbarProgress);

        // Each view shows a filter model on top of the real one. An index taken from a view
        // therefore belongs to the proxy and has to be mapped before it is used on the source
        // model.
        QCOMPARE(ui->versionTableView->model(), window.versionProxyModel);
        QCOMPARE(window.versionProxyModel->sourceModel(), window.versionModel);
        QCOMPARE(ui->remoteVersionTableView->model(), window.remoteProxyModel);
        QCOMPARE(window.remoteProxyModel->sourceModel(), window.remoteModel);
        QCOMPARE(window.remoteModel->columnCount(), 1);
        QCOMPARE(window.remoteModel->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
        QCOMPARE(ui->versionTableView->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(ui->versionTableView->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(ui->remoteVersionTableView->horizontalHeader()->stretchLastSection());
        QCOMPARE(ui->versionTableView->horizontalHeader()->sortIndicatorSection(), 1);

        QVERIFY(window.workerThread.isRunning());
        QCOMPARE(window.worker->thread(), &window.workerThread);
        // Qt refuses to move an object with a parent to another thread, so the worker has to do
        // without one. Its deletion is then not covered by the window's object tree;
        // shutDownRunsNoQueuedRequest checks that it happens.
        QVERIFY(!window.worker->parent());

        QVERIFY(window.settings);
        const QString expected = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                     .filePath(QStringLiteral("settings.ini"));
        QCOMPARE(window.settings->fileName(), expected);
        QCOMPARE(window.settings->format(), QSettings::IniFormat);
        QVERIFY(QFileInfo(expected).dir().exists());
    }

    void filtersFollowTheirFields()
    {
        MainWindow window;
        // Each field has to reach its own proxy: lineEditFilter the remote list,
        // lineEditFilterCurrentVersion the local one. Text set by the program counts like typed
        // text.
        window.ui->lineEditFilter->setText(QStringLiteral("abc"));
        QCOMPARE(window.remoteProxyModel->filterRegExp().pattern(), QStringLiteral("abc"));
        window.ui->lineEditFilterCurrentVersion->setText(QStringLiteral("v1"));
        QCOMPARE(window.versionProxyModel->filterRegExp().pattern(), QStringLiteral("v1"));
        QCOMPARE(window.versionProxyModel->filterCaseSensitivity(), Qt::CaseInsensitive);
    }

    void failedConnectionIsRecorded()
    {
        QObject sender;
        const int before = failedConnections().size();
        // Both expectations have to be in place before the call. Qt itself warns first, then
        // connectChecked reports the failure, and a message that does not come fails the test too.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QObject::connect: .*")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Connection failed: .*noSuchSignal.*")));
        // SIGNAL and SLOT make strings that are looked up at run time, so a wrong name compiles
        // and shows itself only here.
        QVERIFY(!connectChecked(&sender, SIGNAL(noSuchSignal()), &sender, SLOT(deleteLater())));
        QCOMPARE(failedConnections().size(), before + 1);
        QVERIFY(failedConnections().last().contains(QStringLiteral("noSuchSignal()")));
    }

    // Every request reaches the worker's slot of the same signature and every answer the
    // window's; a queued round trip through the worker thread arrives.
    void requestsAndAnswersAreConnected()
    {
        MainWindow window;
        // A disconnection succeeds only for a connection that exists; a throwaway window is used.
        {
            // The checks below take this window's connections apart one by one. The outer window
            // keeps its own for the round trip.
            MainWindow probe;
            const QObject *worker = probe.worker;
            const QList<QPair<const char *, const char *>> requests = {
                {SIGNAL(doVerify(void *)), SLOT(doVerify(void *))},
                {SIGNAL(doReset(void *)), SLOT(doReset(void *))},
                {SIGNAL(doSwitch(void *, void *)), SLOT(doSwitch(void *, void *))},
                {SIGNAL(doCreateButtonClicked(CreatePayLoad)), SLOT(doCreateButtonClicked(CreatePayLoad))},
                {SIGNAL(doCheckPatchFile(QString)), SLOT(doCheckPatchFile(QString))},
                {SIGNAL(doApplyPatch(QString)), SLOT(doApplyPatch(QString))},
                {SIGNAL(doFetch(QByteArray)), SLOT(doFetch(QByteArray))},
                {SIGNAL(doGetRemoteVersionList(QByteArray)), SLOT(doGetRemoteVersionList(QByteArray))},
            };
            for (const auto &request : requests)
                QVERIFY2(QObject::disconnect(&probe, request.first, worker, request.second), request.first);
            const QList<QPair<const char *, const char *>> answers = {
                {SIGNAL(log(int, QString)), SLOT(log(int, QString))},
                {SIGNAL(setVisuState(int)), SLOT(setVisuState(int))},
                {SIGNAL(progressBarSetValue(int)), SLOT(progressBarSetValue(int))},
                {SIGNAL(progressBarSetText(QString)), SLOT(progressBarSetText(QString))},
                {SIGNAL(progressBarConfig(int, int)), SLOT(progressBarConfig(int, int))},
                {SIGNAL(doVerifyFinished()), SLOT(doVerifyFinished())},
                {SIGNAL(overviewCurrentChanged(int)), SLOT(overviewCurrentChanged(int))},
                {SIGNAL(upDateVersionInfo(QString)), SLOT(upDateVersionInfo(QString))},
            };
            for (const auto &answer : answers)
                QVERIFY2(QObject::disconnect(worker, answer.first, &probe, answer.second), answer.first);
            QVERIFY(QObject::disconnect(probe.ui->actionAbout, SIGNAL(triggered()), &probe, SLOT(aboutClicked())));
            // The form's own connection.
            QVERIFY(QObject::disconnect(probe.ui->closeButton, SIGNAL(clicked()), &probe, SLOT(close())));
        }

        Worker *worker = window.worker;
        // The function runs in the worker's thread, so its signals wait in the window's queue and
        // arrive in the order they were sent. The range goes before the value, since 4 lies
        // outside the starting range 0..1 and would be ignored.
        QMetaObject::invokeMethod(worker, [worker] {
            emit worker->progressBarSetText(QStringLiteral("from the worker"));
            emit worker->progressBarConfig(0, 10);
            emit worker->progressBarSetValue(4);
            emit worker->log(LogLevel::Info, QStringLiteral("worker line"));
        });
        // The log line was sent last. Once it is visible, the three answers before it have been
        // handled, and the checks below need no waiting of their own.
        QTRY_VERIFY_WITH_TIMEOUT(window.ui->logTextEdit->toPlainText().contains(QStringLiteral("worker line")), 10000);
        QCOMPARE(window.ui->progressLabel->text(), QStringLiteral("from the worker"));
        QCOMPARE(window.ui->progressBar->maximum(), 10);
        QCOMPARE(window.ui->progressBar->value(), 4);
        QCOMPARE(window.progressBarValue(), 4);
    }

    void visualStates_data()
    {
        // "effect" lists just what a state changes, with the keys of snapshot(). "verifies" says
        // whether the state makes the window send doVerify.
        QTest::addColumn<int>("state");
        QTest::addColumn<QVariantMap>("effect");
        QTest::addColumn<bool>("verifies");

        const QVariantMap nothing;
        QTest::newRow("0 create enabled") << 0 << QVariantMap{{"create", true}} << false;
        QTest::newRow("1 create disabled") << 1 << QVariantMap{{"create", false}} << false;
        QTest::newRow("2 verify running") << 2
                                          << QVariantMap{{"labelText", ""}, {"label", true}, {"counters", "-,-,-,-"},
                                                         {"tabs", false}, {"bar", true}, {"range", "0..1"}}
                                          << false;
        QTest::newRow("3 reset running") << 3 << busy() << false;
        // A reset's end is followed by a new verification, and the window is busy with it
        // before it is sent.
        const QVariantMap verifying = {{"labelText", ""}, {"label", true}, {"counters", "-,-,-,-"},
                                       {"tabs", false},   {"bar", true},   {"range", "0..1"}};
        QTest::newRow("4 reset failed") << 4 << verifying << true;
        QTest::newRow("5 reset done") << 5 << verifying << true;
        QTest::newRow("6 switch running") << 6 << busy() << false;
        // A failed switch on a window without a container: nothing moved, nothing else changes.
        QTest::newRow("7 switch failed") << 7 << idle() << false;
        // The reopened repository has no status list: nothing for the issue details to show.
        QTest::newRow("8 switch done") << 8 << with(idle(), {{"counters", "-,-,-,-"}, {"details", false}}) << false;
        QTest::newRow("9 create running") << 9 << busy() << false;
        QTest::newRow("10 create finished") << 10 << idle() << false;
        QTest::newRow("11 create aborted") << 11 << idle() << false;
        QTest::newRow("12 patch file checking") << 12 << busy() << false;
        // Unlike the idle states this one leaves the progress label visible, although its text is
        // emptied.
        QTest::newRow("13 patch file invalid")
            << 13
            << QVariantMap{{"labelText", ""}, {"label", true}, {"apply", false}, {"header", "-"}, {"tabs", true}, {"bar", false}}
            << false;
        QTest::newRow("14 patch file valid")
            << 14 << QVariantMap{{"tabs", true}, {"labelText", ""}, {"label", false}, {"bar", false}, {"apply", true}}
            << false;
        QTest::newRow("15 apply running") << 15 << busy() << false;
        QTest::newRow("16 apply failed") << 16 << idle() << false;
        QTest::newRow("17 apply done") << 17 << idle() << false;
        QTest::newRow("18 fetch done") << 18 << with(idle(), {{"cancel", false}}) << false;
        QTest::newRow("19 fetch failed") << 19 << with(idle(), {{"cancel", false}}) << false;
        QTest::newRow("20 fetch starting") << 20 << busy() << false;
        // The fetch is already marked busy by state 20, so this state adds nothing but the cancel
        // button, which 18 and 19 hide again.
        QTest::newRow("21 fetch running") << 21 << QVariantMap{{"cancel", true}} << false;
        QTest::newRow("22 remote list failed") << 22 << idle() << false;
        QTest::newRow("23 remote list running") << 23 << busy() << false;
        QTest::newRow("24 remote list done") << 24 << idle() << false;
        // "tab0" appears neither here nor in the closed map: the first page keeps its state in
        // both cases. The settings button is enabled with and without a repository.
        const QVariantMap open = {{"tab1", true}, {"tab2", true}, {"tab3", true},      {"tab4", true},
                                  {"settings", true}, {"verify", true}, {"gc", true}, {"resetUser", true},
                                  {"factoryReset", true}};
        QTest::newRow("25 repository open") << 25 << open << false;
        const QVariantMap closed = {{"tab1", false}, {"tab2", false}, {"tab3", false},      {"tab4", false},
                                    {"settings", true}, {"verify", false}, {"gc", false}, {"resetUser", false},
                                    {"factoryReset", false}};
        QTest::newRow("26 repository closed") << 26 << closed << false;
        // The numbers just outside 0 to 26, and one far away, have to leave the whole snapshot
        // unchanged.
        QTest::newRow("-1 ignored") << -1 << nothing << false;
        QTest::newRow("27 ignored") << 27 << nothing << false;
        QTest::newRow("1000 ignored") << 1000 << nothing << false;
    }
    // Applied once on a window with everything on and once with everything off, each state
    // changes exactly what it names and leaves the rest as it was.
    void visualStates()
    {
        QFETCH(int, state);
        QFETCH(QVariantMap, effect);
        QFETCH(bool, verifies);
        // One baseline would not be enough. State 0 enables the create button: with everything on,
        // nothing would show whether it does so, and with everything off the change from false to
        // true does. For state 1 it is the other way round.
        for (const bool on : {true, false}) {
            MainWindow window;
            // States 4 and 5 send a verification. With the worker still connected it would run,
            // and its answers could alter the widgets under test.
            detachWorker(window);
            applyBaseline(window, on);
            const QVariantMap before = snapshot(window);
            // The spy has a connection of its own, so requests are counted although the worker no
            // longer gets them.
            QSignalSpy verifySpy(&window, &MainWindow::doVerify);

            Watchdog watchdog(20, "a visual state");
            window.setVisuState(state);

            // Starts from all values before the call and replaces those named in the effect. The
            // loop then covers every key, so a change that the row does not list fails as well.
            const QVariantMap expected = with(before, effect);
            const QVariantMap after = snapshot(window);
            for (auto it = expected.begin(); it != expected.end(); ++it)
                QVERIFY2(after.value(it.key()) == it.value(),
                         qPrintable(QStringLiteral("%1 (baseline %2): %3 is %4, expected %5")
                                        .arg(state)
                                        .arg(on ? "on" : "off", it.key(), after.value(it.key()).toString(),
                                             it.value().toString())));
            // A reset's end starts a new verification of the window's repository, without
            // clearing the log.
            QCOMPARE(verifySpy.count(), verifies ? 1 : 0);
            // The request carries the address of the window's own context, not a copy.
            if (verifies)
                QCOMPARE(verifySpy.first().first().value<void *>(), static_cast<void *>(&window.repoContext));
        }
    }

    void verificationAfterResetKeepsTheLog()
    {
        MainWindow window;
        // Without the worker, whatever happens to the log here is the window's own doing when it
        // starts the follow-up verification.
        detachWorker(window);
        window.log(LogLevel::Info, QStringLiteral("reset line"));
        window.setVisuState(VisuState::ResetDone);
        QVERIFY(window.ui->logTextEdit->toPlainText().contains(QStringLiteral("reset line")));
    }

    void progressAndTaskbar()
    {
        MainWindow window;
        Ui::MainWindow *ui = window.ui;
        // Range and value are set while no taskbar entry exists yet. The entry created below has
        // to take over 0, 50 and 10 from the bar and not start empty.
        window.progressBarConfig(0, 50);
        window.progressBarSetValue(10);
        QVERIFY(!window.taskbarProgress);

        window.initWinTaskBarStuff();
        TaskbarButton *button = window.taskbarButton;
        TaskbarProgress *progress = window.taskbarProgress;
        QVERIFY(button && progress);
        QCOMPARE(button->progress(), progress);
        QCOMPARE(button->parent(), &window);
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->minimum(), 0);
        QCOMPARE(progress->maximum(), 50);
        QCOMPARE(progress->value(), 10);

        window.progressBarConfig(0, 200);
        QCOMPARE(progress->maximum(), 200);
        window.progressBarSetValue(150);
        QCOMPARE(ui->progressBar->value(), 150);
        QCOMPARE(progress->value(), 150);
        QCOMPARE(window.progressBarValue(), 150);

        // A value outside the range changes neither the bar nor the taskbar.
        window.progressBarSetValue(201);
        QCOMPARE(ui->progressBar->value(), 150);
        QCOMPARE(progress->value(), 150);
        QCOMPARE(window.progressBarValue(), 150);

        // The bar set directly (as a verification's count does) is mirrored too.
        ui->progressBar->setValue(20);
        QCOMPARE(progress->value(), 20);
        QCOMPARE(window.progressBarValue(), 20);

        window.progressBarSetText(QStringLiteral("step"));
        QCOMPARE(ui->progressLabel->text(), QStringLiteral("step"));

        // A later refresh reuses the entry and brings it up to date.
        window.progressBarConfig(5, 9);
        // The second call must not create anything: the pointer stays the same and one button is
        // found among the children. The new range 5..9 has to be in the entry afterwards.
        window.initWinTaskBarStuff();
        QCOMPARE(window.taskbarButton, button);
        QCOMPARE(window.findChildren<TaskbarButton *>().size(), 1);
        QCOMPARE(progress->minimum(), 5);
        QCOMPARE(progress->maximum(), 9);

        // The entry gets the window when it is shown.
        QVERIFY(!button->window());
        // The native window handle does not exist before the window is first shown, so the button
        // cannot be given one earlier.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
        QCOMPARE(button->window(), window.windowHandle());
        window.hide();
    }

    void refreshShowsOpenOrClosedContainer()
    {
        MainWindow window;
        // The flag is set by hand, so no container is needed on disk. Starting from page 2 makes
        // the return to the first page visible.
        window.repositoryOpen = false;
        window.ui->overviewTabWidget->setCurrentIndex(2);
        window.refresh();
        QCOMPARE(window.ui->overviewTabWidget->currentIndex(), 0);
        QVERIFY(!window.ui->overviewTabWidget->isTabEnabled(1));
        QVERIFY(!window.ui->verifyButton->isEnabled());
        // A closed container gets no taskbar entry; the same refresh with an open one creates it
        // below.
        QVERIFY(!window.taskbarButton);

        window.repositoryOpen = true;
        window.refresh();
        QVERIFY(window.ui->overviewTabWidget->isTabEnabled(4));
        QVERIFY(window.ui->verifyButton->isEnabled());
        QVERIFY(window.taskbarProgress && window.taskbarProgress->isVisible());
    }

    // remoteMutex guards the log view, the progress widgets and the channel's version table. The
    // worker thread takes it to fill the remote version list while the window's slots run: no
    // slot may take it twice, and the two threads must never block each other for good.
    void remoteMutexNeverDeadlocks()
    {
        MainWindow window;
        detachWorker(window);
        // With the entry in place, the progress calls below also pass through the taskbar code.
        window.initWinTaskBarStuff();
        // Shared by the test's thread and the second one without a lock, so both have to be
        // atomic.
        std::atomic<bool> stop{false};
        std::atomic<int> rounds{0};
        // Cleared first, because the test fills in nothing but the name. The cast is needed since
        // the field is a plain char pointer; the literal behind it must never be written to.
        git_remote_head head = {};
        head.name = const_cast<char *>("refs/tags/v1");
        const git_remote_head *heads[] = {&head};
        Watchdog watchdog(60, "logging and progress under a busy remote mutex");
        // Competes for the mutex without a pause by filling, reading and clearing, until it is
        // told to stop. It uses the window and the local list by reference, so it has to be joined
        // before they go out of scope.
        std::thread other([&] {
            while (!stop) {
                window.setRemoteVersionList(heads, 1);
                (void)window.progressBarValue();
                window.clearRemoteVersionList();
                ++rounds;
            }
        });
        for (int round = 0; round < 50; ++round) {
            // Goes one number past each end of the valid states: 29 calls per round, 1450 in all,
            // while the other thread keeps the mutex busy.
            for (int state = -1; state <= 27; ++state)
                window.setVisuState(state);
            window.log(LogLevel::Error, QStringLiteral("line"));
            window.progressBarConfig(0, 100);
            window.progressBarSetValue(round);
            window.progressBarSetText(QStringLiteral("text"));
            // Delivers what has been queued for the window's thread so far, so those calls meet
            // the busy mutex as well.
            QCoreApplication::processEvents();
        }
        // The worker's own signals, queued from its thread, take the same way.
        Worker *worker = window.worker;
        QMetaObject::invokeMethod(worker, [worker] {
            for (int i = 0; i < 100; ++i) {
                emit worker->log(LogLevel::Info, QStringLiteral("queued"));
                emit worker->setVisuState(VisuState::RemoteListDone);
                emit worker->progressBarConfig(0, 100);
                emit worker->progressBarSetValue(i);
            }
            // Sent after the 400 signals of the loop. RemoteListDone empties the label, so "last"
            // stays visible only when everything queued before it has been handled.
            emit worker->progressBarSetText(QStringLiteral("last"));
        });
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->progressLabel->text(), QStringLiteral("last"), 20000);
        // Stops the helper before anything it refers to is destroyed.
        stop = true;
        other.join();
        // Shows that the other thread finished at least one round, so the mutex really had a
        // second user.
        QVERIFY(rounds > 0);
    }

    void aboutBox()
    {
        MainWindow window;
        int major = 0, minor = 0, revision = 0;
        QCOMPARE(git_libgit2_version(&major, &minor, &revision), 0);

        QString title, text;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::Warning;
        bool opensLinks = false;
        // Takes the place of showing the box, which would wait for a click. The box is known only
        // inside this call, so everything to be checked is copied out here.
        window.runMessageBox = [&](QMessageBox &box) {
            title = box.windowTitle();
            text = box.text();
            format = box.textFormat();
            buttons = box.standardButtons();
            icon = box.icon();
            // The name Qt gives the label that holds a message box's text. Without
            // openExternalLinks a click on a link in it would not open a browser.
            QLabel *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            opensLinks = label && label->openExternalLinks();
            return int(QMessageBox::Ok);
        };
        window.ui->actionAbout->trigger();
        QCOMPARE(title, QStringLiteral("About"));
        QCOMPARE(format, Qt::RichText);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(icon, QMessageBox::NoIcon);
        QVERIFY(opensLinks);
        // The leading :: is required: inside this class the plain name means the test slot
        // aboutText, which hides the function.
        QCOMPARE(text, ::aboutText(major, minor, revision));
        QVERIFY(text.endsWith(QStringLiteral("version: %1.%2.%3<br>").arg(major).arg(minor).arg(revision)));
    }

    void aboutText()
    {
        const QString text = ::aboutText(1, 9, 2);
        QVERIFY(text.endsWith(QStringLiteral("<br>")));
        const QStringList lines = text.split(QStringLiteral("<br>"));
        // The final "<br>" leaves an empty piece behind it, which is why lines[10] exists and is
        // empty.
        QCOMPARE(lines.size(), 11); // ten lines, each followed by "<br>"
        QCOMPARE(lines[0], QStringLiteral("Tarnwell - VorbixManager (64bit)"));
        QCOMPARE(lines[1], QStringLiteral("<a href='https://" VM_WEBSITE_HOST "/'>" VM_WEBSITE_HOST "</a>"));
        QVERIFY(lines[2].isEmpty() && lines[5].isEmpty() && lines[8].isEmpty() && lines[10].isEmpty());
        QVERIFY(lines[3].startsWith(QStringLiteral("Source version: ")));
        QVERIFY(lines[4].startsWith(QStringLiteral("Source commit: ")));
        QVERIFY(lines[6].startsWith(QStringLiteral("Buildtool version: ")));
        QVERIFY(lines[7].startsWith(QStringLiteral("Buildtool commit: ")));
        QCOMPARE(lines[9], QStringLiteral("<a href='https://libgit2.org/'>libgit2</a> version: 1.9.2"));
        // "Source commit: " has 15 characters, so the rest is the bare commit: either "unknown" or
        // eight lower-case hexadecimal digits.
        const QString commit = lines[4].mid(15);
        QVERIFY2(commit == QStringLiteral("unknown") || QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(commit).hasMatch(),
                 qPrintable(commit));
    }

    // Closing the window while the worker runs a request: that request ends, the requests still
    // queued behind it never run, and the worker goes with its thread.
    void shutDownRunsNoQueuedRequest()
    {
        // Created with new, so that the test decides when the destructor runs and can put a
        // watchdog around it.
        auto *window = new MainWindow;
        Worker *worker = window->worker;
        std::atomic<bool> queuedRan{false}, runningEnded{false}, workerGone{false};
        // These signals serve as signs that a queued request has begun. The direct connections run
        // their functions at once in the sending thread, without an event loop, and for that
        // reason the flags are atomic.
        QObject::connect(worker, &Worker::setVisuState, worker, [&](int) { queuedRan = true; }, Qt::DirectConnection);
        QObject::connect(worker, &Worker::log, worker, [&](int, QString) { queuedRan = true; }, Qt::DirectConnection);
        QObject::connect(worker, &Worker::doVerifyFinished, worker, [&] { queuedRan = true; }, Qt::DirectConnection);
        QObject::connect(worker, &QObject::destroyed, worker, [&] { workerGone = true; }, Qt::DirectConnection);

        QSemaphore running;
        // Occupies the worker's thread, so the requests sent below have to wait in its queue. It
        // ends when the destructor asks the thread to stop, or after 20 seconds, which is well
        // within the watchdog's 60.
        QMetaObject::invokeMethod(worker, [&] {
            running.release();
            // A long request: it runs until the window is being destroyed.
            QDeadlineTimer deadline(20000);
            while (!QThread::currentThread()->isInterruptionRequested() && !deadline.hasExpired())
                QThread::msleep(2);
            runningEnded = true;
        });
        // Waits until the long request has really begun. Otherwise the window could be gone before
        // the worker ever reached it, and runningEnded would stay false.
        QVERIFY(running.tryAcquire(1, 10000));

        // The worker lives in another thread, so these calls return immediately and leave three
        // requests queued behind the running one.
        emit window->doVerify(&window->repoContext);
        emit window->doCheckPatchFile(QStringLiteral("/nonexistent/package.mgr"));
        emit window->doGetRemoteVersionList(QByteArray("channel#http://127.0.0.1:9/none"));
        {
            Watchdog watchdog(60, "the window's destructor");
            // The flags are read right after this, so the destructor may return only when the
            // worker's thread has ended. The worker pointer is no longer valid from here on.
            delete window;
        }
        QVERIFY(runningEnded);
        QVERIFY(!queuedRan);
        QVERIFY(workerGone);
    }

    // Every new line of the log is scrolled into view: after lines that fill the view, and after
    // the user scrolled back to older lines.
    void logShowsTheNewestLine()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QScrollBar *scrollBar = window.ui->logTextEdit->verticalScrollBar();
        for (int i = 0; i < 200; ++i)
            window.log(LogLevel::Info, QStringLiteral("line %1").arg(i));
        // Makes sure there is something to scroll. With a maximum of 0 the comparison below would
        // hold without any scrolling.
        QVERIFY(scrollBar->maximum() > 0);
        QCOMPARE(scrollBar->value(), scrollBar->maximum());

        window.ui->logTextEdit->verticalScrollBar()->setValue(0);
        window.log(LogLevel::Error, QStringLiteral("the newest line"));
        QCOMPARE(scrollBar->value(), scrollBar->maximum());
        QCoreApplication::processEvents();
        // Checked a second time after the event loop has run, because pending layout work can
        // still change the range or move the view.
        QCOMPARE(scrollBar->value(), scrollBar->maximum());
    }

    // At its smallest the window keeps its size through a verification, whose progress widgets
    // come and go.
    void smallestWindowKeepsItsSizeThroughAVerification()
    {
        CurrentDirectory guard(QDir::currentPath());
        ContainerFixture container;
        container.writeFile(QStringLiteral("a.txt"), "a");
        container.commitVersion(QStringLiteral("v1"));
        // Written after the version was committed, so the verification has a file to find that is
        // not part of it.
        container.writeFile(QStringLiteral("extra.txt"), "new");
        QVERIFY(QDir::setCurrent(container.path()));
        MainWindow window;
        // Answers a question from the window with No at once; a real box would stop the test until
        // someone clicked.
        window.runMessageBox = [](QMessageBox &) { return int(QMessageBox::No); };
        QString error;
        QCOMPARE(window.init(&error), 0);
        window.refresh();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(1, 1);
        QCoreApplication::processEvents();
        // The size that a request for 1x1 really leads to, taken while the progress widgets are
        // hidden.
        const QSize smallest = window.size();

        window.ui->verifyButton->click();
        // Waits for both signs: the closing log line, and the tabs being usable again, which shows
        // that the window has left its busy state and the progress widgets are meant to be gone.
        QTRY_VERIFY_WITH_TIMEOUT(window.ui->logTextEdit->toPlainText().contains(QStringLiteral("Verification DONE"))
                                     && window.ui->overviewTabWidget->isEnabled(),
                                 20000);
        QCoreApplication::processEvents();
        QCOMPARE(window.size(), smallest);
        // An unchanged size alone would not show a changed minimum. Asking for 1x1 again proves
        // that the smallest possible size is still the same after the verification.
        window.resize(1, 1);
        QCoreApplication::processEvents();
        QCOMPARE(window.size(), smallest);
    }
};

VM_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
