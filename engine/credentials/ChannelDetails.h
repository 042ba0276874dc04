// One channel: a named git remote, written as name + "#" + URL.
#pragma once

#include <QString>

namespace VorbixManager {

class ChannelDetails
{
public:
    ChannelDetails() = default;
    // Copies both texts and checks nothing; only fromString validates.
    ChannelDetails(const QString &name, const QString &url) : sName(name), sUrl(url) {}

    // Parses the text form: exactly one "#", a name made wholly of "[A-Za-z0-9_][A-Za-z0-9_.-]*"
    // (not even a final line feed may follow) and a URL that QUrl accepts in tolerant mode,
    // checked in this order. Nothing is trimmed.
    // Throws CredentialManagerException when the text is not a valid channel.
    static ChannelDetails fromString(const QString &text);

    QString toString() const { return sName + QLatin1Char('#') + sUrl; }
    QString name() const { return sName; }
    QString url() const { return sUrl; }

    // By name, then URL, each by UTF-16 code units (case-sensitive).
    bool operator<(const ChannelDetails &other) const
    {
        if (sName != other.sName)
            return sName < other.sName;
        return sUrl < other.sUrl;
    }

    QString sName;
    QString sUrl;
};

// Empty when the URL reaches its server over http or https: its text begins with "http://" or
// "https://", in any case, which is how libgit2 picks its transport for it. Otherwise the
// message that refuses it, naming its scheme when it has one. Channels are reached over these
// two only: nothing else may reach libgit2's other transports (ssh, git, local files).
QString channelUrlSchemeError(const QString &url);

// True when the URL carries a password in its user information ("https://user:pw@host/...").
bool urlCarriesPassword(const QString &url);

// The URL as it may be shown or logged: a password in it is removed, everything else is kept.
QString urlForDisplay(const QString &url);

} // namespace VorbixManager
