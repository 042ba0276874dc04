#include "TaskbarProgress.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusConnectionInterface>

namespace {

// Hides any session bus from the code under test while it lives.
struct NoSessionBus {
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    NoSessionBus()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");
    }
    ~NoSessionBus()
    {
        if (!address.isNull())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (!runtimeDir.isNull())
            qputenv("XDG_RUNTIME_DIR", runtimeDir);
    }
};

} // namespace

class TestTaskbarProgress : public QObject
{
    Q_OBJECT
public slots:
    void launcherUpdate(const QString &uri, const QVariantMap &properties)
    {
        updates.append({uri, properties});
    }

private:
    QList<QPair<QString, QVariantMap>> updates;

private slots:
    void rangeAndValue()
    {
        NoSessionBus noBus;
        TaskbarButton button;
        TaskbarProgress *progress = button.progress();
        QCOMPARE(progress->parent(), &button);
        QVERIFY(!progress->isVisible());

        progress->setRange(0, 10);
        progress->setValue(4);
        QCOMPARE(progress->value(), 4);
        QCOMPARE(progress->fraction(), 0.4);

        // Outside the range: ignored.
        progress->setValue(11);
        progress->setValue(-1);
        QCOMPARE(progress->value(), 4);

        // A new range keeps the value inside it; a minimum above the maximum raises it.
        progress->setMaximum(3);
        QCOMPARE(progress->value(), 3);
        progress->setMinimum(20);
        QCOMPARE(progress->minimum(), 20);
        QCOMPARE(progress->maximum(), 20);
        QCOMPARE(progress->value(), 20);
        QCOMPARE(progress->fraction(), 0.0);
        progress->setMaximum(10);
        QCOMPARE(progress->minimum(), 10);
        QCOMPARE(progress->maximum(), 10);

        progress->setRange(0, 100);
        progress->setValue(50);
        progress->reset();
        QCOMPARE(progress->value(), 0);
        progress->show();
        QVERIFY(progress->isVisible());
        progress->hide();
        QVERIFY(!progress->isVisible());

        // Without a session bus nothing is sent and nothing fails.
        QCOMPARE(progress->publishedUpdates(), 0);
    }

    // With a session bus each change goes out as the launcher entry's "Update" signal. The
    // waits are generous: a private bus under a loaded sanitizer run can answer slowly.
    void publishedOnTheSessionBus()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (run the tests under dbus-run-session)");
        // A dock listens on a connection of its own: so does the test, and its match rule is in
        // place (a round trip to the bus) before anything is sent.
        QDBusConnection observer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("dock"));
        QVERIFY(observer.isConnected());
        QVERIFY(observer.connect(QString(), TaskbarProgress::objectPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"), this, SLOT(launcherUpdate(QString, QVariantMap))));
        QVERIFY(observer.interface()->isServiceRegistered(observer.baseService()).value());

        TaskbarProgress progress;
        progress.setRange(0, 200);
        progress.setVisible(true);
        progress.setValue(50);
        QTRY_VERIFY_WITH_TIMEOUT(!updates.isEmpty() && updates.last().second.value("progress").toDouble() == 0.25, 60000);
        QCOMPARE(updates.last().first, QStringLiteral("application://vorbixmanager.desktop"));
        QCOMPARE(updates.last().second.value("progress-visible").toBool(), true);

        progress.setVisible(false);
        QTRY_VERIFY_WITH_TIMEOUT(!updates.last().second.value("progress-visible").toBool(), 60000);
        QVERIFY(progress.publishedUpdates() >= 2);
        QDBusConnection::disconnectFromBus(QStringLiteral("dock"));
    }
};

VM_TEST_GUILESS_MAIN(TestTaskbarProgress)
#include "tst_taskbarprogress.moc"
