// The platform's credential store: generic credentials, each named by a target name and
// holding a user name and a secret blob. On Linux the entries live in the desktop's Secret
// Service (gnome-keyring, KWallet, ...) through libsecret; nothing is ever written to a plain
// file. The calls report failures as numeric error codes; the engine maps them to messages.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace PlatformCredentials {

using ErrorCode = quint32;

// The codes the calls return. The numbers are those the engine's message table knows.
enum : ErrorCode {
    Success = 0,
    ErrorGeneralFailure = 31,      // the Secret Service refused the call for another reason
    ErrorInvalidParameter = 87,    // empty target name
    ErrorInvalidFlags = 1004,      // never given by a healthy store; see injectError
    ErrorNotFound = 1168,          // no entry of that target name (read, delete) or prefix (enumerate)
    ErrorCancelled = 1223,         // the keyring stayed locked: its unlock prompt was dismissed
    ErrorNoSuchLogonSession = 1312, // no Secret Service reachable on the session bus
    ErrorBadUsername = 2202,       // never given by a healthy store; see injectError
};

// One stored entry. The target name identifies it (exact, case-sensitive); a store holds at most
// one entry per target name.
struct Credential {
    QString targetName;
    bool hasUserName = false; // an entry may be stored without a user name
    QString userName;
    QByteArray blob;          // the secret, byte for byte; empty when the entry holds none
};

// The entries that credEnumerate found.
struct CredentialSet {
    QVector<Credential> entries;
};

// The store's name as the program's messages show it, e.g. "Failed to read credentials from
// <name> (no such entry).": the store this platform really uses.
const char *storeName();

// Stores the entry, replacing the one of the same target name (user name and blob included).
ErrorCode credWrite(const Credential &credential);

// Reads the entry of that target name into a new record (*credential); release it with credFree.
ErrorCode credRead(const QString &targetName, Credential **credential);

// Lists the entries whose target names begin with filterPrefix, compared without regard to case
// as the Windows filter "prefix*" does; callers that need an exact prefix compare again. The
// records carry target and user names only, no blobs. ErrorNotFound when there is none.
// Release the set with credFree.
ErrorCode credEnumerate(const QString &filterPrefix, CredentialSet **credentials);

// Removes the entry of that target name.
ErrorCode credDelete(const QString &targetName);

// Releases what credRead and credEnumerate handed out; the secret bytes are overwritten first.
// Null is accepted.
// Overwrites the bytes before they are released; they held a password.
void wipeBytes(QByteArray &bytes);

void credFree(Credential *credential);
void credFree(CredentialSet *credentials);

// For tests: while code is not Success, every call above fails with it before reaching the
// store. Lets tests reach the error codes that a healthy keyring never gives. Process-wide.
void injectError(ErrorCode code);

} // namespace PlatformCredentials
