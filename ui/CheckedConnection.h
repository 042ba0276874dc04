// Connections made by signature text, checked when they are made. Qt only warns when such a
// connection names a signal or slot that does not exist; here every failure is also counted and
// its description kept, so a test fails on a connection that silently went missing.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QStringList>

// QObject::connect with SIGNAL() and SLOT() texts; a failure is reported with qCritical and
// recorded. Returns whether the connection was made.
bool connectChecked(const QObject *sender, const char *signal, const QObject *receiver, const char *method,
                    Qt::ConnectionType type = Qt::AutoConnection);

// The connections that failed in this process so far, one description each.
QStringList failedConnections();
