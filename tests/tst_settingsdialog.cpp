// The settings dialog on offscreen widgets, on a main window with its real worker thread, with
// the private keyring of tests/with-keyring.sh as credential store and a real git smart-HTTP
// server on the loopback interface answering the channel checks.
#include "CacheFile.h"
#include "ContainerFixture.h"
#include "CredentialManager.h"
#include "GitHttpServer.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "TestEnvironment.h"
#include "Worker.h"
#include "ui_settingsdialog.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTableWidget>
#include <QTimer>

#include <memory>

using namespace VorbixManager;

namespace {

const QString user = QStringLiteral("fixture-user");
const QString rightPassword = QStringLiteral("right horse battery");
const int waitMs = 30000;
const QString hint = QStringLiteral("When you have recurrent errors please visit ");

void clearStore()
{
    for (const ChannelDetails &channel : browseCredentials(credentialTargetPrefix()))
        deleteCredentials(channel, credentialTargetPrefix());
}

void store(const QString &name, const QString &url, const QString &userName, const QString &password)
{
    writeCredentials(ChannelDetails(name, url), ChannelCredentials(userName, password), credentialTargetPrefix());
}

QStringList storeContent()
{
    QStringList texts;
    for (const ChannelDetails &channel : browseCredentials(credentialTargetPrefix()))
        texts << channel.toString();
    return texts;
}

QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

QString readCacheFileText()
{
    QFile file(PatchUtils::cacheFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Holds the worker thread inside a request of the test's own until released, so the requests
// sent meanwhile wait behind it and their answers come when the test wants them.
class WorkerGate
{
public:
    explicit WorkerGate(Worker *worker)
    {
        QMetaObject::invokeMethod(worker, [entered = m_entered, open = m_open] {
            entered->release();
            open->tryAcquire(1, waitMs);
        }, Qt::QueuedConnection);
        m_entered->tryAcquire(1, waitMs);
    }
    ~WorkerGate() { release(); }
    void release()
    {
        if (!m_released)
            m_open->release();
        m_released = true;
    }

private:
    std::shared_ptr<QSemaphore> m_entered = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_open = std::make_shared<QSemaphore>();
    bool m_released = false;
};

// A status line as the user sees it: its text and the colour of its style sheet.
QString colourOf(const QLabel *label)
{
    const QString sheet = label->styleSheet();
    for (const char *colour : {"red", "blue", "green"})
        if (sheet == QStringLiteral("QLabel { color : %1}").arg(QLatin1String(colour)))
            return QLatin1String(colour);
    return sheet;
}

// An error line: "ERROR: " + text (or a text that starts so), then the hint on a line of its own.
bool isErrorLine(const QLabel *label, const QString &text, bool textIsStart = false)
{
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    const QString expected = QStringLiteral("ERROR: ") + text;
    return colourOf(label) == QLatin1String("red") && lines.size() == 2
        && (textIsStart ? lines.at(0).startsWith(expected) : lines.at(0) == expected) && lines.at(1).startsWith(hint);
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ContainerFixture> m_source;
    std::unique_ptr<GitHttpServer> m_server;
    std::unique_ptr<ContainerFixture> m_container;
    QString m_url;

    // A window whose container is m_container, with a dialog on it.
    struct Rig {
        explicit Rig(const QString &directory) : guard(directory) {}
        void open()
        {
            dialog = std::make_unique<SettingsDialog>(&window);
            dialog->show();
        }
        Ui::SettingsDialog *ui() const { return dialog->ui; }
        void type(const QString &channel, const QString &userName, const QString &password)
        {
            ui()->vorbixChannelInput->setText(channel);
            ui()->usernameInput->setText(userName);
            ui()->passwordInput->setText(password);
        }
        QStringList tableRows() const
        {
            QStringList rows;
            const QTableWidget *table = dialog->ui->remoteTableWidget;
            for (int row = 0; row < table->rowCount(); ++row)
                rows << table->item(row, 0)->text() + QLatin1Char('|') + table->item(row, 1)->text();
            return rows;
        }
        QStringList inputs() const
        {
            return {ui()->vorbixChannelInput->text(), ui()->usernameInput->text(), ui()->passwordInput->text()};
        }

        CurrentDirectory guard;
        MainWindow window;
        std::unique_ptr<SettingsDialog> dialog;
    };

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("VM_PRIVATE_KEYRING") != QLatin1String("1"))
            QFAIL("run through tests/with-keyring.sh: these tests write to the session's keyring");
        TestEnvironment::isolateUserFiles();
        git_libgit2_init();

        m_source = std::make_unique<ContainerFixture>();
        m_source->writeFile(QStringLiteral("kit/tool.txt"), "1.0");
        m_source->commitVersion(QStringLiteral("1.0"));
        m_server = std::make_unique<GitHttpServer>();
        m_server->addUser(user, rightPassword);
        m_server->addRepository(QStringLiteral("channel.git"), m_source->path());
        QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));
        m_url = m_server->url(QStringLiteral("http"), QStringLiteral("channel.git"));

        m_container = std::make_unique<ContainerFixture>();
    }

    void cleanupTestCase()
    {
        m_server.reset();
        git_libgit2_shutdown();
    }

    void init()
    {
        clearStore();
        QFile::remove(PatchUtils::cacheFilePath());
        m_server->clearAccessLog();
    }
    void cleanup() { m_server->releaseRequests(); }

    // Every opening re-opens the container of the current directory: on a container the
    // channel area is usable and the cache file names it; elsewhere the container line tells
    // why and the stored channels are listed, greyed out.
    void opening_data()
    {
        QTest::addColumn<bool>("inContainer");
        QTest::newRow("in a container") << true;
        QTest::newRow("outside any container") << false;
    }
    void opening()
    {
        QFETCH(bool, inContainer);
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        store(QStringLiteral("stable"), m_url, user, rightPassword);
        Rig rig(inContainer ? m_container->path() : outside.path());
        rig.open();

        QCOMPARE(rig.dialog->windowTitle(), QStringLiteral("Settings"));
        QVERIFY(rig.ui()->proxyBox->isHidden());
        QVERIFY(!rig.ui()->proxyCheckBox->isChecked() && !rig.ui()->proxyCheckBox->isEnabled());
        QCOMPARE(rig.ui()->workingDirInput->text(), inContainer ? m_container->path() : outside.path());
        QVERIFY(rig.ui()->workingDirInput->isReadOnly());
        QCOMPARE(rig.ui()->passwordInput->echoMode(), QLineEdit::Password);
        QCOMPARE(rig.window.repositoryOpen, inContainer);
        QCOMPARE(rig.ui()->groupBox->isEnabled(), inContainer);
        QCOMPARE(rig.ui()->remoteTableWidget->isEnabled(), inContainer);
        QCOMPARE(rig.ui()->removeButton->isEnabled(), inContainer);
        QCOMPARE(rig.tableRows(), QStringList({QStringLiteral("stable|") + m_url}));
        QCOMPARE(rig.inputs(), QStringList({QStringLiteral("stable#") + m_url, user, rightPassword}));
        QVERIFY(rig.ui()->logLabelChannel->text().isEmpty());
        if (inContainer) {
            QVERIFY(rig.ui()->logLabelContainer->text().isEmpty());
            QCOMPARE(canonical(readCacheFileText()), canonical(m_container->path()));
        } else {
            QVERIFY2(isErrorLine(rig.ui()->logLabelContainer,
                                 QStringLiteral("Could not find vorbix working dir ") + outside.path() + QStringLiteral(" ("), true),
                     qPrintable(rig.ui()->logLabelContainer->text()));
            QVERIFY(!QFileInfo::exists(PatchUtils::cacheFilePath()));
        }
    }

    // Status lines wrap within the dialog's width, and no message, however long, resizes the
    // dialog; the form's vertical spacer takes up the height a longer message gives back.
    void longStatusLines()
    {
        Rig rig(m_container->path());
        rig.open();
        QVERIFY(QTest::qWaitForWindowExposed(rig.dialog.get()));
        QSpacerItem *spacer = rig.ui()->verticalSpacer;
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        const QSize opened = rig.dialog->size();

        // A directory that cannot be made current: a long word of its own on the container line.
        const QString missing = m_container->filePath(QStringLiteral("no-such-directory/").repeated(12));
        rig.ui()->workingDirInput->setText(missing);
        QMetaObject::invokeMethod(rig.dialog.get(), "switchButtonClicked");
        QVERIFY(isErrorLine(rig.ui()->logLabelContainer, QStringLiteral("Could switch to Workingdirectory to ") + missing));
        rig.ui()->logLabelChannel->setText(QStringLiteral("No credentials were stored: the server refused the credentials ").repeated(4));

        QCoreApplication::processEvents();
        QCOMPARE(rig.dialog->size(), opened);
        for (const QLabel *label : {rig.ui()->logLabelChannel, rig.ui()->logLabelContainer}) {
            QVERIFY(label->wordWrap());
            QVERIFY2(label->geometry().right() < rig.dialog->width(), qPrintable(label->objectName()));
        }
        const QLabel *wrapped = rig.ui()->logLabelChannel;
        QVERIFY(wrapped->heightForWidth(wrapped->width()) > wrapped->fontMetrics().height() * 2);
        QVERIFY2(wrapped->height() >= wrapped->heightForWidth(wrapped->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(wrapped->height()).arg(wrapped->heightForWidth(wrapped->width()))));
    }

    // At the dialog's smallest an error of two lines or more on either status line takes the
    // room it needs: the dialog grows, and the channel, user and password fields keep their
    // height.
    void smallestSizeKeepsTheInputs_data()
    {
        QTest::addColumn<bool>("channelError");
        QTest::addColumn<bool>("containerError");
        QTest::newRow("channel line") << true << false;
        QTest::newRow("container line") << false << true;
        QTest::newRow("both lines") << true << true;
    }
    void smallestSizeKeepsTheInputs()
    {
        QFETCH(bool, channelError);
        QFETCH(bool, containerError);
        Rig rig(m_container->path());
        rig.open();
        QVERIFY(QTest::qWaitForWindowExposed(rig.dialog.get()));
        const QList<QLineEdit *> inputs = {rig.ui()->vorbixChannelInput, rig.ui()->usernameInput, rig.ui()->passwordInput};
        const int inputHeight = inputs.first()->sizeHint().height();
        for (const QLineEdit *input : inputs)
            QCOMPARE(input->height(), inputHeight);

        if (channelError) {
            rig.type(QStringLiteral("no hash sign in this channel text"), QStringLiteral("user"), QStringLiteral("secret"));
            rig.ui()->verifyAndStoreButton->click();
            QVERIFY(isErrorLine(rig.ui()->logLabelChannel, QStringLiteral("The given channel details are invalid - "), true));
        }
        if (containerError) {
            rig.ui()->workingDirInput->setText(m_container->filePath(QStringLiteral("no-such-directory")));
            QMetaObject::invokeMethod(rig.dialog.get(), "switchButtonClicked");
            QVERIFY(isErrorLine(rig.ui()->logLabelContainer, QStringLiteral("Could switch to Workingdirectory to "), true));
        }
        rig.dialog->resize(1, 1);
        QCoreApplication::processEvents();
        QCOMPARE(rig.dialog->size(), rig.dialog->minimumSize());
        for (const QLineEdit *input : inputs)
            QVERIFY2(input->height() == inputHeight,
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(input->objectName()).arg(input->height()).arg(inputHeight)));
        for (const QLabel *label : {rig.ui()->logLabelChannel, rig.ui()->logLabelContainer})
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(label->objectName()).arg(label->height()).arg(label->heightForWidth(label->width()))));
    }

    // The table lists the store in name-then-URL order; every load selects the first channel
    // and fills the inputs from it; a row whose entry is gone shows the store's message.
    void storedChannels()
    {
        store(QStringLiteral("b"), QStringLiteral("http://127.0.0.1:1/b"), QStringLiteral("user-b"), QStringLiteral("pw-b"));
        store(QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1/a2"), QStringLiteral("user-a2"), QStringLiteral("pw-a2"));
        store(QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1/a1"), QStringLiteral("user-a1"), QStringLiteral("pw-a1"));
        store(QStringLiteral("Z"), QStringLiteral("http://user:in-url@127.0.0.1:1/z"), QStringLiteral("user-z"), QStringLiteral("pw-z"));
        Rig rig(m_container->path());
        rig.open();

        QCOMPARE(rig.tableRows(), QStringList({"Z|http://user@127.0.0.1:1/z", "a|http://127.0.0.1:1/a1",
                                               "a|http://127.0.0.1:1/a2", "b|http://127.0.0.1:1/b"}));
        QTableWidget *table = rig.ui()->remoteTableWidget;
        QCOMPARE(table->item(1, 0)->data(SettingsDialog::ChannelNameRole).toString(), QStringLiteral("a"));
        QCOMPARE(table->item(1, 1)->data(SettingsDialog::ChannelUrlRole).toString(), QStringLiteral("http://127.0.0.1:1/a1"));
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Channel"));

        // Only the item data count, not what a cell shows.
        table->item(2, 1)->setText(QStringLiteral("edited"));
        table->selectRow(2);
        QCOMPARE(rig.inputs(), QStringList({"a#http://127.0.0.1:1/a2", "user-a2", "pw-a2"}));

        deleteCredentials(ChannelDetails(QStringLiteral("b"), QStringLiteral("http://127.0.0.1:1/b")), credentialTargetPrefix());
        table->selectRow(3);
        QCOMPARE(rig.inputs(), QStringList({"b#http://127.0.0.1:1/b", "", ""}));
        QVERIFY(isErrorLine(rig.ui()->logLabelContainer,
                            QStringLiteral("Failed to read credentials from the desktop's Secret Service keyring (no such entry).")));

        // Removing acts on the channel in the input, then reloads with the first channel.
        rig.type(QStringLiteral("  a#http://127.0.0.1:1/a1 "), QString(), QString());
        rig.ui()->removeButton->click();
        QCOMPARE(rig.ui()->logLabelChannel->text(), QStringLiteral("Successfully removed channel credentials"));
        QCOMPARE(colourOf(rig.ui()->logLabelChannel), QStringLiteral("blue"));
        QCOMPARE(storeContent(), QStringList({"Z#http://user:in-url@127.0.0.1:1/z", "a#http://127.0.0.1:1/a2"}));
        QCOMPARE(rig.tableRows(), QStringList({"Z|http://user@127.0.0.1:1/z", "a|http://127.0.0.1:1/a2"}));
        QCOMPARE(rig.inputs(), QStringList({"Z#http://user:in-url@127.0.0.1:1/z", "user-z", "pw-z"}));

        rig.type(QStringLiteral("gone#http://127.0.0.1:1/gone"), QString(), QString());
        rig.ui()->removeButton->click();
        QVERIFY(isErrorLine(rig.ui()->logLabelChannel,
                            QStringLiteral("Failed to remove channel credentials - Failed to delete credentials from the "
                                           "desktop's Secret Service keyring (no such entry).")));
        QCOMPARE(rig.tableRows().size(), 2);
        QCOMPARE(rig.ui()->vorbixChannelInput->text(), QStringLiteral("gone#http://127.0.0.1:1/gone"));
    }

    // What is refused before anything reaches the worker or the server.
    void refusedBeforeChecking_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty channel") << "" << user << rightPassword
                                       << "The given channel details are invalid - The provided input is invalid, expecting exactly one hashtag..";
        QTest::newRow("bad name") << " -x#http://127.0.0.1/x" << user << rightPassword
                                  << "The given channel details are invalid - The provided channel name is invalid..";
        QTest::newRow("password in the URL") << "inline#http://fixture-user:secret@127.0.0.1/x" << user << rightPassword
                                             << "The given channel details are invalid - The provided channel URL must not contain a password..";
        // Channels are reached over http and https only; the line names the scheme given.
        QTest::newRow("ssh URL") << "kit#ssh://fixture-user@127.0.0.1/kit.git" << user << rightPassword
                                 << "The given channel details are invalid - Channel URL scheme ssh is not supported: channels are "
                                    "reached over http or https.";
        QTest::newRow("file URL") << "kit#file:///srv/kit.git" << user << rightPassword
                                  << "The given channel details are invalid - Channel URL scheme file is not supported: channels are "
                                     "reached over http or https.";
        QTest::newRow("local path") << "kit#/srv/kit.git" << user << rightPassword
                                          << "The given channel details are invalid - Channel URL does not begin with http:// or https://: "
                                             "channels are reached over http or https.";
        QTest::newRow("blank user name") << "stable#http://127.0.0.1/x" << "   " << rightPassword
                                         << "The given credentials are invalid (username and password shall not be empty).";
        QTest::newRow("empty password") << "stable#http://127.0.0.1/x" << user << ""
                                        << "The given credentials are invalid (username and password shall not be empty).";
    }
    void refusedBeforeChecking()
    {
        QFETCH(QString, channel);
        QFETCH(QString, userName);
        QFETCH(QString, password);
        QFETCH(QString, message);
        Rig rig(m_container->path());
        rig.open();
        rig.type(channel, userName, password);
        rig.ui()->verifyAndStoreButton->click();

        QVERIFY2(isErrorLine(rig.ui()->logLabelChannel, message), qPrintable(rig.ui()->logLabelChannel->text()));
        QVERIFY(!rig.ui()->logLabelChannel->text().contains(QLatin1String("secret")));
        QVERIFY(rig.dialog->isEnabled());
        QCOMPARE(rig.window.channelChecksSent, quint64(0));
        QCOMPARE(rig.inputs(), QStringList({channel, userName, password}));
        QVERIFY(storeContent().isEmpty());
    }

    // The check runs on the worker against the server; only an accepted check stores, and it
    // stores exactly the trimmed channel, user name and password that were checked.
    void checkThenStore_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("serverText");
        QTest::newRow("accepted") << "channel.git" << rightPassword << true << QString();
        QTest::newRow("wrong password") << "channel.git" << "wrong" << false << "Authentication Error (401)";
        QTest::newRow("missing repository") << "missing.git" << rightPassword << false << "Uri not found (404)";
    }
    void checkThenStore()
    {
        QFETCH(QString, repository);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        QFETCH(QString, serverText);
        store(QStringLiteral("zz-other"), QStringLiteral("http://127.0.0.1:1/other"), QStringLiteral("other"), QStringLiteral("other-pw"));
        Rig rig(m_container->path());
        rig.open();
        const QString channel = QStringLiteral("stable#") + m_server->url(QStringLiteral("http"), repository);

        std::unique_ptr<WorkerGate> gate = std::make_unique<WorkerGate>(rig.window.worker);
        rig.type(QStringLiteral(" ") + channel + QStringLiteral("\t"), QStringLiteral(" ") + user, QStringLiteral("  ") + password + QStringLiteral(" "));
        rig.ui()->verifyAndStoreButton->click();
        // Waiting: everything greyed out, the blue line, nothing stored yet.
        QVERIFY(!rig.dialog->isEnabled());
        QVERIFY(!rig.ui()->cancleButton->isEnabled());
        QCOMPARE(rig.ui()->logLabelChannel->text(), QStringLiteral("Connect to Server..."));
        QCOMPARE(colourOf(rig.ui()->logLabelChannel), QStringLiteral("blue"));
        // What the inputs hold by the time the answer comes is not what is stored.
        rig.type(QStringLiteral("later#http://127.0.0.1:1/later"), QStringLiteral("later-user"), QStringLiteral("later-pw"));
        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(rig.dialog->isEnabled(), waitMs);

        QVERIFY(m_server->requestsWithStatus(401) <= 2);
        QVERIFY(rig.window.worker->verifyPassword.isEmpty());
        if (accepted) {
            QCOMPARE(storeContent(), QStringList({channel, QStringLiteral("zz-other#http://127.0.0.1:1/other")}));
            const ChannelCredentials stored = readCredentials(ChannelDetails::fromString(channel), credentialTargetPrefix());
            QCOMPARE(stored.username, user);
            QCOMPARE(stored.password, password);
            QCOMPARE(rig.ui()->logLabelChannel->text(), QStringLiteral("Connection settings valid and stored"));
            QCOMPARE(colourOf(rig.ui()->logLabelChannel), QStringLiteral("green"));
            // Reloaded: the first stored channel is in the inputs.
            QCOMPARE(rig.tableRows().size(), 2);
            QCOMPARE(rig.inputs(), QStringList({channel, user, password}));
        } else {
            QCOMPARE(storeContent(), QStringList({QStringLiteral("zz-other#http://127.0.0.1:1/other")}));
            const QString line = rig.ui()->logLabelChannel->text().section(QLatin1Char('\n'), 0, 0);
            QVERIFY2(line.startsWith(QLatin1String("ERROR: No credentials were stored: Could not connect to remote server ")),
                     qPrintable(line));
            QVERIFY2(line.contains(serverText), qPrintable(line));
            QVERIFY(isErrorLine(rig.ui()->logLabelChannel, QStringLiteral("No credentials were stored: "), true));
            QCOMPARE(rig.inputs(), QStringList({"later#http://127.0.0.1:1/later", "later-user", "later-pw"}));
        }
    }

    // The dialog cannot be ended while its check runs on the worker, which uses the window's
    // repository meanwhile: "close", the window's close button and Escape leave it open and
    // waiting. The server here answers only when the test lets it.
    void staysOpenWhileChecking_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window's close button") << "close event";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close") << "reject";
    }
    void staysOpenWhileChecking()
    {
        QFETCH(QString, how);
        Rig rig(m_container->path());
        rig.open();
        const QString channel = QStringLiteral("stable#") + m_url;
        rig.type(channel, user, rightPassword);
        const int heldBefore = m_server->heldRequests();
        m_server->holdRequests();
        const auto release = qScopeGuard([this] { m_server->releaseRequests(); });

        rig.ui()->verifyAndStoreButton->click();
        // The worker is inside its connection to the server.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequests(), heldBefore + 1, waitMs);
        if (how == QLatin1String("close event"))
            rig.dialog->close();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(rig.dialog.get(), Qt::Key_Escape);
        else
            rig.dialog->reject();
        QCoreApplication::processEvents();
        QVERIFY(rig.dialog->isVisible());
        QVERIFY(!rig.dialog->isEnabled());
        QCOMPARE(rig.ui()->logLabelChannel->text(), QStringLiteral("Connect to Server..."));
        QVERIFY(rig.window.repositoryOpen);

        m_server->releaseRequests();
        QTRY_VERIFY_WITH_TIMEOUT(rig.dialog->isEnabled(), waitMs);
        QCOMPARE(rig.ui()->logLabelChannel->text(), QStringLiteral("Connection settings valid and stored"));
        QCOMPARE(storeContent(), QStringList({channel}));
        // Answered: the dialog ends as usual.
        rig.dialog->close();
        QVERIFY(!rig.dialog->isVisible());
    }

    // An answer that arrives after its dialog is gone stores nothing, also when another dialog
    // is waiting for an answer of its own by then.
    void staleAnswerStoresNothing_data()
    {
        QTest::addColumn<bool>("nextDialogChecks");
        QTest::newRow("dialog gone") << false;
        QTest::newRow("next dialog waits for its own check") << true;
    }
    void staleAnswerStoresNothing()
    {
        QFETCH(bool, nextDialogChecks);
        Rig rig(m_container->path());
        rig.open();
        const QString channel = QStringLiteral("stable#") + m_url;

        auto gate = std::make_unique<WorkerGate>(rig.window.worker);
        rig.type(channel, user, rightPassword);
        rig.ui()->verifyAndStoreButton->click();
        QCOMPARE(rig.window.channelChecksSent, quint64(1));
        rig.dialog.reset();

        if (nextDialogChecks) {
            rig.open();
            // The server refuses this one; the earlier, accepted check answers first.
            rig.type(QStringLiteral("second#") + m_url, user, QStringLiteral("wrong"));
            rig.ui()->verifyAndStoreButton->click();
            QCOMPARE(rig.window.channelChecksSent, quint64(2));
        }
        gate->release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.window.channelChecksAnswered, rig.window.channelChecksSent, waitMs);
        QCoreApplication::processEvents();

        QVERIFY(storeContent().isEmpty());
        if (nextDialogChecks) {
            QVERIFY(rig.dialog->isEnabled());
            QVERIFY2(rig.ui()->logLabelChannel->text().startsWith(QLatin1String("ERROR: No credentials were stored: ")),
                     qPrintable(rig.ui()->logLabelChannel->text()));
        }
    }

    // "create new...": a cancelled create dialog changes nothing but clears both lines; a
    // created container is switched to, with the cache file naming it.
    void createContainer_data()
    {
        QTest::addColumn<bool>("created");
        QTest::newRow("cancelled") << false;
        QTest::newRow("created") << true;
    }
    void createContainer()
    {
        QFETCH(bool, created);
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        ContainerFixture newContainer;
        Rig rig(outside.path());
        rig.open();
        QVERIFY(!rig.window.repositoryOpen);
        QVERIFY(!rig.ui()->logLabelContainer->text().isEmpty());

        QWidget *parentSeen = nullptr;
        rig.dialog->createContainer = [&](QWidget *parent, QString *directory) {
            parentSeen = parent;
            if (created)
                *directory = newContainer.path();
            return created;
        };
        rig.ui()->createButton->click();

        QCOMPARE(parentSeen, static_cast<QWidget *>(&rig.window));
        QVERIFY(rig.ui()->logLabelContainer->text().isEmpty());
        QCOMPARE(rig.window.repositoryOpen, created);
        QCOMPARE(rig.ui()->groupBox->isEnabled(), created);
        if (created) {
            QCOMPARE(rig.ui()->workingDirInput->text(), newContainer.path());
            QCOMPARE(canonical(QDir::currentPath()), canonical(newContainer.path()));
            QCOMPARE(canonical(readCacheFileText()), canonical(newContainer.path()));
        } else {
            QCOMPARE(rig.ui()->workingDirInput->text(), outside.path());
            QVERIFY(!QFileInfo::exists(PatchUtils::cacheFilePath()));
        }
    }

    // Enter (either key) in the channel, user or password input presses "verify and store" and
    // no other button: not "select...", whose folder chooser would open.
    void enterInAnInputVerifies_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("key");
        for (const char *input : {"vorbixChannelInput", "usernameInput", "passwordInput"}) {
            QTest::addRow("%s, Return", input) << QString::fromLatin1(input) << int(Qt::Key_Return);
            QTest::addRow("%s, Enter", input) << QString::fromLatin1(input) << int(Qt::Key_Enter);
        }
    }
    void enterInAnInputVerifies()
    {
        QFETCH(QString, input);
        QFETCH(int, key);
        Rig rig(m_container->path());
        rig.open();
        QApplication::setActiveWindow(rig.dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.dialog.get()));
        auto *field = rig.dialog->findChild<QLineEdit *>(input);
        QVERIFY(field);
        QStringList pressed;
        for (QPushButton *button : rig.dialog->findChildren<QPushButton *>())
            connect(button, &QPushButton::clicked, this, [&pressed, button] { pressed << button->objectName(); });
        // A folder chooser that opens all the same is closed at once.
        QTimer closeChooser;
        closeChooser.setInterval(20);
        connect(&closeChooser, &QTimer::timeout, this, [] {
            if (auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                chooser->reject();
        });
        closeChooser.start();

        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
        QTest::keyClick(field, Qt::Key(key));
        closeChooser.stop();
        QCOMPARE(pressed, QStringList({"verifyAndStoreButton"}));
        // Nothing was typed: the check refused the empty inputs before sending anything.
        QCOMPARE(rig.window.channelChecksSent, quint64(0));
        QCOMPARE(colourOf(rig.ui()->logLabelChannel), QStringLiteral("red"));
    }

    // Tab goes through the inputs in the order they stand: the channel area with its button,
    // the stored channels (one stop for the whole table) and their button, the container, and
    // "close"; then round again.
    void tabOrderFollowsTheFields()
    {
        store(QStringLiteral("stable"), m_url, user, rightPassword);
        store(QStringLiteral("testing"), m_url, user, rightPassword);
        Rig rig(m_container->path());
        rig.open();
        QApplication::setActiveWindow(rig.dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.dialog.get()));
        QCOMPARE(rig.tableRows().size(), 2);
        rig.ui()->vorbixChannelInput->setFocus();

        const QStringList forward = {"usernameInput", "passwordInput",   "verifyAndStoreButton", "remoteTableWidget",
                                     "removeButton",  "workingDirInput", "browseButton",         "createButton",
                                     "cancleButton",  "vorbixChannelInput"};
        QStringList visited;
        for (int i = 0; i < forward.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, forward);
        visited.clear();
        for (int i = 0; i < forward.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            visited.prepend(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited, QStringList(forward.mid(forward.size() - 1) + forward.mid(0, forward.size() - 1)));
    }

    // "select...": a cancelled chooser re-opens the current directory as the container; a
    // directory that cannot be made current disables the channel area.
    void selectContainer()
    {
        Rig rig(m_container->path());
        rig.open();
        rig.ui()->logLabelChannel->setText(QStringLiteral("old"));
        QFile::remove(PatchUtils::cacheFilePath());

        QString chooserTitle;
        QTimer cancel;
        cancel.setInterval(20);
        connect(&cancel, &QTimer::timeout, this, [&] {
            if (auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                chooserTitle = chooser->windowTitle();
                chooser->reject();
            }
        });
        cancel.start();
        rig.ui()->browseButton->click();
        cancel.stop();
        QCOMPARE(chooserTitle, QStringLiteral("Set Working dir"));

        QVERIFY(rig.ui()->logLabelChannel->text().isEmpty());
        QVERIFY(rig.window.repositoryOpen);
        QCOMPARE(canonical(readCacheFileText()), canonical(m_container->path()));

        rig.ui()->workingDirInput->setText(m_container->filePath(QStringLiteral("no-such-dir")));
        QMetaObject::invokeMethod(rig.dialog.get(), "switchButtonClicked");
        QVERIFY(isErrorLine(rig.ui()->logLabelContainer,
                            QStringLiteral("Could switch to Workingdirectory to ") + m_container->filePath(QStringLiteral("no-such-dir"))));
        QVERIFY(!rig.window.repositoryOpen);
        QVERIFY(!rig.ui()->groupBox->isEnabled());
        QVERIFY(!rig.ui()->removeButton->isEnabled());
    }
};

VM_TEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
