// The private desktop of tests/with-desktop: an X display, a session bus and an unlocked keyring.
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace vellumary {
namespace {

// Checks the surroundings that desktop tests need, apart from the program itself: the display
// named by DISPLAY opens, the session bus answers and knows an owner of the secrets name, and a
// secret survives a round trip through secret-tool. The three tests share no state and can run in
// any order.
TEST(DesktopHarness, OpensTheDisplay) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "DISPLAY=" << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    EXPECT_GT(DisplayWidth(display, DefaultScreen(display)), 0);
    XCloseDisplay(display);
}

TEST(DesktopHarness, TalksToTheSessionBus) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    // NameHasOwner asks the bus itself and does not start a service, so a true answer means the
    // keyring daemon is already running. The call takes over the floating argument variant; the
    // reply belongs to the caller and is released below.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    gboolean has_owner = false;
    g_variant_get(reply, "(b)", &has_owner);
    EXPECT_TRUE(has_owner) << "the keyring daemon should own the secrets name";
    g_variant_unref(reply);
    g_object_unref(bus);
}

TEST(DesktopHarness, StoresAndReadsASecret) {
    // The secret goes in through standard input, not as an argument. Lookup and clear find the
    // item by the same two attribute pairs.
    const auto stored = test::run_process(
        {"secret-tool", "store", "--label=HarnessProbe.Vellumary", "service", "VellumaryHarness", "user", "probe"},
        "harness-secret");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    const auto looked_up = test::run_process({"secret-tool", "lookup", "service", "VellumaryHarness", "user", "probe"});
    ASSERT_EQ(looked_up.exit_code, 0) << looked_up.err;
    EXPECT_EQ(looked_up.out, "harness-secret");
    EXPECT_EQ(test::run_process({"secret-tool", "clear", "service", "VellumaryHarness", "user", "probe"}).exit_code, 0);
}

}  // namespace
}  // namespace vellumary
