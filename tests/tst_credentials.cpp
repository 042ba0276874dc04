// Channel records and the credential store, against the real Secret Service of a private,
// throw-away keyring (tests/with-keyring.sh).
#include "CredentialManager.h"
#include "CredentialStore.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>

using namespace VorbixManager;

namespace {

// Text in front of a channel's own text in a target name: the entry that writeCredentials() makes
// for a channel is found again under prefix + channel.toString(). Manager calls and raw writes
// below share it, so both meet under the same names.
const QString prefix = credentialTargetPrefix();

// Catches the exception of an expression and returns its message; "" when none was thrown.
template <typename F>
QString thrownMessage(F &&call)
{
    // Catches CredentialManagerException alone; an exception of another type passes through to the
    // caller and is not turned into a message.
    try {
        call();
    } catch (const CredentialManagerException &e) {
        return QString::fromUtf8(e.what());
    }
    // A null QString compares equal to an empty one, so data rows write QString() as the expected
    // message where no exception may come.
    return QString();
}

// Removes every entry of this store, whatever its target name.
void clearStore()
{
    PlatformCredentials::CredentialSet *set = nullptr;
    // A result other than Success ends the clean-up without a word. In the child process of
    // failsWithoutSecretService() there is no service to ask, and init() still has to get through.
    if (PlatformCredentials::credEnumerate(QString(), &set) != PlatformCredentials::Success)
        return;
    // The loop reads the target names out of the enumerated set, so the set may be freed only
    // after the last deletion.
    for (const PlatformCredentials::Credential &entry : set->entries)
        PlatformCredentials::credDelete(entry.targetName);
    PlatformCredentials::credFree(set);
}

// Stores an entry past the manager's checks, so a test can plant target names, blobs and missing
// user names that writeCredentials() would not produce. With withUser false the record is marked
// as having no user name, which differs from one with an empty name.
void writeRaw(const QString &target, const QByteArray &blob, bool withUser = true)
{
    PlatformCredentials::Credential record;
    record.targetName = target;
    record.hasUserName = withUser;
    record.userName = withUser ? QStringLiteral("raw-user") : QString();
    record.blob = blob;
    // A failing QCOMPARE marks the running test as failed but returns from this helper alone; the
    // calling test goes on to its next line.
    QCOMPARE(PlatformCredentials::credWrite(record), PlatformCredentials::Success);
}

// Reads the stored bytes without the manager's decoding. A failed read gives a marker text instead
// of an empty array, so it cannot be mistaken for an entry without a blob.
QByteArray rawBlob(const QString &target)
{
    PlatformCredentials::Credential *record = nullptr;
    if (PlatformCredentials::credRead(target, &record) != PlatformCredentials::Success)
        return QByteArray("<unreadable>");
    // The array is copied out before credFree() gives the record back; the copy keeps the bytes
    // alive for the caller.
    const QByteArray blob = record->blob;
    PlatformCredentials::credFree(record);
    return blob;
}

} // namespace

// Each test starts from an emptied store (init) and leaves one behind (cleanup), so tests may
// reuse channel names and count entries exactly. Calls go through the manager's functions;
// writeRaw(), rawBlob() and injectError() reach the layer beneath to prepare or inspect what the
// manager sees.
class TestCredentials : public QObject
{
    Q_OBJECT
private slots:
    // A failure in initTestCase() keeps Qt Test from running the test functions, and init() with
    // them. Without this stop, clearStore() would empty the keyring of the user's own session.
    void initTestCase()
    {
        if (qEnvironmentVariable("VM_PRIVATE_KEYRING") != QLatin1String("1"))
            QFAIL("run through tests/with-keyring.sh: these tests write to the session's keyring");
    }
    void init() { clearStore(); }
    void cleanup()
    {
        // The injected error is taken back before the store is emptied: an error still waiting
        // could make credEnumerate() fail, and clearStore() would then return with the entries
        // left in place. A test whose injected error was not used up depends on this too.
        PlatformCredentials::injectError(PlatformCredentials::Success);
        clearStore();
    }

    void parsesChannelText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString hashtag = QStringLiteral("The provided input is invalid, expecting exactly one hashtag.");
        const QString badName = QStringLiteral("The provided channel name is invalid.");
        const QString badUrl = QStringLiteral("The provided channel URL is invalid.");
        // An empty error column means that the text must be accepted; the other rows name the
        // message of the first check that fails.
        QTest::newRow("plain") << "stable#https://git.example/kit.git" << QString();
        QTest::newRow("dots dashes digits") << "Kit_2.0-rc#http://127.0.0.1:8080/git/kit" << QString();
        QTest::newRow("single underscore") << "_#https://host/r" << QString();
        QTest::newRow("empty text") << "" << hashtag;
        QTest::newRow("no hashtag") << "stable" << hashtag;
        QTest::newRow("two hashtags") << "a#b#c" << hashtag;
        QTest::newRow("hashtag in URL") << "a#https://host/r#frag" << hashtag;
        // Fixes the order of the checks. "#" holds exactly one hashtag, so the count passes, and
        // of the two empty parts the name is reported. The next row does the same with a bad name
        // and an empty URL.
        QTest::newRow("only hashtag") << "#" << badName;
        QTest::newRow("name before URL") << "bad name#" << badName;
        QTest::newRow("leading blank") << " a#https://host/r" << badName;
        QTest::newRow("leading dot") << ".a#https://host/r" << badName;
        QTest::newRow("leading dash") << "-a#https://host/r" << badName;
        QTest::newRow("non-ASCII") << QStringLiteral("k\u00e4t#https://host/r") << badName;
        // The text before the colon looks like a target prefix. Refusing colons in names keeps a
        // whole target name from being taken for a channel.
        QTest::newRow("colon") << "VorbixManager:a#https://host/r" << badName;
        // In a regular expression "$" also matches just before a final line feed, so a name check
        // anchored with it alone would accept "stable\n". The next row puts the line feed where
        // such an anchor makes no difference.
        QTest::newRow("line feed ending the name") << "stable\n#https://host/x.git" << badName;
        QTest::newRow("line feed inside the name") << "sta\nble#https://host/x.git" << badName;
        QTest::newRow("empty URL") << "a#" << badUrl;
        // The bracket of the IPv6 host is not closed, so the URL cannot be parsed although it is
        // not empty.
        QTest::newRow("broken URL") << "a#http://[::1" << badUrl;
    }
    void parsesChannelText()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        ChannelDetails channel;
        // When fromString() throws, the assignment does not happen and channel stays
        // default-constructed, so its parts are compared for accepted texts only.
        QCOMPARE(thrownMessage([&] { channel = ChannelDetails::fromString(text); }), error);
        if (error.isEmpty()) {
            // The round trip must give back the same characters: nothing is trimmed, lower-cased
            // or normalised, neither in toString() nor in the two parts. The text is part of the
            // store's target name, so a changed character would address another entry.
            QCOMPARE(channel.toString(), text);
            QCOMPARE(channel.name() + QLatin1Char('#') + channel.url(), text);
        }
    }

    void ordersByNameThenUrl()
    {
        QList<ChannelDetails> channels = {
            {QStringLiteral("beta"), QStringLiteral("https://b/2")}, {QStringLiteral("alpha"), QStringLiteral("https://z")},
            {QStringLiteral("Zulu"), QStringLiteral("https://a")},   {QStringLiteral("beta"), QStringLiteral("https://b/1")},
            {QStringLiteral("_x"), QStringLiteral("https://a")},
        };
        std::sort(channels.begin(), channels.end());
        QStringList texts;
        for (const ChannelDetails &c : channels)
            texts << c.toString();
        // Names compare by character code, not by alphabet: "Z" (0x5A) comes before "_" (0x5F),
        // and that before "a" (0x61). The two "beta" entries are then told apart by their URLs.
        QCOMPARE(texts, QStringList({"Zulu#https://a", "_x#https://a", "alpha#https://z", "beta#https://b/1", "beta#https://b/2"}));
    }

    void validCredentialsNeedBothTexts()
    {
        QVERIFY(!ChannelCredentials(QString(), QStringLiteral("p")).isValid());
        QVERIFY(!ChannelCredentials(QStringLiteral("u"), QString()).isValid());
        // A single blank is enough for both texts: validity asks whether they are empty and does
        // not trim them.
        QVERIFY(ChannelCredentials(QStringLiteral(" "), QStringLiteral(" ")).isValid());
    }

    void urlsAreShownWithoutPassword_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("carriesPassword");
        QTest::newRow("none") << "https://host/r.git" << "https://host/r.git" << false;
        QTest::newRow("user only") << "https://user@host/r.git" << "https://user@host/r.git" << false;
        // Just the password and the colon in front of it go; the user name, the port's colon and
        // the path stay.
        QTest::newRow("user and password") << "https://user:pw@host:8443/r.git" << "https://user@host:8443/r.git" << true;
        // The unclosed bracket makes this text unparsable, yet the password must still be found
        // and cut. An implementation that relied on QUrl alone would have no password to remove
        // here and would show it.
        QTest::newRow("not parsable") << "http://user:pw@[::1/r" << "http://user@[::1/r" << true;
    }
    void urlsAreShownWithoutPassword()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QFETCH(bool, carriesPassword);
        QCOMPARE(urlForDisplay(url), shown);
        QCOMPARE(urlCarriesPassword(url), carriesPassword);
    }

    void writesReadsListsAndDeletes()
    {
        QCOMPARE(browseCredentials(prefix).size(), 0);
        const ChannelDetails channel(QStringLiteral("stable"), QStringLiteral("https://localhost:1/git/kit.git"));
        writeCredentials(channel, ChannelCredentials(QStringLiteral("alice"), QStringLiteral("open sesame")), prefix);

        const QList<ChannelDetails> listed = browseCredentials(prefix);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().toString(), channel.toString());
        const ChannelCredentials read = readCredentials(channel, prefix);
        QCOMPARE(read.username, QStringLiteral("alice"));
        QCOMPARE(read.password, QStringLiteral("open sesame"));

        deleteCredentials(channel, prefix);
        QCOMPARE(browseCredentials(prefix).size(), 0);
        // After the deletion, reading and deleting throw "no such entry", while browsing the
        // emptied store just above returned an empty list without an exception.
        QCOMPARE(thrownMessage([&] { readCredentials(channel, prefix); }),
                 QStringLiteral("Failed to read credentials from the desktop's Secret Service keyring (no such entry)."));
        QCOMPARE(thrownMessage([&] { deleteCredentials(channel, prefix); }),
                 QStringLiteral("Failed to delete credentials from the desktop's Secret Service keyring (no such entry)."));
    }

    // Every store call on a thread of its own (with Qt's event dispatcher, as the window's worker
    // has) that ends right after the call. What the keyring's client made for the call is gone
    // with it: the sanitizer run's leak check fails the suite otherwise.
    void callsOnThreadsThatEndRightAfter()
    {
        const ChannelDetails channel(QStringLiteral("stable"), QStringLiteral("https://localhost:1/git/kit.git"));
        // Runs one call on a new thread and waits for its end. Because of the wait, the locals
        // captured by reference outlive their use, and the results can be read here without a
        // lock.
        const auto onThread = [](const std::function<void()> &call) {
            std::unique_ptr<QThread> thread(QThread::create(call));
            thread->start();
            QVERIFY(thread->wait());
        };
        QString failure;
        // Wraps a call so that its exception ends inside the thread, where an escaping one would
        // terminate the process. The message is added to failure instead. The call is captured by
        // copy, so the returned function does not depend on the argument's lifetime.
        const auto caught = [&failure](const std::function<void()> &call) {
            return [&failure, call] { failure += thrownMessage(call); };
        };
        onThread(caught([&] { writeCredentials(channel, ChannelCredentials(QStringLiteral("alice"), QStringLiteral("pw")), prefix); }));
        int listed = 0;
        onThread(caught([&] { listed = browseCredentials(prefix).size(); }));
        ChannelCredentials read;
        onThread(caught([&] { read = readCredentials(channel, prefix); }));
        onThread(caught([&] { deleteCredentials(channel, prefix); }));
        // Checked once, on the test's own thread: an empty text means that none of the four calls
        // threw.
        QCOMPARE(failure, QString());
        QCOMPARE(listed, 1);
        QCOMPARE(read.password, QStringLiteral("pw"));
        QCOMPARE(browseCredentials(prefix).size(), 0);
    }

    void overwriteKeepsOneEntry()
    {
        const ChannelDetails channel(QStringLiteral("stable"), QStringLiteral("https://host/kit.git"));
        writeCredentials(channel, ChannelCredentials(QStringLiteral("alice"), QStringLiteral("first")), prefix);
        // Another user for the same channel. If the user name were part of what identifies an
        // entry, this write would add a second one and the count below would be 2.
        writeCredentials(channel, ChannelCredentials(QStringLiteral("bob"), QStringLiteral("second")), prefix);
        writeCredentials(channel, ChannelCredentials(QStringLiteral("bob"), QStringLiteral("third")), prefix);
        QCOMPARE(browseCredentials(prefix).size(), 1);
        const ChannelCredentials read = readCredentials(channel, prefix);
        QCOMPARE(read.username, QStringLiteral("bob"));
        QCOMPARE(read.password, QStringLiteral("third"));
    }

    void listingSortsAndSkipsForeignEntries()
    {
        const ChannelCredentials credentials(QStringLiteral("u"), QStringLiteral("p"));
        writeCredentials(ChannelDetails(QStringLiteral("beta"), QStringLiteral("https://b")), credentials, prefix);
        writeCredentials(ChannelDetails(QStringLiteral("Alpha"), QStringLiteral("https://a")), credentials, prefix);
        writeCredentials(ChannelDetails(QStringLiteral("beta"), QStringLiteral("https://a")), credentials, prefix);
        // Four entries that the listing must pass over without an error: the prefix in other
        // letter case, a foreign prefix, and two with the right prefix whose rest is no valid
        // channel text (a blank in the name, no hashtag).
        writeRaw(QStringLiteral("vorbixmanager:lower#https://c"), encodePasswordBlob(QStringLiteral("p")));
        writeRaw(QStringLiteral("Other:foreign#https://c"), encodePasswordBlob(QStringLiteral("p")));
        writeRaw(prefix + QStringLiteral("bad name#https://c"), encodePasswordBlob(QStringLiteral("p")));
        writeRaw(prefix + QStringLiteral("nohashtag"), encodePasswordBlob(QStringLiteral("p")));

        QStringList texts;
        for (const ChannelDetails &c : browseCredentials(prefix))
            texts << c.toString();
        QCOMPARE(texts, QStringList({"Alpha#https://a", "beta#https://a", "beta#https://b"}));
    }

    void passwordBlobIsUtf16WithTerminator()
    {
        // One character for each width that matters: ASCII, U+00E4, U+20AC, and U+1D11E, which
        // lies outside the basic plane and takes two UTF-16 units.
        const QString password = QStringLiteral("p\u00e4\u20ac") + QString::fromUcs4(U"\U0001D11E");
        const ChannelDetails channel(QStringLiteral("blob"), QStringLiteral("https://host/r"));
        writeCredentials(channel, ChannelCredentials(QStringLiteral("u"), password), prefix);
        // Little-endian units: 0070, 00E4, 20AC, the surrogate pair D834 DD1E, then the terminator
        // 0000; six units make 12 bytes. The length is given because the zero bytes would
        // otherwise end the literal early.
        const QByteArray expected("p\x00\xe4\x00\xac\x20\x34\xd8\x1e\xdd\x00\x00", 12);
        QCOMPARE(rawBlob(prefix + channel.toString()), expected);
        QCOMPARE(readCredentials(channel, prefix).password, password);
    }

    void readsStoredBlobs_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        // An empty password can be read although writeCredentials() refuses to store one: a lone
        // terminator counts as present, while the "no blob" row is an error.
        QTest::newRow("terminator only") << QByteArray("\0\0", 2) << true << QString() << QString();
        // Three bytes hold one whole unit, "a"; the odd last byte is dropped. The row after it
        // shows that a missing terminator costs no character.
        QTest::newRow("odd length") << QByteArray("a\0b", 3) << true << QStringLiteral("a") << QString();
        QTest::newRow("no terminator") << QByteArray("a\0b\0", 4) << true << QStringLiteral("ab") << QString();
        QTest::newRow("no blob") << QByteArray() << true << QString()
                                 << "Failed to read credentials from the desktop's Secret Service keyring (password not present).";
        QTest::newRow("no user") << QByteArray("a\0\0\0", 4) << false << QString()
                                 << "Failed to read credentials from the desktop's Secret Service keyring (username not present).";
    }
    void readsStoredBlobs()
    {
        QFETCH(QByteArray, blob);
        QFETCH(bool, withUser);
        QFETCH(QString, password);
        QFETCH(QString, error);
        const ChannelDetails channel(QStringLiteral("raw"), QStringLiteral("https://host/r"));
        writeRaw(prefix + channel.toString(), blob, withUser);
        ChannelCredentials read;
        QCOMPARE(thrownMessage([&] { read = readCredentials(channel, prefix); }), error);
        if (error.isEmpty()) {
            QCOMPARE(read.username, QStringLiteral("raw-user"));
            QCOMPARE(read.password, password);
        }
    }

    void invalidCredentialsNeverReachTheStore()
    {
        // An injected failure would surface if the store were called.
        PlatformCredentials::injectError(4242);
        const ChannelDetails channel(QStringLiteral("a"), QStringLiteral("https://host/r"));
        const QString invalid = QStringLiteral("The provided username or password is invalid, no data will be stored.");
        // The store would have answered with code 4242, for which mapsStoreErrors() knows no text
        // of its own. Getting the "no data will be stored" message instead shows that the check
        // comes before the store call.
        QCOMPARE(thrownMessage([&] { writeCredentials(channel, ChannelCredentials(QString(), QStringLiteral("p")), prefix); }), invalid);
        QCOMPARE(thrownMessage([&] { writeCredentials(channel, ChannelCredentials(QStringLiteral("u"), QString()), prefix); }), invalid);
    }

    // The same code can mean different things for each operation: 1168 is "no such entry" for read
    // and delete, no error at all for browse, and a bare number for write. Codes without a text
    // fall back to "(error code N)".
    void mapsStoreErrors_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("message");
        const QString write = QStringLiteral("Failed to write credentials to the desktop's Secret Service keyring ");
        const QString readFrom = QStringLiteral("Failed to read credentials from the desktop's Secret Service keyring ");
        const QString readIn = QStringLiteral("Failed to read credentials in the desktop's Secret Service keyring ");
        const QString browse = QStringLiteral("Failed to browse credentials in the desktop's Secret Service keyring ");
        const QString remove = QStringLiteral("Failed to delete credentials from the desktop's Secret Service keyring ");
        QTest::newRow("write 87") << "write" << 87u << write + "(failed to modify exisitng data).";
        QTest::newRow("write 1004") << "write" << 1004u << write + "(invalid function call).";
        QTest::newRow("write 1312") << "write" << 1312u << write + "(invalid logon session).";
        QTest::newRow("write 2202") << "write" << 2202u << write + "(username invalid).";
        QTest::newRow("write other") << "write" << 1168u << write + "(error code 1168).";
        QTest::newRow("read 1004") << "read" << 1004u << readIn + "(invalid function call).";
        QTest::newRow("read 1168") << "read" << 1168u << readFrom + "(no such entry).";
        QTest::newRow("read 1312") << "read" << 1312u << readIn + "(username and/or password not present).";
        QTest::newRow("read other") << "read" << 87u << readIn + "(error code 87).";
        QTest::newRow("browse 1168") << "browse" << 1168u << QString();
        QTest::newRow("browse 1312") << "browse" << 1312u << browse + "(invalid data).";
        QTest::newRow("browse 1004") << "browse" << 1004u << browse + "(invalid function call).";
        // The largest 32-bit value must be printed unsigned; as a signed number it would read -1.
        QTest::newRow("browse other") << "browse" << 4294967295u << browse + "(error code 4294967295).";
        QTest::newRow("delete 1004") << "delete" << 1004u << remove + "(invalid function call).";
        QTest::newRow("delete 1168") << "delete" << 1168u << remove + "(no such entry).";
        QTest::newRow("delete 1312") << "delete" << 1312u << remove + "(invalid logon session).";
        QTest::newRow("delete other") << "delete" << 2202u << remove + "(error code 2202).";
    }
    void mapsStoreErrors()
    {
        QFETCH(QString, operation);
        QFETCH(uint, code);
        QFETCH(QString, message);
        const ChannelDetails channel(QStringLiteral("a"), QStringLiteral("https://host/r"));
        PlatformCredentials::injectError(code);
        QCOMPARE(thrownMessage([&] { runOperation(operation, channel); }), message);
    }

    // With no Secret Service on the bus every call fails with the logon-session message and
    // nothing else happens. Runs in a child process of this suite whose bus address leads
    // nowhere: the service connection is cached per process.
    void failsWithoutSecretService()
    {
        // This branch runs in the child process, which executes the same test function again. Its
        // return keeps the child from starting a child of its own.
        if (qEnvironmentVariable("VM_NO_SECRET_SERVICE_CHILD") == QLatin1String("1")) {
            const ChannelDetails channel(QStringLiteral("a"), QStringLiteral("https://host/r"));
            QCOMPARE(thrownMessage([&] { runOperation(QStringLiteral("write"), channel); }),
                     QStringLiteral("Failed to write credentials to the desktop's Secret Service keyring (invalid logon session)."));
            QCOMPARE(thrownMessage([&] { runOperation(QStringLiteral("read"), channel); }),
                     QStringLiteral("Failed to read credentials in the desktop's Secret Service keyring (username and/or password not present)."));
            QCOMPARE(thrownMessage([&] { runOperation(QStringLiteral("browse"), channel); }),
                     QStringLiteral("Failed to browse credentials in the desktop's Secret Service keyring (invalid data)."));
            QCOMPARE(thrownMessage([&] { runOperation(QStringLiteral("delete"), channel); }),
                     QStringLiteral("Failed to delete credentials from the desktop's Secret Service keyring (invalid logon session)."));
            return;
        }
        QTemporaryDir nowhere;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VM_NO_SECRET_SERVICE_CHILD"), QStringLiteral("1"));
        // The socket path lies in a new, empty directory, so nothing can be listening there. The
        // rest of the environment is inherited, including the variable that initTestCase() asks
        // for.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + nowhere.path() + QStringLiteral("/no-bus"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The function's name as an argument makes Qt Test run this one test in the child.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("failsWithoutSecretService")});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        // Qt Test's exit code counts the failed tests, so 0 means that the child's comparisons
        // held. Otherwise its merged output becomes the failure message here.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    }

private:
    // Runs one operation by name with valid credentials, so that a write gets past the manager's
    // own check and reaches the store. A name other than the first three runs the deletion, so a
    // misspelt data row would test that instead.
    static void runOperation(const QString &operation, const ChannelDetails &channel)
    {
        if (operation == QLatin1String("write"))
            writeCredentials(channel, ChannelCredentials(QStringLiteral("u"), QStringLiteral("p")), prefix);
        else if (operation == QLatin1String("read"))
            readCredentials(channel, prefix);
        else if (operation == QLatin1String("browse"))
            browseCredentials(prefix);
        else
            deleteCredentials(channel, prefix);
    }
};

VM_TEST_GUILESS_MAIN(TestCredentials)
#include "tst_credentials.moc"
