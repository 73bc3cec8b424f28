// The whole program as a user meets it: a prepared data folder and a stored key, the window and
// the tray on the private desktop, a sentence typed and translated by a loopback provider that
// streams on the test's signal, the copy shortcut, and the tray menu's Quit; and no core file,
// which would hold the key in clear.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/gdbus.h"
#include "support/process.h"
#include "support/program_rig.h"
#include "support/status_notifier_watcher.h"
#include "x_wait.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view stored_key = "sk-product-test";

// The "soft hard" pair of a line of /proc/PID/limits, such as "Max core file size".
std::string limit_line(int pid, std::string_view name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(name)) continue;
        std::istringstream fields(line.substr(name.size()));
        std::string soft;
        std::string hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return {};
}

class Product : public test::ProgramRun {
protected:
    void SetUp() override {
        test::ProgramRun::SetUp();
        ASSERT_TRUE(test::write_prepared_settings(folder(), server.url("")));
        ASSERT_TRUE(store_key(stored_key));
    }
};

TEST_F(Product, TypedTextIsTranslatedStreamedCopiedKeptInTheHistoryAndTheTrayQuits) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    test::ChildProcess program({VELLUMARY_PROGRAM});
    ASSERT_TRUE(program.started());

    const auto window = wait_for_window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(watcher->wait_for_items(1, 20s));
    EXPECT_TRUE(test::eventually(test::f9_grab_refused, 30s));

    // The source editor takes the typing once clicked; there is no window manager to give the
    // window the keyboard on a click, so the test does.
    ASSERT_NO_FATAL_FAILURE(translate_typed(*window, "Good morning, world"));
    const auto received = provider.received(0);
    EXPECT_EQ(received.authorization, "Bearer " + std::string(stored_key));
    EXPECT_NE(received.body.find("Good morning, world"), std::string::npos) << received.body;
    EXPECT_NE(received.body.find("\"test-model\""), std::string::npos) << received.body;
    stream_answer(*window, 0);

    // The copy shortcut hands over exactly the streamed text.
    const std::string id = std::to_string(*window);
    std::string copied;
    ASSERT_TRUE(test::eventually(
        [&] {
            (void)test::run_process({"xdotool", "key", "--window", id, "ctrl+shift+c"});
            copied = test::run_process({"xclip", "-o", "-selection", "clipboard"}).out;
            return copied == test::streamed_answer;
        },
        10s))
        << copied;

    // The tray menu's Quit (item 4) ends the program normally.
    const std::string name = watcher->items().front();
    ASSERT_EQ(test::gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"4", "clicked", "<int32 0>", "0"})
                  .exit_code,
              0);
    EXPECT_EQ(program.wait(), 0);

    const std::string history = test::read_file(folder() / "history.v2.json");
    EXPECT_NE(history.find(test::streamed_answer), std::string::npos) << history;
    const std::string log = test::read_file(folder() / "logs-v2" / "Vellumary.log");
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
}

// Neither a core file nor a dump by another process may show the key: the program sets both its
// core size limits to 0 (the sanitizers' own lowering of the soft one is switched off here).
TEST_F(Product, TheRunningProgramAllowsNoCoreFile) {
    rlimit kept{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &kept), 0);
    ASSERT_GT(kept.rlim_max, 0U) << "this account may not allow core files itself";
    rlimit open_limit = kept;
    open_limit.rlim_cur = kept.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &open_limit), 0);
    test::ScopedEnv sanitizers{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:disable_coredump=0"};
    test::ChildProcess program({VELLUMARY_PROGRAM});
    (void)setrlimit(RLIMIT_CORE, &kept);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for_window());
    EXPECT_EQ(limit_line(program.pid(), "Max core file size"), "0 0");
    program.stop(10s);
}

}  // namespace
}  // namespace vellumary
