/*
 * Reads, writes, lists and deletes channel credentials through the PlatformCredentials calls,
 * which answer with error codes. Reading, writing and deleting build the target name in the same
 * way, so the same prefix, name and URL must be given to reach an entry again. A failure code goes
 * to the throw helper of its operation, which words the exception; only listing takes "not found"
 * as an empty result. Passwords pass through the two blob functions on their way in and out.
 */
#include "CredentialManager.h"

#include "CredentialStore.h"

#include <algorithm>
#include <memory>
#include <string>

namespace VorbixManager {

namespace {

using PlatformCredentials::ErrorCode;

QString targetName(const ChannelDetails &channel, const QString &targetPrefix)
{
    return targetPrefix + channel.toString();
}

// A store message: the lead-in, the name of the store the platform really uses, and the detail
// in parentheses, e.g. "Failed to read credentials from <store> (no such entry).".
std::string storeMessage(const char *leadIn, const std::string &detail)
{
    return std::string(leadIn) + ' ' + PlatformCredentials::storeName() + " (" + detail + ").";
}

std::string withCode(const char *leadIn, ErrorCode code)
{
    return storeMessage(leadIn, "error code " + std::to_string(code));
}

// Known codes get a fixed detail text and the others show their number. Every path must throw,
// default included, because [[noreturn]] promises callers that control does not come back.
[[noreturn]] void throwWriteError(ErrorCode code)
{
    switch (code) {
    case PlatformCredentials::ErrorInvalidParameter:
        throw CredentialManagerException(storeMessage("Failed to write credentials to", "failed to modify exisitng data"));
    case PlatformCredentials::ErrorInvalidFlags:
        throw CredentialManagerException(storeMessage("Failed to write credentials to", "invalid function call"));
    case PlatformCredentials::ErrorNoSuchLogonSession:
        throw CredentialManagerException(storeMessage("Failed to write credentials to", "invalid logon session"));
    case PlatformCredentials::ErrorBadUsername:
        throw CredentialManagerException(storeMessage("Failed to write credentials to", "username invalid"));
    default:
        throw CredentialManagerException(withCode("Failed to write credentials to", code));
    }
}

[[noreturn]] void throwReadError(ErrorCode code)
{
    switch (code) {
    case PlatformCredentials::ErrorInvalidFlags:
        throw CredentialManagerException(storeMessage("Failed to read credentials in", "invalid function call"));
    case PlatformCredentials::ErrorNotFound:
        throw CredentialManagerException(storeMessage("Failed to read credentials from", "no such entry"));
    case PlatformCredentials::ErrorNoSuchLogonSession:
        throw CredentialManagerException(storeMessage("Failed to read credentials in", "username and/or password not present"));
    default:
        throw CredentialManagerException(withCode("Failed to read credentials in", code));
    }
}

[[noreturn]] void throwBrowseError(ErrorCode code)
{
    switch (code) {
    case PlatformCredentials::ErrorNoSuchLogonSession:
        throw CredentialManagerException(storeMessage("Failed to browse credentials in", "invalid data"));
    case PlatformCredentials::ErrorInvalidFlags:
        throw CredentialManagerException(storeMessage("Failed to browse credentials in", "invalid function call"));
    default:
        throw CredentialManagerException(withCode("Failed to browse credentials in", code));
    }
}

[[noreturn]] void throwDeleteError(ErrorCode code)
{
    switch (code) {
    case PlatformCredentials::ErrorInvalidFlags:
        throw CredentialManagerException(storeMessage("Failed to delete credentials from", "invalid function call"));
    case PlatformCredentials::ErrorNotFound:
        throw CredentialManagerException(storeMessage("Failed to delete credentials from", "no such entry"));
    case PlatformCredentials::ErrorNoSuchLogonSession:
        throw CredentialManagerException(storeMessage("Failed to delete credentials from", "invalid logon session"));
    default:
        throw CredentialManagerException(withCode("Failed to delete credentials from", code));
    }
}

// Deleter for both kinds of result, so that what credRead and credEnumerate hand out goes back
// through credFree on every way out, a throw included.
struct CredentialRelease {
    void operator()(PlatformCredentials::Credential *c) const { PlatformCredentials::credFree(c); }
    void operator()(PlatformCredentials::CredentialSet *s) const { PlatformCredentials::credFree(s); }
};

} // namespace

// Each unit is split by hand, low byte first, so the layout does not depend on the processor's
// byte order: "A" (0x0041) becomes 41 00, then the closing 00 00.
QByteArray encodePasswordBlob(const QString &password)
{
    QByteArray blob;
    blob.reserve(2 * (password.size() + 1));
    for (const QChar unit : password) {
        const ushort code = unit.unicode();
        blob.append(static_cast<char>(code & 0xFF));
        blob.append(static_cast<char>(code >> 8));
    }
    blob.append('\0');
    blob.append('\0');
    return blob;
}

QString decodePasswordBlob(const QByteArray &blob)
{
    const int units = blob.size() / 2;
    QString password;
    password.reserve(units);
    for (int i = 0; i < units; ++i) {
        // The bytes must be taken as unsigned: where char is signed, a low byte of 0xE9 would be
        // widened with one bits and overwrite the high half of the unit.
        const auto low = static_cast<uchar>(blob.at(2 * i));
        const auto high = static_cast<uchar>(blob.at(2 * i + 1));
        password.append(QChar(static_cast<ushort>(low | (high << 8))));
    }
    // At most one zero unit is removed: 41 00 00 00 gives "A", and a blob stored without the
    // closing unit, 41 00, gives "A" as well.
    if (!password.isEmpty() && password.at(password.size() - 1).unicode() == 0)
        password.chop(1);
    return password;
}

ChannelCredentials readCredentials(const ChannelDetails &channel, const QString &targetPrefix)
{
    PlatformCredentials::Credential *raw = nullptr;
    const ErrorCode code = PlatformCredentials::credRead(targetName(channel, targetPrefix), &raw);
    // Ownership is taken before the code is looked at, so a record is also released when one of
    // the checks below throws.
    std::unique_ptr<PlatformCredentials::Credential, CredentialRelease> record(raw);
    // A success code without a record counts as a general failure; otherwise the lines below would
    // dereference null.
    if (code != PlatformCredentials::Success || !record)
        throwReadError(code != PlatformCredentials::Success ? code : PlatformCredentials::ErrorGeneralFailure);
    // Tests presence, not content: a record whose user name is present but empty passes, and the
    // returned credentials then fail isValid().
    if (!record->hasUserName)
        throw CredentialManagerException(storeMessage("Failed to read credentials from", "username not present"));
    // Only a blob without bytes is refused here. One that holds just the closing zero unit passes
    // and decodes to an empty password.
    if (record->blob.isEmpty())
        throw CredentialManagerException(storeMessage("Failed to read credentials from", "password not present"));
    return ChannelCredentials(record->userName, decodePasswordBlob(record->blob));
}

void writeCredentials(const ChannelDetails &channel, const ChannelCredentials &credentials, const QString &targetPrefix)
{
    // Checked before the store is called, so an empty user name or password leaves an existing
    // entry as it was.
    if (!credentials.isValid())
        throw CredentialManagerException("The provided username or password is invalid, no data will be stored.");

    PlatformCredentials::Credential record;
    record.targetName = targetName(channel, targetPrefix);
    record.hasUserName = true;
    record.userName = credentials.username;
    record.blob = encodePasswordBlob(credentials.password);
    const ErrorCode code = PlatformCredentials::credWrite(record);
    // The encoded password is wiped before the code is examined, because throwWriteError leaves
    // the function and would skip a later wipe.
    PlatformCredentials::wipeBytes(record.blob);
    if (code != PlatformCredentials::Success)
        throwWriteError(code);
}

QList<ChannelDetails> browseCredentials(const QString &targetPrefix)
{
    PlatformCredentials::CredentialSet *raw = nullptr;
    const ErrorCode code = PlatformCredentials::credEnumerate(targetPrefix, &raw);
    std::unique_ptr<PlatformCredentials::CredentialSet, CredentialRelease> set(raw);
    // Having no entries is an ordinary answer for a list, so this test has to come before the
    // general one, which would throw.
    if (code == PlatformCredentials::ErrorNotFound)
        return {};
    if (code != PlatformCredentials::Success)
        throwBrowseError(code);

    QList<ChannelDetails> channels;
    if (set) {
        for (const PlatformCredentials::Credential &entry : set->entries) {
            if (entry.targetName.isEmpty())
                continue;
            QString rest = entry.targetName;
            // The prefix is cut off only where it stands in exactly this case; a name without it
            // is parsed as it is.
            if (rest.startsWith(targetPrefix, Qt::CaseSensitive))
                rest.remove(0, targetPrefix.size());
            try {
                channels.append(ChannelDetails::fromString(rest));
            } catch (const std::exception &) {
                // An entry that is not a channel of this program is left out without a message.
            }
        }
    }
    // Sorted by name, then URL, so the result does not depend on the order in which the store
    // lists its entries.
    std::sort(channels.begin(), channels.end());
    return channels;
}

void deleteCredentials(const ChannelDetails &channel, const QString &targetPrefix)
{
    // Deleting an entry that does not exist is a failure too: ErrorNotFound ends in an exception
    // here, unlike in browseCredentials.
    const ErrorCode code = PlatformCredentials::credDelete(targetName(channel, targetPrefix));
    if (code != PlatformCredentials::Success)
        throwDeleteError(code);
}

} // namespace VorbixManager
