#include "platform/keyring.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/gobject_ptr.h"

namespace lumbra::platform {
namespace {

const SecretSchema& Schema() {
    static const SecretSchema schema = {kKeyringSchemaName,
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"product", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The table borrows the texts: they outlive every call it is passed to.
Attributes MakeAttributes(const std::string& product, const std::string* name) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("product"),
                        const_cast<char*>(product.c_str()));
    if (name != nullptr) {
        g_hash_table_insert(table.get(), const_cast<char*>("name"),
                            const_cast<char*>(name->c_str()));
    }
    return table;
}

// GLib would launch a bus of its own (through X11) when the session names
// none; a keyring reached that way is no keyring of the user's session.
bool SessionNamesABus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') {
        return false;
    }
    struct stat info {};
    const std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool DefaultCollectionUsable(SecretService* service) {
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    GErrorPtr error(raw);
    if (error) {
        return false;
    }
    if (!collection) {
        return true;  // the service makes one with the first item
    }
    if (!secret_collection_get_locked(collection.get())) {
        return true;
    }
    GList objects{collection.get(), nullptr, nullptr};
    GList* unlocked = nullptr;
    raw = nullptr;
    const gint count = secret_service_unlock_sync(service, &objects, nullptr, &unlocked, &raw);
    error.reset(raw);
    g_list_free_full(unlocked, g_object_unref);
    return !error && count > 0;
}

}  // namespace

std::optional<Keyring> Keyring::Connect(std::string product) {
    if (!SessionNamesABus()) {
        return std::nullopt;
    }
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (error || !service || !DefaultCollectionUsable(service.get())) {
        return std::nullopt;
    }
    return Keyring(std::move(product));
}

Keyring::Lookup Keyring::Read(std::string_view name) const {
    const std::string key(name);
    const Attributes attributes = MakeAttributes(product_, &key);
    GError* raw = nullptr;
    gchar* value = secret_password_lookupv_sync(&Schema(), attributes.get(), nullptr, &raw);
    GErrorPtr error(raw);
    if (error) {
        return {Found::kError, {}};
    }
    if (value == nullptr) {
        return {Found::kNone, {}};
    }
    Lookup found{Found::kValue, value};
    secret_password_free(value);
    return found;
}

bool Keyring::Write(std::string_view name, std::string_view value) const {
    const std::string key(name);
    const std::string text(value);
    const Attributes attributes = MakeAttributes(product_, &key);
    const std::string label = product_ + ": " + key;
    GError* raw = nullptr;
    const gboolean stored =
        secret_password_storev_sync(&Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), text.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    if (error || !stored) {
        return false;
    }
    const Lookup back = Read(name);
    return back.found == Found::kValue && back.value == text;
}

bool Keyring::Remove(std::string_view name) const {
    const std::string key(name);
    const Attributes attributes = MakeAttributes(product_, &key);
    GError* raw = nullptr;
    secret_password_clearv_sync(&Schema(), attributes.get(), nullptr, &raw);
    GErrorPtr error(raw);
    return !error;
}

bool Keyring::RemoveAll() const {
    const Attributes attributes = MakeAttributes(product_, nullptr);
    GError* raw = nullptr;
    secret_password_clearv_sync(&Schema(), attributes.get(), nullptr, &raw);
    GErrorPtr error(raw);
    return !error;
}

}  // namespace lumbra::platform
