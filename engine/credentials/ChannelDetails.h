// One channel: a named git remote, written as name + "#" + URL.
#pragma once

#include <QString>

namespace VorbixManager {

class ChannelDetails
{
public:
    ChannelDetails() = default;
    ChannelDetails(const QString &name, const QString &url) : sName(name), sUrl(url) {}

    // Parses the text form; throws CredentialManagerException when it is not a valid channel.
    static ChannelDetails fromString(const QString &text);

    QString toString() const { return sName + QLatin1Char('#') + sUrl; }
    QString name() const { return sName; }
    QString url() const { return sUrl; }

    bool operator<(const ChannelDetails &other) const
    {
        if (sName != other.sName)
            return sName < other.sName;
        return sUrl < other.sUrl;
    }

    QString sName;
    QString sUrl;
};

} // namespace VorbixManager
