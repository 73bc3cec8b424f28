/*
 * Drives the Secret Service over D-Bus to get a locked collection with one item in it. The
 * constructor connects, opens a session, creates the collection, adds the item and locks, in that
 * order, since later calls need the session or collection path from earlier ones. The first
 * failure fills `error_` and returns. Returning instead of throwing matters: the destructor still
 * runs and deletes a collection made before the failure. The service calls go through Bus::call,
 * which turns a bus error into text and an empty result.
 */
#include "support/locked_keyring.h"

#include <gio/gio.h>

#include <optional>

namespace vellumary::test {

namespace {

constexpr const char* service_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* service_interface = "org.freedesktop.Secret.Service";
constexpr const char* collection_interface = "org.freedesktop.Secret.Collection";
// The keyring daemon's own calls that take the collection's password in the call, not in a prompt.
constexpr const char* password_interface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
// Creation and the destructor's unlock must give the same password.
constexpr const char* collection_password = "locked-in-tests";
// Every call gives up after this; a call that would wait for a prompt fails instead of hanging.
constexpr int call_timeout_ms = 5000;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Copies the text into a floating `ay`, which the `@ay` in secret_value takes over, so nothing has
// to unref it here. Empty text gives an empty array.
GVariant* bytes(const std::string& text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

// A plain (unencrypted) secret value of the session, as (oayays).
GVariant* secret_value(const std::string& session, const std::string& value) {
    return g_variant_new("(o@ay@ays)", session.c_str(), bytes({}), bytes(value), "text/plain");
}

// The child is a reference of its own, and the string is copied out before that reference is
// dropped.
std::string object_path_at(GVariant* reply, gsize index) {
    const VariantPtr child(g_variant_get_child_value(reply, index));
    return g_variant_get_string(child.get(), nullptr);
}

}  // namespace

// Owns one connection, which stays null when connecting failed; hence the check before it is
// closed and released.
struct LockedKeyring::Bus {
    GDBusConnection* connection = nullptr;
    ~Bus() {
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
    }

    // The reply, or none with `error` set to the call and the bus's message.
    std::optional<VariantPtr> call(const std::string& path, const char* interface, const char* method,
                                   GVariant* arguments, const char* reply_type, std::string& error) const {
        // The call takes over the floating `arguments`. A reply of another type than `reply_type`
        // counts as an error too, so callers can read its children by index without checking.
        GError* raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, service_name, path.c_str(), interface, method,
                                                      arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                      call_timeout_ms, nullptr, &raw_error);
        if (raw_error != nullptr) {
            const ErrorPtr owned(raw_error);
            error = std::string(method) + ": " + owned->message;
            return std::nullopt;
        }
        return VariantPtr(reply);
    }
};

LockedKeyring::LockedKeyring(const std::string& user, const std::string& key) : bus_(std::make_unique<Bus>()) {
    GError* raw_error = nullptr;
    // Only the address is looked up here. GLib's shared session connection would be closed under
    // its other users in this process when Bus closes it.
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    if (address != nullptr) {
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        bus_->connection = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &raw_error);
        g_free(address);
    }
    // Covers both steps: without an address no connection is tried, and the first error is still
    // here.
    if (raw_error != nullptr) {
        const ErrorPtr owned(raw_error);
        error_ = std::string("session bus: ") + owned->message;
        return;
    }

    const auto opened = bus_->call(service_path, service_interface, "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", error_);
    if (!opened) return;
    // The reply is (vo): child 0 is the output of the algorithm negotiation, child 1 the session
    // path.
    session_ = object_path_at(opened->get(), 1);

    GVariantBuilder label;
    g_variant_builder_init(&label, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&label, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Vellumary locked test"));
    const auto created = bus_->call(service_path, password_interface, "CreateWithMasterPassword",
                                    g_variant_new("(a{sv}@(oayays))", &label, secret_value(session_, collection_password)),
                                    "(o)", error_);
    if (!created) return;
    // Kept at once: from here on a non-empty `collection_` tells the destructor that there is
    // something to delete.
    collection_ = object_path_at(created->get(), 0);

    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", "Vellumary");
    g_variant_builder_add(&attributes, "{ss}", "user", user.c_str());
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string((user + ".Vellumary").c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    // TRUE asks to replace an item with the same attributes. The item goes in before Lock, because
    // adding to a locked collection would need an unlock first.
    const auto item = bus_->call(collection_, collection_interface, "CreateItem",
                                 g_variant_new("(a{sv}@(oayays)b)", &properties, secret_value(session_, key), TRUE),
                                 "(oo)", error_);
    if (!item) return;

    const char* objects[] = {collection_.c_str()};
    const auto locked_now = bus_->call(service_path, service_interface, "Lock",
                                       g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), "(aoo)", error_);
    if (!locked_now) return;
    // The reply (aoo) holds the objects locked and a prompt path, where "/" means that no prompt
    // is needed.
    if (object_path_at(locked_now->get(), 1) != "/") {
        error_ = "Lock: the service asked for a prompt";
        return;
    }
    if (!locked()) error_ = "Lock: the collection is still unlocked";
}

// False also stands for no collection and for a failed call, so it does not prove that the
// collection is unlocked.
bool LockedKeyring::locked() const {
    if (collection_.empty()) return false;
    std::string ignored;
    const auto reply = bus_->call(collection_, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", collection_interface, "Locked"), "(v)", ignored);
    if (!reply) return false;
    // Two layers to open: the reply tuple holds a variant, and that variant holds the boolean.
    const VariantPtr boxed(g_variant_get_child_value(reply->get(), 0));
    const VariantPtr value(g_variant_get_variant(boxed.get()));
    return g_variant_get_boolean(value.get()) != FALSE;
}

LockedKeyring::~LockedKeyring() {
    if (collection_.empty()) return;
    // Errors are dropped, as a destructor has no caller to tell. `bus_` is still alive here, since
    // members are destroyed after this body.
    std::string ignored;
    // Unlocked with its password first, so that deleting it can never ask for a prompt.
    (void)bus_->call(service_path, password_interface, "UnlockWithMasterPassword",
                     g_variant_new("(o@(oayays))", collection_.c_str(), secret_value(session_, collection_password)),
                     "()", ignored);
    (void)bus_->call(collection_, collection_interface, "Delete", nullptr, "(o)", ignored);
}

}  // namespace vellumary::test
