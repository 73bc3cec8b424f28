// Two real processes: the holder program runs the listener, the real program hands over.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "core/base/paths.h"
#include "src/services/instance/hand_over.h"
#include "src/services/instance/instance.h"
#include "support/process.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class HandOverTest : public ::testing::Test {
protected:
    HandOverTest() { ::mkdir(runtime.c_str(), 0700); }

    // A running copy of the data folder, which it may spell in its own way.
    std::unique_ptr<test::ChildProcess> start_holder(std::vector<std::string> flags = {},
                                                     const fs::path& data_folder = folder()) {
        fs::remove(events_file.string() + ".ready");
        std::vector<std::string> argv = {holder_program.string(), data_folder.string(), events_file.string()};
        argv.insert(argv.end(), flags.begin(), flags.end());
        auto holder = std::make_unique<test::ChildProcess>(argv);
        const bool ready = wait_until([&] { return fs::exists(events_file.string() + ".ready"); });
        EXPECT_TRUE(ready) << "the holder did not start";
        return holder;
    }

    [[nodiscard]] static fs::path folder() { return *paths::data_folder(); }

    [[nodiscard]] std::vector<std::string> events() const {
        std::vector<std::string> lines;
        if (!fs::exists(events_file)) return lines;
        std::istringstream in(test::read_file(events_file));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Polls a condition of another process for up to 10 s.
    static bool wait_until(const std::function<bool()>& condition) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    }

    bool wait_for_events(size_t count) {
        return wait_until([&] { return events().size() >= count; });
    }

    test::TempDir home;
    fs::path holder_program = VELLUMARY_INSTANCE_HOLDER;
    fs::path runtime = home / "run";
    fs::path events_file = home / "events.txt";
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
    test::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.string()};
};

TEST_F(HandOverTest, ActionsShowAndQuitReachTheRunningCopy) {
    auto holder = start_holder();
    struct Step {
        std::vector<std::string> arguments;
        std::string event;  // empty: the running copy is left alone
    };
    const Step steps[] = {
        {{"--action", "translate"}, "RunAction translate"},
        {{"--action=improve"}, "RunAction improve"},
        {{"--minimized"}, ""},
        {{"--action", "replace", "--hidden"}, "RunAction replace"},
        {{}, "ShowWindow"},
        {{"--exit-after-first-frame"}, ""},
    };
    std::vector<std::string> expected;
    for (const auto& step : steps) {
        std::vector<std::string> argv = {VELLUMARY_PROGRAM};
        argv.insert(argv.end(), step.arguments.begin(), step.arguments.end());
        const auto run = test::run_process(argv);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        if (!step.event.empty()) expected.push_back(step.event);
        ASSERT_TRUE(wait_for_events(expected.size()));
        EXPECT_EQ(events(), expected);
        EXPECT_FALSE(fs::exists(folder() / "instance.action"));
    }

    const auto program = test::private_program_link(VELLUMARY_PROGRAM, home.path()).string();
    const auto quit = test::run_process({program, "--quit", "--action=translate"});
    EXPECT_EQ(quit.exit_code, 0) << quit.err;
    EXPECT_EQ(quit.err, "");
    EXPECT_EQ(holder->wait(), 0);
    expected.push_back("Quit");
    EXPECT_EQ(events(), expected);  // the action given with --quit is not delivered

    const auto again = test::run_process({program, "--quit"});
    EXPECT_EQ(again.exit_code, 4);
    EXPECT_EQ(again.err, "");
}

// XDG_CONFIG_HOME may spell the running copy's folder as "a/./b", "a/x/../b" or through a link,
// and a second start's in the plain way: one folder, one lock, and one wake channel.
TEST_F(HandOverTest, EverySpellingOfTheDataFolderReachesTheRunningCopy) {
    fs::create_directories(home / "other");
    fs::create_directory_symlink(home.path(), home / "link");
    const auto program = test::private_program_link(VELLUMARY_PROGRAM, home.path()).string();
    for (const fs::path& spelled : {home / "." / "Vellumary", home / "other" / ".." / "Vellumary", home / "link" / "Vellumary"}) {
        SCOPED_TRACE(spelled.string());
        fs::remove(events_file);
        auto holder = start_holder({}, spelled);
        const auto action = test::run_process({VELLUMARY_PROGRAM, "--action=improve"});
        EXPECT_EQ(action.exit_code, 0) << action.err;
        EXPECT_TRUE(wait_for_events(1));
        EXPECT_EQ(events(), std::vector<std::string>{"RunAction improve"});
        const auto quit = test::run_process({program, "--quit"});
        EXPECT_EQ(quit.exit_code, 0) << quit.err;
        EXPECT_EQ(holder->wait(), 0);
    }
}

// A full data folder cannot take the word of an action or of quit: the second start says so at
// once instead of trying again for seconds, and "--quit" does not claim a wait it never made.
TEST_F(HandOverTest, OnAFullDataFolderActionsAndQuitSayAtOnceThatTheWordCannotBeWritten) {
    test::SmallTmpfs disk(folder());
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    auto holder = start_holder();
    ASSERT_TRUE(disk.fill());
    const std::string full = std::strerror(ENOSPC);

    const auto action = test::run_process({VELLUMARY_PROGRAM, "--action=translate"});
    EXPECT_EQ(action.exit_code, 1);
    EXPECT_EQ(action.err, "Vellumary: the running copy did not receive --action translate (" + full + ")\n");
    const auto program = test::private_program_link(VELLUMARY_PROGRAM, home.path());
    const auto quit = test::run_process({program.string(), "--quit"});
    EXPECT_EQ(quit.exit_code, 3);
    EXPECT_EQ(quit.err, "Vellumary: the running copy could not be asked to quit (" + full + ")\n");

    // With pauses between tries that a retry would have to sit out.
    const auto began = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    EXPECT_EQ(instance::hand_over(folder(), HotkeyAction::Improve, {10, std::chrono::seconds(20)}), 1);
    (void)testing::internal::GetCapturedStderr();
    const QuitTimes slow{milliseconds(10'000), milliseconds(20'000), milliseconds(10), 10};
    const QuitResult asked = instance::quit_running_copy(folder(), slow, program);
    EXPECT_EQ(asked.outcome, QuitOutcome::StillRunning);
    EXPECT_EQ(asked.not_asked, full);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << "a word that cannot be written was sent again";
    EXPECT_TRUE(events().empty());

    disk.free_space();
    const auto freed = test::run_process({program.string(), "--quit"});
    EXPECT_EQ(freed.exit_code, 0) << freed.err;
    EXPECT_EQ(holder->wait(), 0);
}

TEST_F(HandOverTest, QuitWithNothingEverStartedEndsWithFour) {
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--quit"});
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_FALSE(fs::exists(folder()));  // nothing is created for it
}

TEST_F(HandOverTest, ACopyKilledHardNeverBlocksTheNextStart) {
    auto crashed = start_holder();
    ::kill(crashed->pid(), SIGKILL);
    EXPECT_EQ(crashed->wait(), -1);
    EXPECT_EQ(instance::probe_lock(folder()), LockProbe::Free);

    auto holder = start_holder();
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--action=improve"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(wait_for_events(1));
    EXPECT_EQ(events(), std::vector<std::string>{"RunAction improve"});
}

TEST_F(HandOverTest, QuitWaitsForTheLockAndForOtherProcessesOfTheSameProgram) {
    const QuitTimes quick{milliseconds(400), milliseconds(10), milliseconds(10), 10};
    // A copy of the holder of this test's own, so holders of tests running beside it do not count.
    holder_program = home / "holder";
    fs::copy_file(VELLUMARY_INSTANCE_HOLDER, holder_program);
    const fs::path program = holder_program;

    auto stubborn = start_holder({"--ignore-quit"});
    EXPECT_EQ(instance::quit_running_copy(folder(), quick, program).outcome, QuitOutcome::StillRunning);
    stubborn.reset();

    auto holder = start_holder();
    auto other = start_holder({"--no-lock"});
    EXPECT_EQ(instance::quit_running_copy(folder(), quick, program).outcome, QuitOutcome::StillRunning);
    EXPECT_EQ(holder->wait(), 0);  // the running copy quit; the other process held the result up
    other.reset();

    // A sanitized holder takes a while to end; the outcome does not depend on the limit.
    holder = start_holder();
    const QuitTimes patient{milliseconds(10'000), milliseconds(10), milliseconds(10), 10};
    EXPECT_EQ(instance::quit_running_copy(folder(), patient, program).outcome, QuitOutcome::Quit);
    EXPECT_EQ(holder->wait(), 0);
}


// The administrator can read every process's program; another account's copy of the same file
// still does not hold up this user's "--quit".
TEST_F(HandOverTest, QuitDoesNotWaitForAnotherUsersCopyOfTheSameProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root to start";
    test::TempDir open_folder;
    fs::permissions(open_folder.path(), fs::perms::all);
    holder_program = open_folder / "holder";
    fs::copy_file(VELLUMARY_INSTANCE_HOLDER, holder_program);
    fs::permissions(holder_program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const fs::path others_events = open_folder / "others.txt";
    constexpr std::string_view nobody = "65534";
    test::ChildProcess others_copy({"setpriv", "--reuid=" + std::string(nobody), "--regid=" + std::string(nobody),
                                    "--clear-groups", holder_program.string(), open_folder.path().string(),
                                    others_events.string(), "--no-lock"});
    ASSERT_TRUE(others_copy.started());
    ASSERT_TRUE(wait_until([&] { return fs::exists(others_events.string() + ".ready"); }));

    auto holder = start_holder();
    const QuitTimes patient{milliseconds(10'000), milliseconds(10), milliseconds(10), 10};
    EXPECT_EQ(instance::quit_running_copy(folder(), patient, holder_program).outcome, QuitOutcome::Quit);
    EXPECT_EQ(holder->wait(), 0);
}

}  // namespace
}  // namespace vellumary
