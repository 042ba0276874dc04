// The main window's channels tab against a real git smart-HTTP server on the loopback interface:
// the stored channels in the combo box, the channel last used in the settings file, the
// channel's version table, fetching through the window and stopping a running fetch. The window
// runs its real worker thread; credentials live in the private keyring of tests/with-keyring.sh.
#include "ContainerFixture.h"
#include "CredentialManager.h"
#include "GitHttpServer.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "TestEnvironment.h"
#include "VisuState.h"
#include "Worker.h"
#include "ui_mainwindow.h"
#include "ui_settingsdialog.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace VorbixManager;

namespace {

const QString user = QStringLiteral("fixture-user");
const QString rightPassword = QStringLiteral("right horse battery");
const int waitMs = 30000;

void clearStore()
{
    for (const ChannelDetails &channel : browseCredentials(credentialTargetPrefix()))
        deleteCredentials(channel, credentialTargetPrefix());
}

void store(const QString &name, const QString &url)
{
    writeCredentials(ChannelDetails(name, url), ChannelCredentials(user, rightPassword), credentialTargetPrefix());
}

// The worker's visual states, as they reach the GUI thread after the window has handled them.
class StateRecorder : public QObject
{
    Q_OBJECT
public:
    QList<int> states;
public slots:
    void record(int state) { states << state; }
};

} // namespace

class TestChannelsTab : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ContainerFixture> m_source;
    std::unique_ptr<ContainerFixture> m_bigSource;
    std::unique_ptr<GitHttpServer> m_server;
    QString m_caBundle;

    // A window opened on a container of its own, in which versions "1.0" and "LATEST_QUINTEL"
    // are installed (locally made, so "LATEST_QUINTEL" differs from the channel's).
    struct Rig {
        Rig() : guard(local.path())
        {
            local.writeFile(QStringLiteral("kit/tool.txt"), "local 1.0");
            local.commitVersion(QStringLiteral("1.0"));
            local.writeFile(QStringLiteral("kit/tool.txt"), "local latest");
            local.commitVersion(QStringLiteral("LATEST_QUINTEL"));
            window = std::make_unique<MainWindow>();
            QObject::connect(window->worker, &Worker::setVisuState, &recorder, &StateRecorder::record);
        }
        bool open()
        {
            QString error;
            return window->init(&error) == 0;
        }
        Ui::MainWindow *ui() const { return window->ui; }

        // Entering the channels tab refills the box and lists the selected channel.
        void enterChannelsTab() { window->overviewCurrentChanged(4); }
        // Waits until the worker's states since `from` end in one of `finals`.
        bool waitFor(int from, const QList<int> &finals)
        {
            QDeadlineTimer deadline(waitMs);
            while (!deadline.hasExpired()) {
                if (recorder.states.size() > from && finals.contains(recorder.states.last()))
                    return true;
                QTest::qWait(10);
            }
            return false;
        }
        bool waitForListing(int from = 0)
        {
            return waitFor(from, {VisuState::RemoteListDone, VisuState::RemoteListFailed});
        }
        QList<int> statesSince(int from) const { return recorder.states.mid(from); }

        // The table as shown: "text|installed|enabled|reference" per row, in the view's order.
        QStringList rows() const
        {
            QStringList shown;
            const QSortFilterProxyModel *proxy = window->remoteProxyModel;
            for (int row = 0; row < proxy->rowCount(); ++row) {
                const QModelIndex index = proxy->index(row, 0);
                const QStandardItem *item = window->remoteModel->itemFromIndex(proxy->mapToSource(index));
                shown << QStringLiteral("%1|%2|%3|%4")
                             .arg(item->text(), item->data(MainWindow::RemoteInstalledRole).toString(),
                                  item->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                                  QString::fromUtf8(item->data(MainWindow::RemoteRefNameRole).toByteArray()));
            }
            return shown;
        }
        void selectVersion(const QString &shortName)
        {
            const QSortFilterProxyModel *proxy = window->remoteProxyModel;
            for (int row = 0; row < proxy->rowCount(); ++row) {
                if (proxy->index(row, 0).data().toString().startsWith(shortName)) {
                    ui()->remoteVersionTableView->setCurrentIndex(proxy->index(row, 0));
                    return;
                }
            }
            QFAIL("version not in the table");
        }
        QString logText() const { return ui()->logTextEdit->toPlainText(); }

        ContainerFixture local;
        CurrentDirectory guard;
        StateRecorder recorder;
        std::unique_ptr<MainWindow> window;
    };

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("VM_PRIVATE_KEYRING") != QLatin1String("1"))
            QFAIL("run through tests/with-keyring.sh: these tests write to the session's keyring");
        TestEnvironment::isolateUserFiles();
        git_libgit2_init();

        m_source = std::make_unique<ContainerFixture>(false);
        for (const char *version : {"1.0", "2.0", "_internal", "LATEST_QUINTEL"}) {
            m_source->writeFile(QStringLiteral("kit/tool.txt"), QByteArray("channel ") + version);
            m_source->commitVersion(QString::fromLatin1(version));
        }
        // Incompressible content, so the pack arrives in many pieces.
        m_bigSource = std::make_unique<ContainerFixture>(false);
        QByteArray noise(3 * 1024 * 1024, '\0');
        QRandomGenerator generator(20240602);
        generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        m_bigSource->writeFile(QStringLiteral("kit/big.bin"), noise);
        m_bigSource->commitVersion(QStringLiteral("big-1.0"));

        m_server = std::make_unique<GitHttpServer>();
        m_server->addUser(user, rightPassword);
        m_server->addRepository(QStringLiteral("channel.git"), m_source->path());
        m_server->addRepository(QStringLiteral("big.git"), m_bigSource->path());
        QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));
        QCOMPARE(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, QFile::encodeName(m_server->caCertificatePath()).constData(),
                                  nullptr),
                 0);
    }

    void cleanupTestCase()
    {
        m_server.reset();
        git_libgit2_shutdown();
    }

    void init()
    {
        clearStore();
        std::unique_ptr<QSettings> settings(MainWindow::createSettings());
        settings->clear();
    }
    void cleanup() { m_server->releaseRequests(); }

    // The table shows exactly the channel's tags that do not start with "_", sorted; installed
    // ones are marked and disabled, except the "LATEST" one, which stays fetchable.
    void listsVisibleVersions_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << "http";
        QTest::newRow("https") << "https";
    }
    void listsVisibleVersions()
    {
        QFETCH(QString, scheme);
        const QString url = m_server->url(scheme, QStringLiteral("channel.git"));
        store(QStringLiteral("stable"), url);
        Rig rig;
        QVERIFY(rig.open());
        rig.enterChannelsTab();
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.statesSince(0), QList<int>({VisuState::RemoteListDone}));

        QCOMPARE(rig.rows(), QStringList({"1.0 (already installed) |1|disabled|refs/tags/1.0",
                                          "2.0|0|enabled|refs/tags/2.0",
                                          "LATEST_QUINTEL (already installed) |1|enabled|refs/tags/LATEST_QUINTEL"}));
        QCOMPARE(rig.window->remoteModel->columnCount(), 1);
        QCOMPARE(rig.window->remoteModel->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
        QCOMPARE(QString::fromUtf8(rig.window->currentChannel), QStringLiteral("stable#") + url);
        QVERIFY(rig.ui()->fetchButton->isEnabled());
        // Idle again.
        QVERIFY(rig.ui()->overviewTabWidget->isEnabled());
        QVERIFY(rig.ui()->progressBar->isHidden() && rig.ui()->progressLabel->isHidden());

        // The filter narrows the shown versions.
        rig.ui()->lineEditFilter->setText(QStringLiteral("latest"));
        QCOMPARE(rig.rows().size(), 1);
    }

    // The box offers the stored channels; the one last activated is remembered in the settings
    // file and selected again, a remembered channel that is gone selects the first.
    void remembersLastUsedChannel()
    {
        const QString good = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        const QString missing = m_server->url(QStringLiteral("http"), QStringLiteral("missing.git"));
        store(QStringLiteral("beta"), missing);
        store(QStringLiteral("alpha"), good);
        store(QStringLiteral("inline"), QStringLiteral("http://fixture-user:in-url-secret@127.0.0.1:1/x"));
        Rig rig;
        QVERIFY(rig.open());
        rig.enterChannelsTab();
        QVERIFY(rig.waitForListing());

        QComboBox *box = rig.ui()->remoteCombobox;
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), QStringLiteral("alpha#") + good);
        QCOMPARE(box->itemData(1, Qt::UserRole).toString(), QStringLiteral("beta#") + missing);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(rig.window->channelList.size(), 2);
        QVERIFY(rig.logText().contains(QLatin1String("Channel inline is not offered: its URL contains a password")));
        QVERIFY(!rig.logText().contains(QLatin1String("in-url-secret")));

        // The user picks "beta": remembered, listed at once (the channel has no such repository).
        box->setCurrentIndex(1);
        const int before = rig.recorder.states.size();
        emit box->activated(1);
        QVERIFY(rig.waitForListing(before));
        QCOMPARE(rig.statesSince(before), QList<int>({VisuState::RemoteListFailed}));
        QVERIFY2(rig.logText().contains(QLatin1String("Uri not found (404)")), qPrintable(rig.logText()));
        QCOMPARE(rig.window->remoteModel->rowCount(), 0);
        rig.window->settings->sync();
        QSettings file(rig.window->settings->fileName(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Last_Used_Remote")).toString(), QStringLiteral("beta#") + missing);
        QFile settingsFile(rig.window->settings->fileName());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        QVERIFY(!settingsFile.readAll().contains(rightPassword.toUtf8()));

        rig.window->refreshRemoteComboBox();
        QCOMPARE(box->currentIndex(), 1);

        deleteCredentials(ChannelDetails(QStringLiteral("beta"), missing), credentialTargetPrefix());
        rig.window->refreshRemoteComboBox();
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->currentIndex(), 0);
    }

    // Listing is refused, with its message, when there is nothing to list.
    void listingRefused_data()
    {
        QTest::addColumn<bool>("withContainer");
        QTest::addColumn<bool>("activate");
        QTest::addColumn<QString>("message");
        QTest::newRow("no container") << false << false << "No Vorbix container open.";
        QTest::newRow("no channel stored") << true << false << "No Vorbix channel selected.";
        QTest::newRow("activated with no channel") << true << true << "No Vorbix channels found.";
    }
    void listingRefused()
    {
        QFETCH(bool, withContainer);
        QFETCH(bool, activate);
        QFETCH(QString, message);
        if (!withContainer)
            store(QStringLiteral("stable"), m_server->url(QStringLiteral("http"), QStringLiteral("channel.git")));
        Rig rig;
        if (withContainer)
            QVERIFY(rig.open());
        rig.ui()->fetchButton->setEnabled(true);
        rig.enterChannelsTab();
        if (activate)
            emit rig.ui()->remoteCombobox->activated(0);
        QTest::qWait(50);

        QVERIFY2(rig.logText().contains(message), qPrintable(rig.logText()));
        QVERIFY(!rig.ui()->fetchButton->isEnabled());
        QVERIFY(rig.recorder.states.isEmpty());
        QVERIFY(rig.window->currentChannel.isEmpty());
        QVERIFY(rig.ui()->overviewTabWidget->isEnabled());
    }

    // Fetching through the window: busy, the worker's 21 then 18, transfer progress on the
    // window's bar, then the channel is listed again and the version shows as installed. The
    // installed "LATEST" version can be fetched again and really moves; other installed ones
    // cannot be chosen.
    void fetchesThroughWindow()
    {
        const QString url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));
        store(QStringLiteral("stable"), url);
        Rig rig;
        QVERIFY(rig.open());
        rig.enterChannelsTab();
        QVERIFY(rig.waitForListing());
        int largestValue = 0;
        connect(rig.ui()->progressBar, &QProgressBar::valueChanged, this,
                [&](int value) { largestValue = qMax(largestValue, value); });

        rig.selectVersion(QStringLiteral("2.0"));
        int before = rig.recorder.states.size();
        rig.ui()->fetchButton->click();
        QVERIFY(!rig.ui()->overviewTabWidget->isEnabled());
        QVERIFY(rig.waitForListing(before));
        QCOMPARE(rig.statesSince(before), QList<int>({VisuState::FetchRunning, VisuState::FetchDone, VisuState::RemoteListDone}));
        QVERIFY(rig.logText().contains(QLatin1String("Version refs/tags/2.0 successfully fetched")));
        QVERIFY(largestValue > 0);
        QVERIFY(rig.ui()->fetchCancleButton->isHidden());
        QVERIFY(rig.ui()->overviewTabWidget->isEnabled());
        QCOMPARE(rig.local.refId(QStringLiteral("refs/tags/2.0")),
                 m_server->git(QStringLiteral("channel.git"), {QStringLiteral("rev-parse"), QStringLiteral("refs/tags/2.0")}).trimmed());
        QVERIFY(rig.rows().contains(QStringLiteral("2.0 (already installed) |1|disabled|refs/tags/2.0")));

        // An installed version is not fetched.
        rig.selectVersion(QStringLiteral("1.0"));
        before = rig.recorder.states.size();
        rig.ui()->fetchButton->click();
        QTest::qWait(50);
        QCOMPARE(rig.statesSince(before), QList<int>());
        QVERIFY(rig.ui()->overviewTabWidget->isEnabled());

        const QString serverLatest =
            m_server->git(QStringLiteral("channel.git"), {QStringLiteral("rev-parse"), QStringLiteral("refs/tags/LATEST_QUINTEL")}).trimmed();
        QVERIFY(rig.local.refId(QStringLiteral("refs/tags/LATEST_QUINTEL")) != serverLatest);
        rig.selectVersion(QStringLiteral("LATEST_QUINTEL"));
        before = rig.recorder.states.size();
        rig.ui()->fetchButton->click();
        QVERIFY(rig.waitForListing(before));
        QCOMPARE(rig.statesSince(before), QList<int>({VisuState::FetchRunning, VisuState::FetchDone, VisuState::RemoteListDone}));
        QCOMPARE(rig.local.refId(QStringLiteral("refs/tags/LATEST_QUINTEL")), serverLatest);
    }

    // The cancel button stops a running transfer: the fetch ends as failed (19) with the cancel
    // logged as information, not as an error; the channel is listed again and the version is not
    // installed.
    void cancelsRunningFetch()
    {
        store(QStringLiteral("big"), m_server->url(QStringLiteral("http"), QStringLiteral("big.git")));
        Rig rig;
        QVERIFY(rig.open());
        rig.enterChannelsTab();
        QVERIFY(rig.waitForListing());
        QCOMPARE(rig.rows(), QStringList({"big-1.0|0|enabled|refs/tags/big-1.0"}));

        // The worker waits inside its first transfer report until the test has pressed cancel.
        auto inTransfer = std::make_shared<QSemaphore>();
        auto cancelled = std::make_shared<QSemaphore>();
        auto first = std::make_shared<std::atomic<bool>>(true);
        QObject::connect(rig.window->worker, &Worker::progressBarSetValue, rig.window->worker,
                         [inTransfer, cancelled, first](int) {
                             if (first->exchange(false)) {
                                 inTransfer->release();
                                 cancelled->tryAcquire(1, waitMs);
                             }
                         },
                         Qt::DirectConnection);

        rig.selectVersion(QStringLiteral("big-1.0"));
        const int before = rig.recorder.states.size();
        rig.ui()->fetchButton->click();
        QVERIFY(inTransfer->tryAcquire(1, waitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.ui()->fetchCancleButton->isHidden(), waitMs);
        QVERIFY(rig.ui()->fetchCancleButton->isEnabled());
        rig.ui()->fetchCancleButton->click();
        cancelled->release();

        QVERIFY(rig.waitForListing(before));
        QCOMPARE(rig.statesSince(before), QList<int>({VisuState::FetchRunning, VisuState::FetchFailed, VisuState::RemoteListDone}));
        const QStringList cancelLines = rig.logText().split(QLatin1Char('\n')).filter(QStringLiteral("Fetch cancelled"));
        QVERIFY2(cancelLines.size() == 1 && cancelLines.first().startsWith(QLatin1String("INFO - ")), qPrintable(rig.logText()));
        QVERIFY2(!rig.logText().contains(QLatin1String("ERROR")) && !rig.logText().contains(QLatin1String("()")),
                 qPrintable(rig.logText()));
        QVERIFY(rig.local.refId(QStringLiteral("refs/tags/big-1.0")).isEmpty());
        QVERIFY(rig.ui()->fetchCancleButton->isHidden());
        QCOMPARE(rig.rows(), QStringList({"big-1.0|0|enabled|refs/tags/big-1.0"}));
    }

    // The settings button runs the dialog modally and brings the window up to date afterwards.
    void settingsButtonRunsDialog()
    {
        Rig rig;
        QVERIFY(rig.open());
        rig.ui()->detailButton->setEnabled(true);
        bool sawDialog = false;
        QTimer close;
        close.setInterval(20);
        connect(&close, &QTimer::timeout, this, [&] {
            if (auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget())) {
                sawDialog = dialog->parent() == rig.window.get();
                dialog->reject();
            }
        });
        close.start();
        rig.ui()->settingsButton->click();
        close.stop();

        QVERIFY(sawDialog);
        QVERIFY(rig.window->repositoryOpen);
        QCOMPARE(rig.window->windowTitle(), QDir::currentPath());
        QVERIFY(!rig.ui()->detailButton->isEnabled());
        QVERIFY(rig.ui()->overviewTabWidget->isTabEnabled(4));
    }

    // While the dialog's channel check runs on the worker, on the window's repository, closing
    // the dialog is refused; should it end anyway (here: hidden), the window stays busy, reads
    // nothing and offers no new dialog until the answer, and only then brings itself up to date.
    // The server answers only when the test lets it.
    void settingsWaitForTheirCheck()
    {
        Rig rig;
        QVERIFY(rig.open());
        rig.window->setWindowTitle(QStringLiteral("before the settings"));
        const int heldBefore = m_server->heldRequests();
        m_server->holdRequests();
        const auto release = qScopeGuard([this] { m_server->releaseRequests(); });

        bool driven = false;
        bool refusedClose = false;
        QTimer drive;
        drive.setInterval(20);
        connect(&drive, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            if (!dialog || driven)
                return;
            driven = true;
            dialog->ui->vorbixChannelInput->setText(QStringLiteral("stable#")
                                                    + m_server->url(QStringLiteral("http"), QStringLiteral("channel.git")));
            dialog->ui->usernameInput->setText(user);
            dialog->ui->passwordInput->setText(rightPassword);
            dialog->ui->verifyAndStoreButton->click();
            QDeadlineTimer deadline(waitMs);
            while (m_server->heldRequests() == heldBefore && !deadline.hasExpired())
                QTest::qWait(10);
            dialog->close();
            refusedClose = dialog->isVisible();
            dialog->hide();
        });
        drive.start();
        rig.ui()->settingsButton->click();
        drive.stop();

        QVERIFY(driven);
        QVERIFY(refusedClose);
        QCOMPARE(m_server->heldRequests(), heldBefore + 1);
        // The check still runs: busy, no settings button, not brought up to date.
        QVERIFY(!rig.ui()->overviewTabWidget->isEnabled());
        QVERIFY(!rig.ui()->settingsButton->isEnabled());
        QVERIFY(!rig.ui()->progressBar->isHidden());
        QCOMPARE(rig.window->windowTitle(), QStringLiteral("before the settings"));

        m_server->releaseRequests();
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui()->overviewTabWidget->isEnabled(), waitMs);
        QCOMPARE(rig.window->channelChecksAnswered, rig.window->channelChecksSent);
        QCOMPARE(rig.window->windowTitle(), QDir::currentPath());
        QVERIFY(rig.ui()->progressBar->isHidden());
        QVERIFY(!rig.ui()->detailButton->isEnabled());
        QVERIFY(rig.ui()->settingsButton->isEnabled());
    }

    // Closing the window while its fetch waits for a server that does not answer: the window is
    // gone before the server answers (its worker thread ends at once, without waiting for the
    // network), and the fetch did not complete.
    void closingWindowEndsWaitingFetch()
    {
        store(QStringLiteral("stable"), m_server->url(QStringLiteral("http"), QStringLiteral("channel.git")));
        Rig rig;
        QVERIFY(rig.open());
        // A time limit that the test never reaches: only the closing may end the fetch.
        rig.window->worker->channelSilenceLimitMs = 10 * 60 * 1000;
        rig.enterChannelsTab();
        QVERIFY(rig.waitForListing());
        rig.selectVersion(QStringLiteral("2.0"));

        const int heldBefore = m_server->heldRequests();
        m_server->holdPackRequests();
        // Should the closing wait for the fetch after all, the server answers after a while, so
        // the test fails instead of waiting for ever.
        std::mutex mutex;
        std::condition_variable closed;
        bool windowGone = false;
        std::atomic<bool> serverAnswered{false};
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!closed.wait_for(lock, std::chrono::seconds(20), [&] { return windowGone; })) {
                serverAnswered = true;
                m_server->releaseRequests();
            }
        });
        const auto endWatchdog = qScopeGuard([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                windowGone = true;
            }
            closed.notify_all();
            watchdog.join();
        });

        rig.ui()->fetchButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->heldRequests() == heldBefore + 1, waitMs);
        rig.window->close();
        rig.window.reset();
        QVERIFY(!serverAnswered);
        QVERIFY(rig.local.refId(QStringLiteral("refs/tags/2.0")).isEmpty());
    }
};

VM_TEST_MAIN(TestChannelsTab)
#include "tst_channelstab.moc"
