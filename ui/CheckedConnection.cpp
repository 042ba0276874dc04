/*
 * Wraps the text-based connect so that a failure is logged and its description added to a
 * process-wide list guarded by a mutex.
 */
#include "CheckedConnection.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex failuresMutex;
// Callers hold failuresMutex for as long as they use the reference.
QStringList &failures()
{
    static QStringList list;
    return list;
}

QString describe(const QObject *object)
{
    if (!object)
        return QStringLiteral("(null)");
    const QString name = object->objectName();
    return QString::fromLatin1(object->metaObject()->className())
        + (name.isEmpty() ? QString() : QStringLiteral(" \"") + name + QLatin1Char('"'));
}
} // namespace

bool connectChecked(const QObject *sender, const char *signal, const QObject *receiver, const char *method,
                    Qt::ConnectionType type)
{
    // A null sender or receiver skips connect and is recorded as a failure too.
    if (sender && receiver && QObject::connect(sender, signal, receiver, method, type))
        return true;
    // SIGNAL() and SLOT() put a code digit in front of the signature.
    const QString description = QStringLiteral("%1 %2 -> %3 %4")
                                    .arg(describe(sender), QString::fromLatin1(signal ? signal + 1 : "(null)"),
                                         describe(receiver), QString::fromLatin1(method ? method + 1 : "(null)"));
    qCritical("Connection failed: %s", qUtf8Printable(description));
    // Locked only after qCritical, so a message handler that calls failedConnections() does not
    // deadlock on this non-recursive mutex.
    QMutexLocker lock(&failuresMutex);
    failures().append(description);
    return false;
}

QStringList failedConnections()
{
    // The returned copy is made before the lock is released.
    QMutexLocker lock(&failuresMutex);
    return failures();
}
