/*
 * Keeps one provider's key as an item in the session's secret store, using libsecret's blocking
 * calls. The three operations share one path: open the service, find the items by their attributes
 * or take the default collection, then read, create or delete. A GError raised along the way is
 * turned into a KeyStoreError and ends the operation at once. Smart pointers own the libsecret and
 * GLib objects, so the early returns release what was acquired before them.
 */
#include "src/platform/linux/secret_service_keyring.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "core/base/unicode.h"

namespace vellumary::platform {

namespace {

constexpr std::string_view locked_text = "the keyring is locked";
constexpr std::string_view no_collection_text = "the keyring has no default collection";
constexpr const char* content_type = "text/plain";

// unique_ptr calls its deleter for non-null pointers only, so a call that returned null needs no
// special case here or in the deleters below.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Frees the list nodes and drops the list's reference to each item. A SecretItem taken from a node
// is therefore borrowed and must not be used once the list is gone.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Locked items, dismissed prompts and a bus without the service all say that the keyring did not
// answer; everything else is a refusal.
KeyStoreError from_service_error(const GError* error) {
    const std::string text = error->message != nullptr ? error->message : "unknown error";
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
        g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        return KeyStoreError::keyring_locked(text);
    }
    return KeyStoreError::keyring_refused(text);
}

// The attribute table of one provider's entry; `id` must outlive it.
AttributesPtr attributes_for(const std::string& id) {
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    // g_hash_table_new sets no destroy functions, so the table stores these bare pointers and
    // frees neither keys nor values. The casts only satisfy the gpointer parameters.
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(secrets::service_name.data()));
    g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(id.c_str()));
    return table;
}

// Asks for a service with an open session, over which secrets can then be transferred. A null
// service without an error is reported as a keyring that did not answer.
std::expected<ServicePtr, KeyStoreError> open_service() {
    GError* raw_error = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
    if (raw_error != nullptr) {
        const ErrorPtr error(raw_error);
        return std::unexpected(from_service_error(error.get()));
    }
    if (!service) return std::unexpected(KeyStoreError::keyring_locked("no secret service"));
    return service;
}

// The provider's entries; the secrets are loaded only for unlocked ones.
std::expected<ItemList, KeyStoreError> find_items(SecretService* service, const std::string& id, bool load_secrets) {
    const auto attributes = attributes_for(id);
    // Without SECRET_SEARCH_ALL libsecret returns just the first match, which could be a locked
    // item hiding an unlocked one. The unlock flag is left out, so locked items come back still
    // locked.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError* raw_error = nullptr;
    ItemList items(secret_service_search_sync(service, nullptr, attributes.get(), flags, nullptr, &raw_error));
    if (raw_error != nullptr) {
        const ErrorPtr error(raw_error);
        return std::unexpected(from_service_error(error.get()));
    }
    // GLib's empty list is a null pointer, so finding nothing is a success that holds a null
    // ItemList. Callers have to test for it separately from the error.
    return items;
}

// Turns a stored value into an answer, refusing bytes that are not UTF-8. The view points into the
// value's own buffer, so the answer has to be built before that buffer is wiped.
KeyAnswer key_of(SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    const std::string_view stored(bytes, length);
    KeyAnswer answer = unicode::is_valid_utf8(stored)
                           ? KeyAnswer(SecretString(stored))
                           : std::unexpected(KeyStoreError::keyring_refused(std::string(secrets::not_text_reason)));
    // The value is ours alone here: clear it before libsecret releases it.
    wipe_bytes(const_cast<gchar*>(bytes), length);
    return answer;
}

}  // namespace

// Tells three cases apart: no entry gives nullopt, a readable entry gives its key, and entries
// that are all locked or without a loaded secret give the locked error. With two entries, the
// first locked and the second readable, the loop skips the first and answers from the second.
KeyAnswer SecretServiceKeyring::get(std::string_view id) {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    // The attribute table needs a null-terminated string that outlives the search, which a
    // string_view does not promise.
    const std::string user(id);
    auto items = find_items(service->get(), user, true);
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::nullopt;
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) continue;
        const ValuePtr value(secret_item_get_secret(item));
        if (value) return key_of(value.get());
    }
    return std::unexpected(KeyStoreError::keyring_locked(std::string(locked_text)));
}

KeyResult SecretServiceKeyring::set(std::string_view id, std::string_view key) {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    GError* raw_error = nullptr;
    const CollectionPtr collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                     SECRET_COLLECTION_NONE, nullptr, &raw_error));
    if (raw_error != nullptr) {
        const ErrorPtr error(raw_error);
        return std::unexpected(from_service_error(error.get()));
    }
    if (!collection) return std::unexpected(KeyStoreError::keyring_locked(std::string(no_collection_text)));
    // Creating an item in a locked collection could lead to an unlock prompt, so a locked
    // collection is turned away first.
    if (secret_collection_get_locked(collection.get())) {
        return std::unexpected(KeyStoreError::keyring_locked(std::string(locked_text)));
    }
    const std::string user(id);
    const auto label = secrets::target_name(id);
    const auto attributes = attributes_for(user);
    // libsecret copies the key into memory of its own, which it clears when released.
    const ValuePtr value(secret_value_new(key.data(), static_cast<gssize>(key.size()), content_type));
    // CREATE_REPLACE overwrites an item with the same attributes in this collection, so setting a
    // key twice does not leave two entries. raw_error is still null here, as GLib requires,
    // because the check after the collection lookup returned otherwise.
    const ItemPtr item(secret_item_create_sync(collection.get(), nullptr, attributes.get(), label.c_str(), value.get(),
                                               SECRET_ITEM_CREATE_REPLACE, nullptr, &raw_error));
    if (raw_error != nullptr) {
        const ErrorPtr error(raw_error);
        return std::unexpected(from_service_error(error.get()));
    }
    return {};
}

// Deletes the matching entries without loading their secrets; finding none counts as success. The
// first locked or failing entry ends the loop, and deletions made before it stand. With three
// entries and the second locked, the first is gone, the third is untouched and the result is the
// locked error.
KeyResult SecretServiceKeyring::remove(std::string_view id) {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    const std::string user(id);
    auto items = find_items(service->get(), user, false);
    if (!items) return std::unexpected(items.error());
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) return std::unexpected(KeyStoreError::keyring_locked(std::string(locked_text)));
        GError* raw_error = nullptr;
        if (!secret_item_delete_sync(item, nullptr, &raw_error)) {
            const ErrorPtr error(raw_error);
            return std::unexpected(from_service_error(error.get()));
        }
    }
    return {};
}

}  // namespace vellumary::platform
