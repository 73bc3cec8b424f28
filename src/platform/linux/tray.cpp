// The notification-area icon as a status-notifier item with a dbusmenu menu, served on a private
// session-bus connection from the thread `vlm-tray`, which runs the connection's main context.
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/base/log.h"
#include "core/base/threads.h"
#include "src/platform/linux/tray_dbus.h"
#include "src/platform/tray.h"

namespace vellumary::platform {

namespace {

using namespace tray_dbus;

constexpr std::string_view log_target = "Vellumary::platform::tray";
// The limit applies to each bus call on its own. Setup makes two such calls one after the other,
// the name request and the watcher registration, so `start` can block for up to 5 + 5 = 10 seconds
// in them when the other side doesn't answer.
constexpr int call_timeout_ms = 5000;
constexpr uint32_t menu_protocol_version = 3;
constexpr uint32_t request_name_do_not_queue = 4;
constexpr uint32_t request_name_primary_owner = 1;

// The order of the two interfaces matters: `register_objects` takes the item as `interfaces[0]`
// and the menu as `interfaces[1]`. GDBus checks the argument types of incoming calls against this
// text before it runs a handler, which is why the handlers unpack their parameters without
// checking them. A signature changed here must change in the matching `g_variant_get` or
// `g_variant_new` format as well.
constexpr const char* introspection_xml = R"(<node>
 <interface name='org.kde.StatusNotifierItem'>
  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
  <signal name='NewTitle'/>
  <signal name='NewIcon'/>
  <signal name='NewToolTip'/>
  <signal name='NewStatus'><arg name='status' type='s'/></signal>
  <property name='Category' type='s' access='read'/>
  <property name='Id' type='s' access='read'/>
  <property name='Title' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='WindowId' type='i' access='read'/>
  <property name='IconName' type='s' access='read'/>
  <property name='IconPixmap' type='a(iiay)' access='read'/>
  <property name='OverlayIconName' type='s' access='read'/>
  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionIconName' type='s' access='read'/>
  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionMovieName' type='s' access='read'/>
  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
  <property name='ItemIsMenu' type='b' access='read'/>
  <property name='Menu' type='o' access='read'/>
  <property name='IconThemePath' type='s' access='read'/>
 </interface>
 <interface name='com.canonical.dbusmenu'>
  <method name='GetLayout'>
   <arg type='i' name='parentId' direction='in'/><arg type='i' name='recursionDepth' direction='in'/>
   <arg type='as' name='propertyNames' direction='in'/>
   <arg type='u' name='revision' direction='out'/><arg type='(ia{sv}av)' name='layout' direction='out'/>
  </method>
  <method name='GetGroupProperties'>
   <arg type='ai' name='ids' direction='in'/><arg type='as' name='propertyNames' direction='in'/>
   <arg type='a(ia{sv})' name='properties' direction='out'/>
  </method>
  <method name='GetProperty'>
   <arg type='i' name='id' direction='in'/><arg type='s' name='name' direction='in'/>
   <arg type='v' name='value' direction='out'/>
  </method>
  <method name='Event'>
   <arg type='i' name='id' direction='in'/><arg type='s' name='eventId' direction='in'/>
   <arg type='v' name='data' direction='in'/><arg type='u' name='timestamp' direction='in'/>
  </method>
  <method name='EventGroup'>
   <arg type='a(isvu)' name='events' direction='in'/><arg type='ai' name='idErrors' direction='out'/>
  </method>
  <method name='AboutToShow'><arg type='i' name='id' direction='in'/><arg type='b' name='needUpdate' direction='out'/></method>
  <method name='AboutToShowGroup'>
   <arg type='ai' name='ids' direction='in'/>
   <arg type='ai' name='updatesNeeded' direction='out'/><arg type='ai' name='idErrors' direction='out'/>
  </method>
  <signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})' name='updatedProps'/><arg type='a(ias)' name='removedProps'/></signal>
  <signal name='LayoutUpdated'><arg type='u' name='revision'/><arg type='i' name='parent'/></signal>
  <signal name='ItemActivationRequested'><arg type='i' name='id'/><arg type='u' name='timestamp'/></signal>
  <property name='Version' type='u' access='read'/>
  <property name='TextDirection' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='IconThemePath' type='as' access='read'/>
 </interface>
</node>)";

// The deleters here need no null check, because `std::unique_ptr` doesn't call its deleter for a
// null pointer.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct NodeUnref {
    void operator()(GDBusNodeInfo* node) const { g_dbus_node_info_unref(node); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct Free {
    void operator()(gchar* text) const { g_free(text); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Pushes a main context as the thread's default for the scope: objects registered meanwhile
// have their calls dispatched in it.
class ThreadDefaultContext {
public:
    explicit ThreadDefaultContext(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
    // GLib requires the pop on the thread that did the push and in reverse order, so an object of
    // this class has to stay a local of the thread it serves.
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

private:
    GMainContext* context_;
};

// Takes a null error too, so callers can build their message without first checking that GLib
// filled one in.
std::string message_of(const ErrorPtr& error) { return error ? error->message : "unknown error"; }

// Tells whether a caller's property filter lets `name` through. A null or empty list means no
// filter, so everything passes. With the list {"label"}, "label" passes and "enabled" doesn't.
bool wanted(const gchar* const* names, const char* name) {
    if (names == nullptr || names[0] == nullptr) return true;
    for (auto* at = names; *at != nullptr; ++at) {
        if (std::string_view(*at) == name) return true;
    }
    return false;
}

// Builds the `a(iiay)` value the pixmap properties share. A null icon, or one for which
// `argb_pixels` gives nothing, yields an empty array and not an error, so the property can still
// be answered. The result is floating: whoever puts it into another variant or returns it to GDBus
// hands over the ownership.
GVariant* pixmaps_of(const tray::Icon* icon) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon != nullptr) {
        const auto argb = argb_pixels(*icon);
        if (!argb.empty()) {
            // The element size is 1, so `argb.size()` is passed as a number of bytes. GLib copies
            // them, so the local buffer may end with this block.
            g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon->width),
                                  static_cast<gint32>(icon->height),
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
        }
    }
    return g_variant_builder_end(&builder);
}

// Tells apart several trays of one process, whose bus names would otherwise be equal. It is atomic
// so that trays may be constructed on different threads.
std::atomic<unsigned> item_counter{0};

// Callers change the icon, tooltip and labels from their own threads: a setter stores the value
// under `mutex_`, releases it and emits a signal, and the desktop then asks for the new value.
// Those requests, and the clicks, arrive on the tray thread, where the static `on_...` functions
// get the object back from the `data` pointer. GDBus holds that raw pointer from `connect` until
// `disconnect`, so the object must outlive the thread's loop, which the destructor ensures by
// joining.
class StatusNotifierTray final : public Tray {
public:
    // Only local state is made here; nothing touches the bus before `start`. The initialisers rely
    // on the order of the members: `items_` and `icon_` copy from `spec_`, and `loop_` needs
    // `context_`. In process 4321 the first tray is named `org.kde.StatusNotifierItem-4321-1` and
    // the second ends in `-2`.
    explicit StatusNotifierTray(TraySpec spec)
        : spec_(std::move(spec)),
          items_(spec_.items),
          icon_(spec_.icon),
          context_(g_main_context_new()),
          loop_(g_main_loop_new(context_.get(), FALSE)),
          bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                    std::to_string(++item_counter)) {}

    // Ends the loop from inside and waits for the thread to disconnect. It must not run on the
    // tray thread, so a handler must not destroy its own tray: the join would be waiting for
    // itself.
    ~StatusNotifierTray() override {
        // True for a tray that was never started and for one whose `start` failed, as that has
        // already joined the thread.
        if (!thread_.joinable()) return;
        // The quit is sent as a source of the context and not called directly, because `start` may
        // return before the thread has entered `g_main_loop_run`. A quit before that point would
        // be lost, as running the loop marks it as running again, and the join would never end. A
        // source waits in the context until the loop dispatches it.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_.get(), nullptr);
        g_source_attach(quit, context_.get());
        // The context holds its own reference from the attach on, so this gives up only the local
        // one.
        g_source_unref(quit);
        thread_.join();
    }

    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    // Spawns the thread and blocks until it reports how the setup went, so success means the item
    // is registered with the watcher. Call it once per object: assigning to `thread_` while it is
    // still joinable would end the process.
    [[nodiscard]] std::expected<void, TrayError> start() {
        // The promise lives on this stack frame and the thread holds a reference to it. That works
        // because `result.get()` below keeps the frame alive until the thread has set the value.
        std::promise<std::expected<void, TrayError>> ready;
        auto result = ready.get_future();
        try {
            thread_ = threads::spawn("vlm-tray", [this, &ready] { run(ready); });
        } catch (const std::system_error& error) {
            return std::unexpected(TrayError{std::string("the tray thread did not start (") + error.what() + ")"});
        }
        auto started = result.get();
        // A failed setup ends the thread by itself, so the join is short. It leaves `thread_` not
        // joinable, and the destructor then has nothing to stop.
        if (!started) thread_.join();
        return started;
    }

    void set_icon(std::shared_ptr<const tray::Icon> icon) override {
        // A missing or empty icon is ignored and the present one stays; there is no way to clear
        // the icon through this call.
        if (!icon || icon->rgba.empty()) return;
        {
            std::lock_guard lock(mutex_);
            icon_ = std::move(icon);
        }
        // The signal carries no data and the desktop reads the property again after it, so the new
        // value has to be stored before this line. The lock is released by then, so that request
        // isn't held up by this thread.
        emit_item_signal("NewIcon");
    }

    void set_tooltip(std::string text) override {
        {
            std::lock_guard lock(mutex_);
            tooltip_ = std::move(text);
        }
        emit_item_signal("NewToolTip");
    }

    // Relabels every entry with this id, should several share it, and passes over separators,
    // which have no label. The revision goes up even when no entry matched.
    void set_label(std::string_view item_id, std::string label) override {
        {
            std::lock_guard lock(mutex_);
            for (auto& item : items_) {
                if (item.id == item_id && !item.separator) item.label = label;
            }
            ++menu_revision_;
        }
        emit_layout_updated();
    }

private:
    // The body of the tray thread. The default context is pushed before `connect`, because GDBus
    // remembers the context that is current when an object is registered or a signal subscribed
    // and delivers there. It is popped only after `disconnect`, as the guard is destroyed last.
    void run(std::promise<std::expected<void, TrayError>>& ready) {
        ThreadDefaultContext default_context(context_.get());
        std::expected<void, TrayError> set_up = std::unexpected(TrayError{"the tray could not be set up"});
        try {
            set_up = connect();
        } catch (...) {
            set_up = std::unexpected(TrayError{threads::current_exception_text()});
        }
        if (!set_up) {
            // Setup may have failed halfway with objects already exported, so they are withdrawn
            // before the caller is told.
            disconnect();
            ready.set_value(std::move(set_up));
            return;
        }
        ready.set_value({});  // `ready` is gone from here on
        g_main_loop_run(loop_.get());
        disconnect();
    }

    // The steps run in the order a desktop needs them: first the objects exist, then the bus name
    // leads to them, and only then is the name announced to the watcher. Announced earlier, the
    // item could be looked up before it is there. On a failure it returns at once and leaves the
    // clean-up to `run`.
    std::expected<void, TrayError> connect() {
        GError* raw = nullptr;
        std::unique_ptr<gchar, Free> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        ErrorPtr error(raw);
        if (!address) return std::unexpected(TrayError{"no session bus (" + message_of(error) + ")"});
        // A connection of our own: the shared one would end the process when the bus goes.
        connection_.reset(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw));
        error.reset(raw);
        if (!connection_) return std::unexpected(TrayError{"the session bus refused the connection (" + message_of(error) + ")"});
        if (auto registered = register_objects(); !registered) return registered;
        if (auto named = request_name(); !named) return named;
        if (auto registered = register_with_watcher(); !registered) return registered;
        // Subscribed last, once the first registration has succeeded. From then on a missing
        // watcher no longer counts as an error: the tray waits for the next one.
        watch_for_new_watcher();
        return {};
    }

    // A panel that restarts brings a new watcher, which knows nothing of the icon.
    void watch_for_new_watcher() {
        // The watcher's name is passed as the first-argument filter, so the callback runs only for
        // changes of that one name and not for every client that joins or leaves the bus.
        watcher_subscription_ = g_dbus_connection_signal_subscribe(
            connection_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", watcher_name, G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierTray::on_name_owner_changed,
            this, nullptr);
    }

    static void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* parameters, gpointer data) {
        const gchar* new_owner = nullptr;
        // The arguments are the name, its old owner and its new owner. The `&s` format lends a
        // pointer into `parameters`, so `new_owner` must not be freed or kept after the callback.
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
        // An empty new owner means the watcher has gone. There is nobody to register with until a
        // later signal names an owner.
        if (new_owner == nullptr || *new_owner == '\0') return;
        auto* self = static_cast<StatusNotifierTray*>(data);
        // This runs inside the main loop, so the call is asynchronous; a synchronous one would
        // hold up clicks and menu requests until the answer or the timeout. No callback is given,
        // so a failure is not reported.
        g_dbus_connection_call(self->connection_.get(), watcher_name, watcher_path, watcher_interface,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, nullptr, nullptr);
    }

    std::expected<void, TrayError> register_objects() {
        GError* raw = nullptr;
        // `raw` is shared by the three GLib calls of this method. Each call needs it to be null on
        // entry, which holds because an error leads to a return before the next call.
        node_.reset(g_dbus_node_info_new_for_xml(introspection_xml, &raw));
        ErrorPtr error(raw);
        if (!node_) return std::unexpected(TrayError{"bad interface description (" + message_of(error) + ")"});
        static const GDBusInterfaceVTable item_vtable{&StatusNotifierTray::on_item_call, &StatusNotifierTray::on_item_property,
                                                      nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable{&StatusNotifierTray::on_menu_call, &StatusNotifierTray::on_menu_property,
                                                      nullptr, {}};
        // GDBus gives 0 as the registration id on failure. `disconnect` relies on the same value
        // to tell which of the two objects were exported.
        item_registration_ = g_dbus_connection_register_object(connection_.get(), item_path, node_->interfaces[0],
                                                               &item_vtable, this, nullptr, &raw);
        error.reset(raw);
        if (item_registration_ == 0) return std::unexpected(TrayError{"the item was not exported (" + message_of(error) + ")"});
        menu_registration_ = g_dbus_connection_register_object(connection_.get(), menu_path, node_->interfaces[1],
                                                               &menu_vtable, this, nullptr, &raw);
        error.reset(raw);
        if (menu_registration_ == 0) return std::unexpected(TrayError{"the menu was not exported (" + message_of(error) + ")"});
        return {};
    }

    // Claims the bus name under which the watcher will find the item. The reply type `(u)` is
    // passed to the call, so a reply of another shape arrives as an error and the unpacking below
    // can count on an integer.
    std::expected<void, TrayError> request_name() {
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", bus_name_.c_str(), request_name_do_not_queue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &raw));
        ErrorPtr error(raw);
        if (!reply) return std::unexpected(TrayError{"the item's bus name was refused (" + message_of(error) + ")"});
        guint32 answer = 0;
        g_variant_get(reply.get(), "(u)", &answer);
        // The bus reports a taken name as a normal reply with another code, not as an error, so
        // the code has to be checked as well. Without queueing, the name wouldn't pass to this
        // connection later on.
        if (answer != request_name_primary_owner) return std::unexpected(TrayError{"the item's bus name is taken"});
        return {};
    }

    std::expected<void, TrayError> register_with_watcher() {
        GError* raw = nullptr;
        // With auto-start off, the bus won't launch a service to own the watcher's name. A session
        // without a notification area therefore fails here, and with it `start`, so the caller
        // learns that no icon will appear.
        VariantPtr reply(g_dbus_connection_call_sync(
            connection_.get(), watcher_name, watcher_path, watcher_interface, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms,
            nullptr, &raw));
        ErrorPtr error(raw);
        if (!reply) return std::unexpected(TrayError{"no notification area on the bus (" + message_of(error) + ")"});
        return {};
    }

    // Undoes as much of `connect` as was done: an id of 0 marks a step that never happened, and
    // without a connection there is nothing to undo. The ids belong to this connection, so they
    // are given back before it is closed and released.
    void disconnect() {
        if (!connection_) return;
        if (watcher_subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), watcher_subscription_);
        watcher_subscription_ = 0;
        if (item_registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), item_registration_);
        if (menu_registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), menu_registration_);
        item_registration_ = menu_registration_ = 0;
        // Closing gives the bus name back at once.
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        connection_.reset();
    }

    void emit_item_signal(const char* name) {
        // Read without the lock, on the caller's thread. The pointer is set before `start` returns
        // and cleared only while the destructor waits for the thread, so it doesn't change while
        // callers may use the tray. It is null if the tray was never connected.
        if (connection_) {
            g_dbus_connection_emit_signal(connection_.get(), nullptr, item_path, item_interface, name, nullptr, nullptr);
        }
    }

    void emit_layout_updated() {
        if (!connection_) return;
        // The revision is copied out so that the lock isn't held while emitting. If another label
        // change comes in between, the signal carries the later number, which matches what
        // `GetLayout` then answers.
        guint32 revision = 0;
        {
            std::lock_guard lock(mutex_);
            revision = menu_revision_;
        }
        // The second number is the parent whose layout changed. It is 0, the root, so a label
        // change makes the desktop fetch the whole menu again.
        g_dbus_connection_emit_signal(connection_.get(), nullptr, menu_path, menu_interface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision, 0), nullptr);
    }

    // Handlers only hand the event on; a failure there must not cross into the bus library.
    template <typename Call>
    static void deliver(Call&& call) {
        try {
            call();
        } catch (...) {
            log::warn(log_target, "a tray event was not handled ({})", threads::current_exception_text());
        }
    }

    // Turns a call on the item into a click event. D-Bus tells of the finished click only, so the
    // event is always a release: `Activate(10, 20)` becomes a left click at x 10, y 20. `spec_` is
    // const, so it is read without the lock.
    void deliver_icon(TrayIconEvent::Button button, GVariant* parameters) {
        gint32 x = 0;
        gint32 y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        if (!spec_.handlers.icon) return;
        TrayIconEvent event{TrayIconEvent::Kind::Click, button, TrayIconEvent::ButtonState::Released, spec_.id, x, y};
        deliver([&] { spec_.handlers.icon(std::move(event)); });
    }

    // Whether the menu entry exists; a click on an item goes to the menu handler.
    bool deliver_menu(gint32 id, std::string_view event_id) {
        // The root is a valid target but has no item behind it, so its events are accepted and
        // dropped.
        if (id == 0) return true;
        // The id is copied under the lock and the handler called after it is released. A handler
        // may therefore call `set_label` on this tray; with `mutex_` still held, that would
        // deadlock. For a separator `chosen` stays empty: the entry exists, but nothing is
        // delivered.
        std::optional<std::string> chosen;
        {
            std::lock_guard lock(mutex_);
            const auto index = item_index(id, items_.size());
            if (!index) return false;
            if (!items_[*index].separator) chosen = items_[*index].id;
        }
        if (chosen && event_id == "clicked" && spec_.handlers.menu) {
            deliver([&] { spec_.handlers.menu(*chosen); });
        }
        return true;
    }

    // Runs on the tray thread, and so do the handlers it calls. The reply goes out after the
    // handler returns, so a slow handler delays the caller and all other tray requests.
    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        const std::string_view name(method);
        if (name == "Activate") self->deliver_icon(TrayIconEvent::Button::Left, parameters);
        if (name == "SecondaryActivate") self->deliver_icon(TrayIconEvent::Button::Middle, parameters);
        if (name == "ContextMenu") self->deliver_icon(TrayIconEvent::Button::Right, parameters);
        // A method that matches none of the names above, such as `Scroll`, is answered with an
        // empty reply too and has no other effect.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                      GError** error, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        const std::string_view name(property);
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(self->spec_.id.c_str());
        if (name == "Title") return g_variant_new_string(self->spec_.title.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") {
            // Calls come in on the tray thread while `set_icon` may be swapping the pointer on
            // another. The pixels are copied into the variant before the lock is released.
            std::lock_guard lock(self->mutex_);
            return pixmaps_of(self->icon_.get());
        }
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps_of(nullptr);
        if (name == "ToolTip") {
            std::lock_guard lock(self->mutex_);
            // The four parts are an icon name, icon pixmaps, a title and the text. The title is
            // fixed by the spec; only the text follows `set_tooltip`.
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of(nullptr), self->spec_.title.c_str(),
                                 self->tooltip_.c_str());
        }
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(menu_path);
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName" || name == "IconThemePath") {
            return g_variant_new_string("");
        }
        // GDBus expects a null result to come with an error set, so the two lines belong together.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // Collects the properties of one entry that pass the filter; callers hold `mutex_`. The root
    // has only `children-display`, a separator has a `type` in place of a `label`, and an unknown
    // id gives an empty dictionary, which `get_property` turns into an error.
    GVariant* entry_properties(gint32 id, const gchar* const* names) const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            if (wanted(names, "children-display")) {
                g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
            }
        } else if (const auto index = item_index(id, items_.size())) {
            const TrayMenuItem& item = items_[*index];
            if (item.separator) {
                if (wanted(names, "type")) g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
            } else if (wanted(names, "label")) {
                g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(item.label.c_str()));
            }
            if (wanted(names, "enabled")) g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            if (wanted(names, "visible")) g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&builder);
    }

    // Callers hold `mutex_`.
    [[nodiscard]] bool is_entry(gint32 id) const { return id == 0 || item_index(id, items_.size()).has_value(); }

    // Builds the node `(id, properties, children)`. The menu is flat, so only the root can have
    // children, and any depth but 0 lists them, including the -1 that stands for no limit. With
    // three items, `layout_of(0, -1, names)` holds the entries 1, 2 and 3, while a depth of 0
    // gives the root alone.
    GVariant* layout_of(gint32 id, gint32 depth, const gchar* const* names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (std::size_t i = 0; i < items_.size(); ++i) {
                // Menu ids are positions counted from 1, since 0 is the root. `item_index` must
                // map them back the same way, or a click would reach the wrong item.
                const auto child = static_cast<gint32>(i + 1);
                g_variant_builder_add(&children, "v", layout_of(child, 0, names));
            }
        }
        return g_variant_new("(i@a{sv}@av)", id, entry_properties(id, names), g_variant_builder_end(&children));
    }

    static void unknown_entry(GDBusMethodInvocation* invocation, gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry %d", id);
    }

    // Each branch must answer the invocation exactly once, since GDBus hands it over for that and
    // the caller waits for a reply. `AboutToShow` says that no update is needed for any id,
    // because label changes are announced when they happen.
    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        const std::string_view name(method);
        if (name == "GetLayout") return self->get_layout(parameters, invocation);
        if (name == "GetGroupProperties") return self->get_group_properties(parameters, invocation);
        if (name == "GetProperty") return self->get_property(parameters, invocation);
        if (name == "Event") return self->event(parameters, invocation);
        if (name == "EventGroup") return self->event_group(parameters, invocation);
        if (name == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        if (name == "AboutToShowGroup") return self->about_to_show_group(parameters, invocation);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
    }

    void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        gint32 parent = 0;
        gint32 depth = 0;
        const gchar** names = nullptr;
        // The `^a&s` format allocates only the array; the strings still belong to `parameters`. So
        // `g_free` on the array is right, on the error path too, and `g_strfreev` would free
        // memory that isn't ours.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
        std::lock_guard lock(mutex_);
        if (!is_entry(parent)) {
            g_free(names);
            return unknown_entry(invocation, parent);
        }
        GVariant* layout = layout_of(parent, depth, names);
        g_free(names);
        // Layout and revision are read under the same lock, so the number sent belongs to the
        // labels sent with it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", menu_revision_, layout));
    }

    void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        GVariantIter* ids = nullptr;
        const gchar** names = nullptr;
        g_variant_get(parameters, "(ai^a&s)", &ids, &names);
        std::lock_guard lock(mutex_);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            // Unknown ids are left out without an error: asked for 1 and 9 in a menu of two items,
            // the reply holds entry 1 only.
            if (is_entry(id)) g_variant_builder_add(&builder, "(i@a{sv})", id, entry_properties(id, names));
        }
        g_variant_iter_free(ids);
        g_free(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
    }

    void get_property(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        // A filter of one name, ended by null as `wanted` expects, lets this method reuse
        // `entry_properties` and look the single value up in its result.
        const gchar* names[] = {name, nullptr};
        std::unique_lock lock(mutex_);
        // `entry_properties` returns a floating variant. `ref_sink` turns that into a real
        // reference, which the smart pointer may then release. The variant has its own copies of
        // the strings, so the lock can go right after.
        VariantPtr properties(g_variant_ref_sink(entry_properties(id, names)));
        lock.unlock();
        GVariant* value = g_variant_lookup_value(properties.get(), name, nullptr);
        // Covers an unknown entry as well as a property the entry doesn't have, such as the label
        // of a separator.
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s of menu entry %d", name, id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The lookup returned a reference of our own, and the reply took another one for itself,
        // so this one has to be released.
        g_variant_unref(value);
    }

    void event(GVariant* parameters, GDBusMethodInvocation* invocation) {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        if (!deliver_menu(id, event_id)) return unknown_entry(invocation, id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Handles the events in the order given and goes on after an unknown id, collecting such ids
    // for the reply. `mutex_` must not be held around the loop, because `deliver_menu` locks it
    // for each event and it isn't recursive.
    void event_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event_id = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
            if (!deliver_menu(id, event_id)) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }

    void about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) const {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai)", &ids);
        std::lock_guard lock(mutex_);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            if (!is_entry(id)) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(ids);
        // The first array, the entries that need an update, is always empty, in line with the
        // answer to `AboutToShow`; the second lists the ids that don't exist.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_builder_end(&errors)));
    }

    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                      GError** error, gpointer) {
        const std::string_view name(property);
        if (name == "Version") return g_variant_new_uint32(menu_protocol_version);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // Const, so both threads read it without the lock. What can change later, the items and the
    // icon, is copied into members of its own.
    const TraySpec spec_;
    mutable std::mutex mutex_;  // guards the members below it up to the main context
    std::vector<TrayMenuItem> items_;
    std::shared_ptr<const tray::Icon> icon_;
    std::string tooltip_;
    // Changed only together with `items_` and under the same lock, so that a desktop can tell an
    // outdated layout by its number.
    guint32 menu_revision_ = 1;

    std::unique_ptr<GMainContext, ContextUnref> context_;
    std::unique_ptr<GMainLoop, LoopUnref> loop_;
    std::unique_ptr<GDBusNodeInfo, NodeUnref> node_;
    ConnectionPtr connection_;  // set and cleared on the tray thread only, before and after its loop
    guint item_registration_ = 0;
    guint menu_registration_ = 0;
    guint watcher_subscription_ = 0;
    const std::string bus_name_;
    std::thread thread_;
};

}  // namespace

// On failure the tray is destroyed on return, which is quick because `start` has already joined
// the thread. On success the caller owns the tray, and the icon stays until that pointer is
// released.
std::expected<std::unique_ptr<Tray>, TrayError> start_tray(TraySpec spec) {
    auto tray = std::make_unique<StatusNotifierTray>(std::move(spec));
    if (auto started = tray->start(); !started) return std::unexpected(started.error());
    return tray;
}

}  // namespace vellumary::platform
