// The user name and password of one channel.
#pragma once

#include <QString>

namespace VorbixManager {

struct ChannelCredentials {
    ChannelCredentials() = default;
    ChannelCredentials(const QString &user, const QString &pass) : username(user), password(pass) {}

    // Both texts hold at least one character; nothing is trimmed, a blank counts.
    bool isValid() const { return !username.isEmpty() && !password.isEmpty(); }

    QString username;
    QString password;
};

} // namespace VorbixManager
