/*
 * Runs a small D-Bus service on a thread and main context of its own, so it answers while the
 * test's thread blocks or turns another loop. start() spawns that thread and waits on a promise
 * telling whether serve() exported the object and got the name. From then on the loop dispatches
 * to on_call and on_property, and the item list passes to the test's thread under the mutex. The
 * destructor makes the loop quit and joins, while finish() undoes the setup on the thread that
 * made it.
 */
#include "support/status_notifier_watcher.h"

#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

namespace vellumary::test {

namespace {

// GDBus checks incoming calls against this description before it dispatches them. That is why
// on_call can unpack one string without testing the type, and why on_property sees only the three
// names declared here.
constexpr const char* watcher_xml = R"(<node>
 <interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
  <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>
  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
  <property name='ProtocolVersion' type='i' access='read'/>
 </interface>
</node>)";

}  // namespace

// The connection, node and registration are touched by the service thread alone; items is what
// both threads use. The thread must be joined before a State is destroyed, because destroying a
// joinable std::thread ends the process.
struct StatusNotifierWatcher::State {
    // Declared before loop, whose initialiser uses it.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    std::thread thread;

    // Mutable, like the condition variable, so that const readers can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable registered;
    std::vector<std::string> items;

    ~State() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs on the service thread; data is the State that serve() passed at registration.
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* state = static_cast<State*>(data);
        const gchar* service = nullptr;
        // The & borrows the string from parameters, so nothing is freed here, and the name has to
        // be copied to outlive the call.
        g_variant_get(parameters, "(&s)", &service);
        // With sender ":1.42", the argument "/Item" is stored as ":1.42" and "org.example.Item" as
        // itself. An item that registers twice is listed twice. The host method changes nothing
        // and just gets its reply.
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            // A path alone means "this object of the sender".
            std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
            {
                std::lock_guard lock(state->mutex);
                state->items.push_back(name);
            }
            // Notified after the lock is released, so a woken waiter does not at once block on the
            // mutex.
            state->registered.notify_all();
        }
        // Both methods are answered, with an empty result, as a caller would otherwise wait until
        // its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer data) {
        auto* state = static_cast<State*>(data);
        const std::string_view name(property);
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        // The pointers in names borrow from items, so the lock is held until g_variant_new_strv
        // has copied the strings. The length is passed because the array has no terminating null.
        std::lock_guard lock(state->mutex);
        std::vector<const gchar*> names;
        for (const auto& item : state->items) names.push_back(item.c_str());
        return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
    }

    // Returns true only when the object is exported and the name is owned. After a false return
    // some of the setup may stand, and finish() must still run on this thread.
    bool serve() {
        // GDBus delivers an object's calls to the context that is the thread's default at
        // registration, so this comes first. Without it they would go to the global default
        // context, which this thread does not run.
        g_main_context_push_thread_default(context);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (address != nullptr) {
            // A private connection rather than the shared one of g_bus_get_sync, so finish() can
            // close it without cutting off other users in the process.
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_free(address);
        }
        if (connection == nullptr) return false;
        node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
        static const GDBusInterfaceVTable vtable{&State::on_call, &State::on_property, nullptr, {}};
        // Exported before the name is requested, so a client that sees the name appear already
        // finds the object behind it.
        registration = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        // Stays 0 when the call fails or times out, which the return below counts as not owning
        // the name.
        guint32 answer = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        return registration != 0 && answer == 1;
    }

    // Handles each stage serve() can stop at, hence the null and zero checks. The context is
    // popped last, on the thread that pushed it.
    void finish() {
        if (connection != nullptr) {
            // Given back synchronously, so that the next test finds the name free.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            connection = nullptr;
        }
        if (node != nullptr) g_dbus_node_info_unref(node);
        node = nullptr;
        g_main_context_pop_thread_default(context);
    }
};

std::unique_ptr<StatusNotifierWatcher> StatusNotifierWatcher::start() {
    auto state = std::make_shared<State>();
    std::promise<bool> ready;
    // The thread gets a raw pointer, since a shared one would let the State own a thread that in
    // turn keeps the State alive. Both ways out join the thread before the State goes.
    state->thread = std::thread([raw = state.get(), &ready] {
        const bool serving = raw->serve();
        ready.set_value(serving);
        if (serving) g_main_loop_run(raw->loop);
        raw->finish();
    });
    // On failure the thread skips the loop, runs finish() and ends by itself, so the join is
    // short.
    if (!ready.get_future().get()) {
        state->thread.join();
        return nullptr;
    }
    return std::unique_ptr<StatusNotifierWatcher>(new StatusNotifierWatcher(std::move(state)));
}

StatusNotifierWatcher::StatusNotifierWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    // Quitting goes through a source in the loop's own context. The promise is fulfilled before
    // g_main_loop_run starts, and a direct quit in that gap would be lost, whereas a pending
    // source is dispatched once the loop runs.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop, nullptr);
    g_source_attach(quit, state_->context);
    // The context keeps its own reference to the attached source.
    g_source_unref(quit);
    state_->thread.join();
}

std::vector<std::string> StatusNotifierWatcher::items() const {
    std::lock_guard lock(state_->mutex);
    return state_->items;
}

// The count is tested before waiting, so earlier registrations are included and a count of 0
// succeeds at once. Returns false if the limit passes first.
bool StatusNotifierWatcher::wait_for_items(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->registered.wait_for(lock, limit, [&] { return state_->items.size() >= count; });
}

}  // namespace vellumary::test
