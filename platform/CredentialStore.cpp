// libsecret first: glib's headers use names that Qt defines as macros.
#include <libsecret/secret.h>

#include "CredentialStore.h"

#include <atomic>
#include <cstring>
#include <optional>

namespace PlatformCredentials {

namespace {

std::atomic<ErrorCode> injectedError{Success};

const char *const attributeTarget = "target";
const char *const attributeUser = "user";

// Every entry carries the schema's name as well ("xdg:schema"), so a search by schema finds
// exactly the entries of this store.
const SecretSchema *credentialSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "com.vorbix.VorbixManager.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = attributeTarget;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = attributeUser;
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

struct GErrorHolder {
    GError *error = nullptr;
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder &) = delete;
    GErrorHolder &operator=(const GErrorHolder &) = delete;
    ~GErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
};

// A list of SecretItem references as the searches return it.
struct ItemList {
    GList *items = nullptr;
    ItemList() = default;
    ItemList(const ItemList &) = delete;
    ItemList &operator=(const ItemList &) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct AttributeTable {
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    AttributeTable() = default;
    AttributeTable(const AttributeTable &) = delete;
    AttributeTable &operator=(const AttributeTable &) = delete;
    ~AttributeTable() { g_hash_table_unref(table); }
    void set(const char *name, const QString &value)
    {
        g_hash_table_insert(table, g_strdup(name), g_strdup(value.toUtf8().constData()));
    }
};

// Errors of the bus itself: no session bus, no service owning the name, a service that vanished.
bool isUnreachable(const GError *error)
{
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
            return true;
        default:
            return false;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED:
            return false;
        default:
            return true; // connecting to the bus failed (no address, socket missing, closed)
        }
    }
    return false;
}

ErrorCode mapError(const GError *error)
{
    if (!error)
        return ErrorGeneralFailure;
    if (isUnreachable(error))
        return ErrorNoSuchLogonSession;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return ErrorNotFound;
        case SECRET_ERROR_IS_LOCKED:
            return ErrorCancelled;
        default:
            return ErrorGeneralFailure;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        return ErrorCancelled;
    return ErrorGeneralFailure;
}

// The Secret Service of the session bus, with a session for transferring secrets.
ErrorCode openService(SecretService **service)
{
    GErrorHolder error;
    *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
    if (!*service)
        return error.error ? mapError(error.error) : ErrorNoSuchLogonSession;
    return Success;
}

// All entries of this store whose attributes include the given ones, unlocked where possible.
ErrorCode searchItems(SecretService *service, const AttributeTable &attributes, SecretSearchFlags flags, ItemList *out)
{
    GErrorHolder error;
    out->items = secret_service_search_sync(service, credentialSchema(), attributes.table,
                                            static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                            nullptr, &error.error);
    if (error.error)
        return mapError(error.error);
    return Success;
}

QString attributeOf(SecretItem *item, const char *name, bool *present)
{
    GHashTable *attributes = secret_item_get_attributes(item);
    const auto *value = attributes ? static_cast<const char *>(g_hash_table_lookup(attributes, name)) : nullptr;
    QString text;
    if (present)
        *present = value != nullptr;
    if (value)
        text = QString::fromUtf8(value);
    if (attributes)
        g_hash_table_unref(attributes);
    return text;
}

// Only the entries whose target name is exactly the given one: the Secret Service matches
// attributes exactly already, this keeps the rule in one visible place.
QVector<SecretItem *> itemsOfTarget(const ItemList &list, const QString &targetName)
{
    QVector<SecretItem *> found;
    for (GList *node = list.items; node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        if (attributeOf(item, attributeTarget, nullptr) == targetName)
            found.append(item);
    }
    return found;
}

// A main context of the call's own, the thread's default for GLib while the call works on the
// entries. The D-Bus proxies that libsecret makes for the entries it finds belong to the thread's
// default context: when they are released, GLib hands the release of their signal subscriptions'
// data to that context as idle callbacks. The thread's own context (Qt's event dispatcher on a
// worker thread) may never run again, when the thread ends right after the call, and would then
// drop those callbacks with their data. This context runs the callbacks that are ready before it
// is dropped, and runs nothing else: no event of the thread is handled inside a store call.
class CallContext
{
public:
    CallContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    CallContext(const CallContext &) = delete;
    CallContext &operator=(const CallContext &) = delete;
    ~CallContext()
    {
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

private:
    GMainContext *m_context;
};

// The common start of every store call: an injected error first, then an empty target name
// (for the calls on one target), then the Secret Service of the session bus, and the call's own
// context (CallContext) for the rest. libsecret keeps the service for the whole process and
// follows its owner on the bus through the context it was made in, which is therefore the
// thread's own. The call's other GLib objects (entries, lists) are released before the call
// itself ends, so their releases run in its own context.
struct ServiceCall {
    SecretService *service = nullptr;
    ErrorCode error = Success;
    std::optional<CallContext> context;
    explicit ServiceCall(const QString *targetName = nullptr)
    {
        error = injectedError.load();
        if (error == Success && targetName && targetName->isEmpty())
            error = ErrorInvalidParameter;
        if (error == Success)
            error = openService(&service);
        if (error == Success)
            context.emplace();
    }
    ServiceCall(const ServiceCall &) = delete;
    ServiceCall &operator=(const ServiceCall &) = delete;
    ~ServiceCall()
    {
        context.reset();
        if (service)
            g_object_unref(service);
    }
};

// The entries stored under exactly this target name; the list keeps them alive.
ErrorCode findTargetItems(SecretService *service, const QString &targetName, SecretSearchFlags flags, ItemList *list,
                          QVector<SecretItem *> *items)
{
    AttributeTable byTarget;
    byTarget.set(attributeTarget, targetName);
    if (const ErrorCode code = searchItems(service, byTarget, flags, list))
        return code;
    *items = itemsOfTarget(*list, targetName);
    return Success;
}

} // namespace

const char *storeName() { return "the desktop's Secret Service keyring"; }

void injectError(ErrorCode code) { injectedError.store(code); }

void wipeBytes(QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    volatile char *data = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        data[i] = 0;
    bytes.clear();
}

ErrorCode credWrite(const Credential &credential)
{
    ServiceCall call(&credential.targetName);
    if (call.error)
        return call.error;
    SecretService *rawService = call.service;

    AttributeTable attributes;
    attributes.set(attributeTarget, credential.targetName);
    if (credential.hasUserName)
        attributes.set(attributeUser, credential.userName);

    const QByteArray label = credential.targetName.toUtf8();
    SecretValue *value = secret_value_new(credential.blob.constData(), credential.blob.size(), "application/octet-stream");
    GErrorHolder error;
    const gboolean stored = secret_service_store_sync(rawService, credentialSchema(), attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr,
                                                      &error.error);
    secret_value_unref(value);
    if (!stored)
        return mapError(error.error);

    // The service replaces an entry only when all attributes match; an entry of the same target
    // name with another user name (or none) is left behind and removed here, so one target name
    // keeps one entry.
    ItemList existing;
    QVector<SecretItem *> storedItems;
    if (const ErrorCode code = findTargetItems(rawService, credential.targetName, SECRET_SEARCH_NONE, &existing, &storedItems))
        return code;
    for (SecretItem *item : storedItems) {
        bool hasUser = false;
        const QString user = attributeOf(item, attributeUser, &hasUser);
        if (hasUser == credential.hasUserName && (!hasUser || user == credential.userName))
            continue;
        GErrorHolder deleteError;
        if (!secret_item_delete_sync(item, nullptr, &deleteError.error))
            return mapError(deleteError.error);
    }
    return Success;
}

ErrorCode credRead(const QString &targetName, Credential **credential)
{
    *credential = nullptr;
    ServiceCall call(&targetName);
    if (call.error)
        return call.error;
    SecretService *rawService = call.service;

    ItemList list;
    QVector<SecretItem *> items;
    if (const ErrorCode code = findTargetItems(rawService, targetName, SECRET_SEARCH_LOAD_SECRETS, &list, &items))
        return code;
    if (items.isEmpty())
        return ErrorNotFound;
    SecretItem *item = items.first();
    if (secret_item_get_locked(item))
        return ErrorCancelled;

    auto *record = new Credential;
    record->targetName = targetName;
    record->userName = attributeOf(item, attributeUser, &record->hasUserName);
    if (SecretValue *value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        if (bytes && length > 0)
            record->blob = QByteArray(bytes, static_cast<int>(length));
        secret_value_unref(value);
    }
    *credential = record;
    return Success;
}

ErrorCode credEnumerate(const QString &filterPrefix, CredentialSet **credentials)
{
    *credentials = nullptr;
    ServiceCall call;
    if (call.error)
        return call.error;
    SecretService *rawService = call.service;

    AttributeTable none;
    ItemList list;
    if (const ErrorCode code = searchItems(rawService, none, SECRET_SEARCH_NONE, &list))
        return code;

    auto *set = new CredentialSet;
    for (GList *node = list.items; node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        bool hasTarget = false;
        Credential record;
        record.targetName = attributeOf(item, attributeTarget, &hasTarget);
        if (!hasTarget || !record.targetName.startsWith(filterPrefix, Qt::CaseInsensitive))
            continue;
        record.userName = attributeOf(item, attributeUser, &record.hasUserName);
        set->entries.append(record);
    }
    if (set->entries.isEmpty()) {
        delete set;
        return ErrorNotFound;
    }
    *credentials = set;
    return Success;
}

ErrorCode credDelete(const QString &targetName)
{
    ServiceCall call(&targetName);
    if (call.error)
        return call.error;
    SecretService *rawService = call.service;

    ItemList list;
    QVector<SecretItem *> items;
    if (const ErrorCode code = findTargetItems(rawService, targetName, SECRET_SEARCH_NONE, &list, &items))
        return code;
    if (items.isEmpty())
        return ErrorNotFound;
    for (SecretItem *item : items) {
        GErrorHolder error;
        if (!secret_item_delete_sync(item, nullptr, &error.error))
            return mapError(error.error);
    }
    return Success;
}

void credFree(Credential *credential)
{
    if (!credential)
        return;
    wipeBytes(credential->blob);
    delete credential;
}

void credFree(CredentialSet *credentials)
{
    if (!credentials)
        return;
    for (Credential &entry : credentials->entries)
        wipeBytes(entry.blob);
    delete credentials;
}

} // namespace PlatformCredentials
