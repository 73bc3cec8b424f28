/*
 * Tests how a second start finds the running copy and passes it a request, with both sides played
 * inside one process. For an action or a quit, send() puts a word into instance.action in the data
 * folder and then wakes the listener over a local socket; a show is a wake alone. The listener
 * takes the word, turns it into an event and puts that into a queue, from which the tests collect
 * it. The lock and the outcomes for a second copy are tested without a listener, and the names,
 * words, exit codes and choice of processes as plain functions.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "src/services/instance/hand_over.h"
#include "src/services/instance/instance.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

// A data folder and a private wake folder of the test's own; events collected as they arrive.
class InstanceTest : public ::testing::Test {
protected:
    InstanceTest() {
        fs::create_directories(folder);
        ::mkdir(runtime.c_str(), 0700);
    }

    // The callback merely signals; the events stay in the queue until collect() drains it. It
    // holds a pointer to the fixture, so a queue from here must not be used by a thread that may
    // outlive the test. The test with the stuck listener builds its own for that reason.
    std::shared_ptr<EventQueue> queue() {
        return std::make_shared<EventQueue>([this](const AppEvent&) { arrived_.notify_all(); });
    }

    // Waits (bounded) until the queue holds `count` events and gives them.
    std::vector<AppEvent> collect(EventQueue& events, size_t count) {
        std::vector<AppEvent> got;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Gives up after 5 s and returns what has come so far, so callers check the size before
        // they index. One drain may also bring more than was asked for, and the surplus is
        // returned too.
        while (got.size() < count && std::chrono::steady_clock::now() < limit) {
            {
                std::unique_lock guard(mutex_);
                // The signal is sent without holding the mutex, so it can fall between a drain and
                // this wait. The limit of 10 ms turns such a miss into a short delay, because the
                // queue is drained after each wait, signalled or not.
                arrived_.wait_for(guard, std::chrono::milliseconds(10));
            }
            for (auto& event : events.drain()) got.push_back(std::move(event));
        }
        return got;
    }

    test::TempDir home;
    fs::path folder = home / "Vellumary";
    fs::path runtime = home / "run";
    test::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.string()};
    test::CapturedLog log{log::Level::Warn};

private:
    // Protects no data; it is here because waiting on the condition variable requires a lock.
    std::mutex mutex_;
    std::condition_variable arrived_;
};

TEST(InstanceNames, EventNameIsThePrefixAndSixteenHexDigitsOfTheExactBytes) {
    // With no input, 64-bit FNV-1a returns its starting value unchanged; the next line adds one
    // round for a single byte.
    EXPECT_EQ(instance::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(instance::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    const std::string name = instance::event_name("/home/u/.config/Vellumary");
    // Sixteen digits of four bits each hold the full 64-bit hash.
    ASSERT_EQ(name.size(), instance::event_prefix.size() + 16);
    EXPECT_TRUE(name.starts_with("Local\\Orbenfeld.Vellumary.Show."));
    EXPECT_EQ(name.substr(instance::event_prefix.size()).find_first_not_of("0123456789abcdef"), std::string::npos);
    // The two paths differ only in the case of one letter. They name different folders here, so
    // they must not share a name.
    EXPECT_NE(name, instance::event_name("/home/u/.config/vellumary"));
    // Leading zeros are kept: a hash below 2^60 still has 16 digits.
    EXPECT_EQ(fmt::format("{:016x}", uint64_t{0xabc}), "0000000000000abc");
}

TEST(InstanceNames, WordsAreTrimmedAndComparedExactly) {
    struct Case {
        std::optional<std::string_view> word;
        AppEvent expected;
    };
    // Blanks and line ends around a word are dropped, so " quit\r\n" still quits. After that the
    // whole text must match: "Quit" and "translate and more" are not known words. These, an empty
    // word and a missing one fall back to showing the window, so an unclear request neither runs
    // an action nor ends the copy.
    const Case cases[] = {
        {"translate", AppEvent::RunAction{HotkeyAction::Translate}},
        {"improve", AppEvent::RunAction{HotkeyAction::Improve}},
        {"replace", AppEvent::RunAction{HotkeyAction::TranslateAndReplace}},
        {" quit\r\n", AppEvent::Quit{}},
        {"Quit", AppEvent::ShowWindow{}},
        {"translate and more", AppEvent::ShowWindow{}},
        {"", AppEvent::ShowWindow{}},
        {std::nullopt, AppEvent::ShowWindow{}},
    };
    for (const auto& c : cases) EXPECT_EQ(instance::event_for_word(c.word), c.expected) << c.word.value_or("(none)");
}

TEST_F(InstanceTest, ListenerTurnsEachHandOverIntoItsEvent) {
    auto events = queue();
    auto listener = instance::start_listener(folder, events);
    ASSERT_TRUE(listener) << listener.error();

    const InstanceMessage messages[] = {InstanceMessage::run(HotkeyAction::TranslateAndReplace),
                                        InstanceMessage::show(), InstanceMessage::quit()};
    const AppEvent expected[] = {AppEvent::RunAction{HotkeyAction::TranslateAndReplace}, AppEvent::ShowWindow{},
                                 AppEvent::Quit{}};
    // One message at a time, each waited for before the next is sent: there is a single action
    // file, so a second word could replace the first before the listener had read it.
    for (size_t i = 0; i < std::size(messages); ++i) {
        ASSERT_TRUE(instance::send(folder, messages[i]));
        const auto got = collect(*events, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], expected[i]);
        EXPECT_FALSE(fs::exists(folder / "instance.action"));
    }
    listener->stop();
}

TEST_F(InstanceTest, ShowWritesNoFileAndAFailedWakeRemovesTheWord) {
    // Nobody listens: the word is written, the wake fails and the file is gone again.
    const auto sent = instance::send(folder, InstanceMessage::run(HotkeyAction::Improve));
    EXPECT_FALSE(sent);
    // A word left lying here could be taken by a later wake that was meant as something else.
    EXPECT_FALSE(fs::exists(folder / "instance.action"));
    EXPECT_FALSE(instance::send(folder, InstanceMessage::show()));
    EXPECT_FALSE(fs::exists(folder / "instance.action"));
}

TEST_F(InstanceTest, JunkInTheActionFileShowsTheWindowWithALogLineAndListeningGoesOn) {
    auto events = queue();
    auto listener = instance::start_listener(folder, events);
    ASSERT_TRUE(listener) << listener.error();
    // Asking with false is enough here because the running listener already has its wake folder.
    // The test with the stale socket asks with true, before there is any listener.
    const auto channel = instance::channel_path(folder, false);
    ASSERT_TRUE(channel);
    // Bytes that are not text, a very long run of letters, a known word in the wrong case, and a
    // known word twice on two lines. The last shows that the whole content counts, not just its
    // first line.
    const std::string junk[] = {"\xff\xfe\x01", std::string(100'000, 'q'), "Quit", "translate\ntranslate"};
    for (const auto& content : junk) {
        test::write_file(folder / "instance.action", content);
        // A show writes no word of its own, so this wake makes the listener take the junk planted
        // just above.
        ASSERT_TRUE(instance::send(folder, InstanceMessage::show()));
        const auto got = collect(*events, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], AppEvent::ShowWindow{});
        EXPECT_FALSE(fs::exists(folder / "instance.action"));
    }
    const auto lines = log.messages();
    // One line for each of the four pieces of junk; other warnings are left out of the count.
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("instance.action held"); }),
              4);
    // Still listening after the junk.
    ASSERT_TRUE(instance::send(folder, InstanceMessage::run(HotkeyAction::Translate)));
    const auto got = collect(*events, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], AppEvent::RunAction{HotkeyAction::Translate});
}

TEST_F(InstanceTest, AStaleWordAndAStaleSocketFromACrashedCopyAreCleared) {
    // If starting the listener left this word in place, the show sent further down would arrive as
    // a quit.
    test::write_file(folder / "instance.action", "quit");
    // A socket file left by a copy that ended without removing it.
    const auto channel = instance::channel_path(folder, true);
    ASSERT_TRUE(channel);
    {
        const int stale = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, channel->c_str());
        // Binding creates the socket file and closing the descriptor does not remove it, which is
        // just what a crashed copy leaves. Another bind to the same path fails for as long as the
        // file is there.
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    EXPECT_FALSE(instance::send(folder, InstanceMessage::show()));  // nobody listens on it

    auto events = queue();
    auto listener = instance::start_listener(folder, events);
    ASSERT_TRUE(listener) << listener.error();
    // Looked at before anything is sent, so it is the start itself that clears the word and not
    // the first wake.
    EXPECT_FALSE(fs::exists(folder / "instance.action"));
    ASSERT_TRUE(instance::send(folder, InstanceMessage::show()));
    const auto got = collect(*events, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], AppEvent::ShowWindow{});
}

TEST_F(InstanceTest, AWakeFolderOpenToOthersIsRefused) {
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    // Asked with true, the call also creates the folder "vellumary" below the runtime folder,
    // which the next step needs in order to change its mode.
    ASSERT_TRUE(instance::channel_path(folder, true));
    // Mode 0733 gives group and others the right to write and enter, with which they could put a
    // socket of their own in place of the listener's.
    ASSERT_EQ(::chmod((runtime / "vellumary").c_str(), 0733), 0);
    const auto listener = instance::start_listener(folder, queue());
    ASSERT_FALSE(listener);
    EXPECT_NE(listener.error().find("open to other users"), std::string::npos) << listener.error();
    // The sender checks the folder for itself. No listener is running, so the send would fail in
    // any case; the text is what tells this refusal from a wake that nobody heard.
    const auto sent = instance::send(folder, InstanceMessage::show());
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().text.find("open to other users"), std::string::npos) << sent.error().text;
}

TEST_F(InstanceTest, AWordWrittenWhileTheListenerReadsIsKeptForTheNextWake) {
    auto events = queue();
    // The taker lets a second word arrive right after it moved the first one aside.
    auto listener = instance::start_listener(folder, events, [&](const fs::path& data) {
        auto word = instance::take_action_word(data);
        // Runs after the first word was taken but before the listener goes on. If the listener
        // removed instance.action by name afterwards, "replace" would be lost. The condition holds
        // for the first word only, so the second wake adds nothing.
        if (word == "improve") test::write_file(data / "instance.action", "replace");
        return word;
    });
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_TRUE(instance::send(folder, InstanceMessage::run(HotkeyAction::Improve)));
    auto got = collect(*events, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], AppEvent::RunAction{HotkeyAction::Improve});
    EXPECT_EQ(test::read_file(folder / "instance.action"), "replace");
    // This show brings no word, so the wake picks up the one left over, and the event is the
    // replace action instead of a show.
    ASSERT_TRUE(instance::send(folder, InstanceMessage::show()));
    got = collect(*events, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], AppEvent::RunAction{HotkeyAction::TranslateAndReplace});
}

TEST_F(InstanceTest, AStopWhileTheListenerIsStuckLeavesItBehindWithAWarning) {
    // Everything the left-behind thread touches is shared with it, not borrowed from the test.
    auto gate = std::make_shared<std::mutex>();
    // Locked before the listener starts, so its taker is sure to block as soon as it is woken.
    std::unique_lock held(*gate);
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto listener = instance::start_listener(folder, events, [gate, reached](const fs::path&) {
        // Tells the test that the thread is inside the taker. A stop before that point might find
        // the thread still able to end in time, and the warning would not come.
        reached->store(true);
        std::lock_guard wait(*gate);  // a slow disk
        // No word means a show, so one event enters the queue once the gate opens. The loop at the
        // end waits for it as the sign that the thread went on.
        return std::optional<std::string>();
    });
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_TRUE(instance::send(folder, InstanceMessage::show()));
    while (!reached->load()) std::this_thread::yield();
    // The taker is blocked for longer than these 20 ms, so stop has to return without the thread
    // having ended.
    listener->stop(std::chrono::milliseconds(20));
    const auto lines = log.messages();
    EXPECT_NE(std::ranges::find(lines, "instance thread still running after 20ms, left behind"), lines.end());
    listener->stop();  // the second stop does nothing
    held.unlock();
    // The thread ends by itself once the disk answers.
    while (events->drain().empty()) std::this_thread::yield();
}

TEST_F(InstanceTest, TheLockIsHeldOnceAndAProbeLeavesNoLockBehind) {
    EXPECT_EQ(instance::probe_lock(folder), LockProbe::Failed);  // never started: no lock file
    auto first = instance::take_lock(folder);
    ASSERT_TRUE(first.lock) << first.error;
    EXPECT_EQ(instance::probe_lock(folder), LockProbe::HeldByAnother);
    // This second attempt comes from the same process and must be refused all the same. A lock
    // that belongs to the process, like a classic fcntl record lock, would be granted again here.
    const auto second = instance::take_lock(folder);
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.held_by_another);
    first.lock.reset();
    // The file outlives the lock: the probe now says Free, not Failed as it did before there was a
    // lock file.
    EXPECT_EQ(instance::probe_lock(folder), LockProbe::Free);
    // A second probe and then a real take show that probing does not keep the lock it tests.
    EXPECT_EQ(instance::probe_lock(folder), LockProbe::Free);
    EXPECT_TRUE(instance::take_lock(folder).lock);
}

TEST_F(InstanceTest, SecondCopyOutcomesWithoutAListener) {
    // The test holds the lock itself, so the calls below see a running copy, but one that never
    // listens.
    auto held = instance::take_lock(folder);
    ASSERT_TRUE(held.lock);
    // Three tries with 1 ms between them keep the failing deliveries short.
    const instance::HandOverTimes quick{3, std::chrono::milliseconds(1)};
    const Timing timing;
    main::LaunchOptions options;

    options.minimized = true;  // a start for the tray leaves the running copy alone
    EXPECT_EQ(instance::claim_or_hand_over(folder, options, timing, quick).exit_code, 0);
    options = {};
    options.exit_after_first_frame = true;
    EXPECT_EQ(instance::claim_or_hand_over(folder, options, timing, quick).exit_code, 0);
    // Nobody listens, so an attempt to wake the running copy would have left a warning; silence
    // shows that neither start made one.
    EXPECT_TRUE(log.messages().empty());

    options = {};  // a plain show that is not delivered still ends well
    EXPECT_EQ(instance::claim_or_hand_over(folder, options, timing, quick).exit_code, 0);
    options.action = HotkeyAction::TranslateAndReplace;
    // A lost action has to be noticed by whoever asked for it, so it ends with 1 and a message on
    // stderr, whereas the lost show above ended with 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(instance::claim_or_hand_over(folder, options, timing, quick).exit_code, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Vellumary: the running copy did not receive --action replace (")) << err;
    const auto lines = log.messages();
    // One line for the show and one for the action, though each was tried up to three times: the
    // single tries are not logged.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("the running copy could not be woken (")) << lines[0];
}

TEST(InstanceQuit, ExitCodesAndMessage) {
    EXPECT_EQ(instance::quit_exit_code(QuitOutcome::NoRunningCopy), 4);
    EXPECT_EQ(instance::quit_exit_code(QuitOutcome::Quit), 0);
    EXPECT_EQ(instance::quit_exit_code(QuitOutcome::StillRunning), 3);
    // An empty reason means the request went out but the copy did not end in time. A reason means
    // the request could not be made, and the message then gives it in place of the waiting time.
    EXPECT_EQ(instance::quit_message({QuitOutcome::StillRunning, {}}), "Vellumary: the running copy did not quit within 10 s\n");
    EXPECT_EQ(instance::quit_message({QuitOutcome::StillRunning, "No space left on device"}),
              "Vellumary: the running copy could not be asked to quit (No space left on device)\n");
    EXPECT_EQ(instance::quit_message({QuitOutcome::Quit, {}}), "");
}

// A copy hides its program's path from other processes (it is not dumpable): the short name the
// system keeps of its file then decides.
TEST(InstanceQuit, OnlyProcessesOfTheSameProgramFileAndUserAreWaitedFor) {
    const fs::path own = "/opt/v/vellumary";
    constexpr uid_t me = 1000;
    const std::vector<ProcessCandidate> candidates = {
        {10, own, me, "vellumary"},
        {11, fs::path("/other/vellumary"), me, "vellumary"},
        {12, std::nullopt, me, ""},
        {13, own, me, "vellumary"},
        {20, fs::path("/opt/v/Vellumary"), me, "Vellumary"},
        {21, own, 1001, "vellumary"},
        {22, own, std::nullopt, "vellumary"},
        {23, own, 0, "vellumary"},
        {24, own, me, "vellumary"},
        {30, std::nullopt, me, "vellumary"},
        {31, std::nullopt, me, "vellumary-other"},
        {32, std::nullopt, 1001, "vellumary"}};
    // Process 13 is the caller itself. 10 and 24 match in path and user, and 30 hides its path but
    // has the right short name. 11 and 20 run other files, the latter by the case of one letter.
    // 21, 22 and 23 belong to another user, an unknown one and root. 12 and 31 hide their paths
    // and have no matching name, and 32 is another user's.
    EXPECT_EQ(instance::same_image_processes(candidates, 13, own, me), (std::vector<int>{10, 24, 30}));
}

}  // namespace
}  // namespace vellumary
