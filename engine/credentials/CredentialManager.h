// The channels' credentials in the platform's credential store: one generic entry per channel,
// named targetPrefix + name + "#" + URL, holding the user name and, as blob, the password in
// UTF-16LE followed by one zero code unit. The store keeps no state; every function may be
// called from any thread and throws CredentialManagerException on failure.
#pragma once

#include "ChannelCredentials.h"
#include "ChannelDetails.h"
#include "CredentialManagerException.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace VorbixManager {

// The prefix of every target name the program writes.
inline QString credentialTargetPrefix() { return QStringLiteral("VorbixManager:"); }

ChannelCredentials readCredentials(const ChannelDetails &channel, const QString &targetPrefix);
void writeCredentials(const ChannelDetails &channel, const ChannelCredentials &credentials, const QString &targetPrefix);
// The channels stored under the prefix, sorted ascending; entries that do not parse are skipped.
QList<ChannelDetails> browseCredentials(const QString &targetPrefix);
void deleteCredentials(const ChannelDetails &channel, const QString &targetPrefix);

// The password blob: UTF-16LE code units followed by one zero unit (2n + 2 bytes).
QByteArray encodePasswordBlob(const QString &password);
// Reads a blob back: size / 2 code units (an odd last byte is ignored), less a final zero unit.
QString decodePasswordBlob(const QByteArray &blob);

} // namespace VorbixManager
