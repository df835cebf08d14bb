/*
 * Implements Keyring over libsecret's synchronous calls. Connect checks that a session bus is
 * named and that the Secret Service answers with a usable default collection. The Keyring it
 * returns holds only the product and profile strings, and each later call reaches the service
 * again. Attribute tables come from MakeAttributes. For the first setup (empty profile), reads,
 * writes and removals go through FirstSetupItems, which drops items that carry a profile
 * attribute; other setups use libsecret's password calls with the profile attribute set.
 */
#include "platform/keyring.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/gobject_ptr.h"

namespace lumbra::platform {
namespace {

const SecretSchema& Schema() {
    // A single static schema serves every call. The nullptr entry ends the attribute list, and
    // SECRET_SCHEMA_NONE leaves schema-name matching on, so only items stored under this schema
    // name are found.
    static const SecretSchema schema = {kKeyringSchemaName,
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"product", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
Attributes MakeAttributes(const std::string& product, const std::string& profile,
                          const std::string* name) {
    // No free functions are given, so releasing the table frees only the table itself, never the
    // strings.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("product"),
                        const_cast<char*>(product.c_str()));
    if (name != nullptr) {
        g_hash_table_insert(table.get(), const_cast<char*>("name"),
                            const_cast<char*>(name->c_str()));
    }
    // An empty profile adds no attribute, which is how first-setup items are both stored and
    // searched.
    if (!profile.empty()) {
        g_hash_table_insert(table.get(), const_cast<char*>("profile"),
                            const_cast<char*>(profile.c_str()));
    }
    return table;
}

struct ItemList {
    std::vector<GObjectPtr<SecretItem>> items;
    bool failed = false;
};

// The first setup's items among those the attributes find: a search
// matches every item that has at least the attributes asked for, so the
// other setups' items (which carry one more) are found too and left out here.
ItemList FirstSetupItems(const std::string& product, const std::string* name, bool with_secrets) {
    const Attributes attributes = MakeAttributes(product, {}, name);
    GError* raw = nullptr;
    // SECRET_SEARCH_ALL returns every match instead of one, SECRET_SEARCH_UNLOCK asks to unlock
    // locked items, and the secrets are loaded only when Read asks for them.
    const auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (with_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* found =
        secret_service_search_sync(nullptr, &Schema(), attributes.get(), flags, nullptr, &raw);
    GErrorPtr error(raw);
    ItemList list;
    // A failed search marks the list, so DeleteItems reports false and Read reports an error even
    // though no items are listed.
    list.failed = static_cast<bool>(error);
    for (GList* entry = found; entry != nullptr; entry = entry->next) {
        // Each element carries a reference to its item, which the GObjectPtr now owns. Items that
        // are not kept are released at the end of their iteration, so g_list_free below frees only
        // the list cells.
        GObjectPtr<SecretItem> item(static_cast<SecretItem*>(entry->data));
        Attributes own(secret_item_get_attributes(item.get()));
        // Only items without a profile attribute are kept; an item whose attributes come back null
        // is dropped.
        if (own && !g_hash_table_contains(own.get(), "profile")) {
            list.items.push_back(std::move(item));
        }
    }
    g_list_free(found);
    return list;
}

bool DeleteItems(const ItemList& list) {
    // Every item is tried even after a failure. The result is true only when the search and every
    // deletion succeeded, and an empty successful list gives true.
    bool all = !list.failed;
    for (const auto& item : list.items) {
        GError* raw = nullptr;
        secret_item_delete_sync(item.get(), nullptr, &raw);
        GErrorPtr error(raw);
        all = all && !error;
    }
    return all;
}

// GLib would launch a bus of its own (through X11) when the session names
// none; a keyring reached that way is no keyring of the user's session.
bool SessionNamesABus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Any non-empty address is enough; it is not checked further.
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime directory is searched for a bus socket; an unset or relative value
    // counts as no bus.
    if (runtime == nullptr || *runtime != '/') {
        return false;
    }
    struct stat info {};
    const std::string socket = std::string(runtime) + "/bus";
    // The path must exist and be a socket: for XDG_RUNTIME_DIR=/run/user/1000 that is
    // /run/user/1000/bus.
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
    // An unlocked collection is usable as it is.
    if (!secret_collection_get_locked(collection.get())) {
        return true;
    }
    // A one-element GList on the stack names the collection for the unlock call. It must not be
    // freed, unlike the unlocked list the service returns, whose elements hold references.
    GList objects{collection.get(), nullptr, nullptr};
    GList* unlocked = nullptr;
    raw = nullptr;
    // The service may prompt the user here. count is the number of objects unlocked, so a declined
    // prompt gives 0 and Connect fails.
    const gint count = secret_service_unlock_sync(service, &objects, nullptr, &unlocked, &raw);
    error.reset(raw);
    g_list_free_full(unlocked, g_object_unref);
    return !error && count > 0;
}

}  // namespace

std::optional<Keyring> Keyring::Connect(std::string product, std::string profile) {
    // This check comes before any libsecret call, since those would reach for a bus.
    if (!SessionNamesABus()) {
        return std::nullopt;
    }
    GError* raw = nullptr;
    // OPEN_SESSION opens the transfer session that secrets travel through. The service object is
    // released when Connect returns; later searches pass nullptr for the service.
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (error || !service || !DefaultCollectionUsable(service.get())) {
        return std::nullopt;
    }
    return Keyring(std::move(product), std::move(profile));
}

Keyring::Lookup Keyring::Read(std::string_view name) const {
    const std::string key(name);
    // A search cannot ask for an attribute to be absent, so FirstSetupItems does the filtering.
    // The first kept item with a loaded secret supplies the value.
    if (profile_.empty()) {
        const ItemList list = FirstSetupItems(product_, &key, true);
        if (list.failed) {
            return {Found::kError, {}};
        }
        for (const auto& item : list.items) {
            // An item whose secret is not loaded gives null and is skipped.
            SecretValue* secret = secret_item_get_secret(item.get());
            if (secret == nullptr) {
                continue;
            }
            const gchar* text = secret_value_get_text(secret);
            // A value that is not text reads as an empty string.
            Lookup found{Found::kValue, text == nullptr ? std::string() : std::string(text)};
            secret_value_unref(secret);
            return found;
        }
        return {Found::kNone, {}};
    }
    const Attributes attributes = MakeAttributes(product_, profile_, &key);
    GError* raw = nullptr;
    // With the profile attribute set, only that setup's items match. An error gives kError, which
    // differs from finding no item.
    gchar* value = secret_password_lookupv_sync(&Schema(), attributes.get(), nullptr, &raw);
    GErrorPtr error(raw);
    if (error) {
        return {Found::kError, {}};
    }
    if (value == nullptr) {
        return {Found::kNone, {}};
    }
    // The value is copied before libsecret's buffer is freed.
    Lookup found{Found::kValue, value};
    secret_password_free(value);
    return found;
}

bool Keyring::Write(std::string_view name, std::string_view value) const {
    const std::string key(name);
    const std::string text(value);
    const Attributes attributes = MakeAttributes(product_, profile_, &key);
    // Product "P", profile "w" and name "k" give the label "P (w): k"; without a profile it is "P:
    // k".
    const std::string label =
        product_ + (profile_.empty() ? std::string() : " (" + profile_ + ")") + ": " + key;
    GError* raw = nullptr;
    if (profile_.empty()) {
        // Storing with "replace" would replace any item the attributes
        // match, another setup's among them: the first setup's own item is
        // removed and a new one made instead.
        if (!DeleteItems(FirstSetupItems(product_, &key, false))) {
            return false;
        }
        GObjectPtr<SecretService> service(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        GErrorPtr service_error(raw);
        raw = nullptr;
        if (!service) {
            return false;
        }
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        GErrorPtr lookup_error(raw);
        raw = nullptr;
        // With a default collection, the item is created in it directly; SECRET_ITEM_CREATE_NONE
        // makes a new item without replacing items that match.
        if (collection) {
            // A length of -1 takes the text up to its terminating zero. "text/plain" lets Read get
            // the value back through secret_value_get_text.
            SecretValue* secret = secret_value_new(text.c_str(), -1, "text/plain");
            GObjectPtr<SecretItem> item(secret_item_create_sync(
                collection.get(), &Schema(), attributes.get(), label.c_str(), secret,
                SECRET_ITEM_CREATE_NONE, nullptr, &raw));
            secret_value_unref(secret);
            GErrorPtr error(raw);
            if (error || !item) {
                return false;
            }
            // Reading back shows that the service holds exactly this value, not only that the
            // create call returned an item.
            const Lookup back = Read(name);
            return back.found == Found::kValue && back.value == text;
        }
        // No default collection yet, so no item of any setup: the service
        // makes the collection with this one.
    }
    // Reached for a named setup, or for the first setup when there is no default collection.
    // storev replaces an item whose attributes match, and with a profile those are only that
    // setup's items of this name.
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
    if (profile_.empty()) {
        // The FirstSetupItems filter keeps other setups' items. A name that has no item still
        // gives true, because nothing is left to delete.
        return DeleteItems(FirstSetupItems(product_, &key, false));
    }
    const Attributes attributes = MakeAttributes(product_, profile_, &key);
    GError* raw = nullptr;
    // clearv removes every item that matches product, profile and name. Finding none is no error,
    // so the result is still true.
    secret_password_clearv_sync(&Schema(), attributes.get(), nullptr, &raw);
    GErrorPtr error(raw);
    return !error;
}

bool Keyring::RemoveAll() const {
    if (profile_.empty()) {
        // A null name leaves out the name attribute, so every first-setup item of the product is
        // found and deleted.
        return DeleteItems(FirstSetupItems(product_, nullptr, false));
    }
    const Attributes attributes = MakeAttributes(product_, profile_, nullptr);
    GError* raw = nullptr;
    // Without a name, the attributes match every item of this product and setup.
    secret_password_clearv_sync(&Schema(), attributes.get(), nullptr, &raw);
    GErrorPtr error(raw);
    return !error;
}

}  // namespace lumbra::platform
