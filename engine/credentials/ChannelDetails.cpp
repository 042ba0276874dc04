/*
 * Parses a channel's name and URL from one text, and answers questions about channel URLs: whether
 * the scheme is accepted, whether a password is present, and how the URL may be shown. Parsing
 * does not look at the scheme, so a channel that parses can still be refused by
 * channelUrlSchemeError.
 */
#include "ChannelDetails.h"

#include "CredentialManagerException.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace VorbixManager {

ChannelDetails ChannelDetails::fromString(const QString &text)
{
    // Empty parts are kept, so "name#" passes the count and fails only at the URL check, while
    // "a#b#c" gives three parts: a URL with a fragment is refused.
    const QStringList parts = text.split(QLatin1Char('#'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 2)
        throw CredentialManagerException("The provided input is invalid, expecting exactly one hashtag.");

    // Anchored on the whole name: "$" alone would also match before a final line feed.
    static const QRegularExpression namePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_][A-Za-z0-9_.-]*")));
    if (!namePattern.match(parts.at(0)).hasMatch())
        throw CredentialManagerException("The provided channel name is invalid.");

    if (!QUrl(parts.at(1), QUrl::TolerantMode).isValid())
        throw CredentialManagerException("The provided channel URL is invalid.");

    return ChannelDetails(parts.at(0), parts.at(1));
}

QString channelUrlSchemeError(const QString &url)
{
    for (const QLatin1String prefix : {QLatin1String("http://"), QLatin1String("https://")}) {
        if (url.startsWith(prefix, Qt::CaseInsensitive))
            return QString();
    }
    static const QRegularExpression schemePattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch scheme = schemePattern.match(url);
    const QString name = scheme.captured(1).toLower();
    // The names http and https still get here when the slashes are missing, as in "http:host";
    // calling that scheme unsupported would mislead, so the message is about the beginning of the
    // URL.
    if (!scheme.hasMatch() || name == QLatin1String("http") || name == QLatin1String("https"))
        return QStringLiteral("Channel URL does not begin with http:// or https://: channels are reached over http or https");
    return QStringLiteral("Channel URL scheme %1 is not supported: channels are reached over http or https").arg(scheme.captured(1));
}

bool urlCarriesPassword(const QString &url)
{
    return !QUrl(url, QUrl::TolerantMode).password().isEmpty();
}

QString urlForDisplay(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid()) {
        // Not a URL Qt can rebuild: drop whatever stands between a colon and "@" in the
        // authority, which is where a password would be.
        static const QRegularExpression userInfo(QStringLiteral("^([^:/?#]*://[^/?#@:]*):[^/?#@]*@"));
        QString shown = url;
        return shown.replace(userInfo, QStringLiteral("\\1@"));
    }
    // Without a password the text goes back untouched, since a round trip through QUrl can change
    // its spelling.
    if (parsed.password().isEmpty())
        return url;
    QUrl shown = parsed;
    shown.setPassword(QString());
    return shown.toString();
}

} // namespace VorbixManager
