/*
 * Keeps a progress range, value and visibility and sends them to the desktop over D-Bus. The
 * setters first bring the state into order, emit valueChanged when the value moved, and then call
 * publish. That method compares the state with what was last sent and leaves the bus alone when
 * nothing visible changed.
 */
#include "TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>

namespace {

// True when a session bus is announced; asking for the bus otherwise would let the D-Bus library
// try to start one.
bool sessionBusAnnounced()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    const bool announced = !address.isEmpty()
        || (!runtimeDir.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtimeDir) + QStringLiteral("/bus")).exists());
    return announced;
}

} // namespace

TaskbarProgress::TaskbarProgress(QObject *parent) : QObject(parent) {}

QString TaskbarProgress::applicationUri() { return QStringLiteral("application://vorbixmanager.desktop"); }

QString TaskbarProgress::objectPath() { return QStringLiteral("/com/vorbix/VorbixManager"); }

double TaskbarProgress::fraction() const
{
    if (m_maximum <= m_minimum)
        return 0.0;
    // Widening before subtracting keeps a range wider than int from overflowing.
    const double covered = double(m_value) - double(m_minimum);
    return std::clamp(covered / (double(m_maximum) - double(m_minimum)), 0.0, 1.0);
}

void TaskbarProgress::setMinimum(int minimum) { setRange(minimum, std::max(minimum, m_maximum)); }

void TaskbarProgress::setMaximum(int maximum) { setRange(std::min(m_minimum, maximum), maximum); }

void TaskbarProgress::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    // A value left outside moves to the nearer end: with 0 to 100 and value 0, setMinimum(150)
    // gives the range 150 to 150 and value 150.
    const int bounded = std::clamp(m_value, m_minimum, m_maximum);
    const bool changed = bounded != m_value;
    m_value = bounded;
    if (changed)
        emit valueChanged(m_value);
    publish();
}

void TaskbarProgress::setValue(int value)
{
    if (value < m_minimum || value > m_maximum || value == m_value)
        return;
    m_value = value;
    emit valueChanged(m_value);
    publish();
}

void TaskbarProgress::setVisible(bool visible)
{
    m_visible = visible;
    publish();
}

void TaskbarProgress::reset()
{
    if (m_value == m_minimum)
        return;
    m_value = m_minimum;
    emit valueChanged(m_value);
    publish();
}

void TaskbarProgress::publish()
{
    // Docks redraw on every update; steps finer than a thousandth are not worth a message.
    const int permille = int(fraction() * 1000.0 + 0.5);
    // In a range of 0 to 10000 the values 12 and 14 both round to 1 permille, so the second sends
    // nothing. The initial -1 matches no real share, so the first call gets past this test.
    if (permille == m_lastPublishedPermille && m_visible == m_lastPublishedVisible)
        return;
    if (!sessionBusAnnounced())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createSignal(objectPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                      QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), permille / 1000.0);
    properties.insert(QStringLiteral("progress-visible"), m_visible);
    message << applicationUri() << properties;
    // Recorded on success only, so after a failed send the same state isn't taken for published.
    if (bus.send(message)) {
        m_lastPublishedPermille = permille;
        m_lastPublishedVisible = m_visible;
        ++m_published;
    }
}

TaskbarButton::TaskbarButton(QObject *parent) : QObject(parent), m_progress(new TaskbarProgress(this)) {}
