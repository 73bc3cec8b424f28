/*
 * Drives the selection capture against a scripted desktop, then the worker that carries its result
 * to the app's event queue. In the reader tests one FakeDesktop stands behind the key backend, the
 * clipboard reads and the sleeper, so the copy chord it receives decides what later clipboard
 * reads return. Each table row sets up the desktop, calls read_selection and compares the result
 * with the counters left behind. The worker tests swap the reader for a lambda and watch the
 * queue's wake callback, first on the calling thread and then on a spawned one.
 */
#include "src/app/hotkeys/selection_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "../../platform/fake_platform.h"

namespace vellumary::app {
namespace {

using namespace std::chrono_literals;

// Key synthesis that records the chord and, as an editor would, puts the selection on the
// clipboard when the copy key goes up; the copy shows up at the given poll.
struct FakeDesktop final : keys::KeyBackend {
    // The event is counted before the refusal is looked at, so a refused keystroke still shows in
    // key_events. Only the release of the copy key arms the copy; its press and the other keys
    // succeed without effect.
    keys::KeysResult send(uint32_t keysym, bool press) override {
        ++key_events;
        if (refuse) return std::unexpected(keys::KeysError{});
        if (keysym == keys::copy_key && !press) chord_sent = true;
        return {};
    }
    bool any_held(std::span<const uint32_t>) override { return false; }

    // Reads before the chord return the clipboard uncounted, so looking at the earlier text first
    // does not shift the schedule. With copy_lands_at_poll at 7, the seventh read after the chord
    // is the first to return the copied text. An empty copied empties the clipboard at that read,
    // so earlier text in the result then comes from a read made before the chord.
    std::optional<std::string> read_text() {
        if (chord_sent && ++polls == copy_lands_at_poll) clipboard = copied;
        return clipboard;
    }
    // Counts just the 50 ms naps, so a pause of another length would not disturb the comparison
    // with polls.
    [[nodiscard]] int poll_naps() const { return static_cast<int>(std::ranges::count(sleeper.naps, 50ms)); }
    // The read closure holds this, so the FakeDesktop must outlive the SelectionDesktop made here.
    SelectionDesktop desktop() { return {[this] { return read_text(); }, *this, sleeper}; }

    std::optional<std::string> clipboard;
    std::optional<std::string> copied;  // what the chord copies
    int copy_lands_at_poll = 1;
    bool refuse = false;
    bool chord_sent = false;
    int polls = 0;  // reads after the chord
    int key_events = 0;
    test::FakeSleeper sleeper;
};

struct Case {
    const char* name;
    std::optional<std::string> clipboard;
    std::optional<std::string> copied;
    int copy_lands_at_poll;
    SelectionResult expected;
    int polls;
};

TEST(SelectionReader, WithTheCopyFlagWatchesTheClipboardAfterTheChord) {
    // Twelve polls are the limit. A row with 12 found no new usable text and fell back to the
    // earlier text, or to NothingCopied when that is missing or blank. Text equal to the earlier
    // text looks like no copy at all, so "same words" also takes all twelve. U+3000 and U+00A0
    // count as blank.
    const Case cases[] = {
        {"new text at the first poll, untrimmed", "earlier", "  the selection \n", 1, "  the selection \n", 1},
        {"a copy that arrives late", "earlier", "late words", 7, "late words", 7},
        {"same length, other bytes", "abc", "abd", 1, "abd", 1},
        {"no earlier text", std::nullopt, "fresh", 2, "fresh", 2},
        {"the selection was already on the clipboard", "same words", "same words", 1, "same words", 12},
        {"nothing selected and an empty clipboard", std::nullopt, std::nullopt, 1,
         std::unexpected(SelectionError::NothingCopied), 12},
        {"nothing selected, the clipboard's text stands", "kept \t", std::nullopt, 1, "kept \t", 12},
        {"a blank selection is skipped for the earlier text", "earlier", " \r\n\t\u3000\u00A0", 1, "earlier", 12},
        {"a blank selection and no earlier text", std::nullopt, "  \n", 1,
         std::unexpected(SelectionError::NothingCopied), 12},
        {"a blank earlier text is no selection", " \n ", std::nullopt, 1,
         std::unexpected(SelectionError::NothingCopied), 12},
        {"an empty text", "", "", 1, std::unexpected(SelectionError::NothingCopied), 12},
        {"the copy comes one poll too late", "earlier", "too late", 13, "earlier", 12},
    };
    for (const Case& c : cases) {
        FakeDesktop desk;
        desk.clipboard = c.clipboard;
        desk.copied = c.copied;
        desk.copy_lands_at_poll = c.copy_lands_at_poll;
        EXPECT_EQ(read_selection(true, desk.desktop()), c.expected) << c.name;
        // Four events in each row mean the chord goes out once, however long the copy takes.
        EXPECT_EQ(desk.key_events, 4) << c.name;
        EXPECT_EQ(desk.polls, c.polls) << c.name;
        EXPECT_EQ(desk.poll_naps(), c.polls) << c.name;  // each poll after its own 50 ms
    }
}

TEST(SelectionReader, RefusedKeystrokesEndTheCaptureWithoutPolling) {
    FakeDesktop desk;
    desk.clipboard = "earlier";
    desk.refuse = true;
    EXPECT_EQ(read_selection(true, desk.desktop()), std::unexpected(SelectionError::KeystrokesRefused));
    EXPECT_EQ(desk.polls, 0);
    // polls cannot rise while chord_sent is false, so it is this nap count that shows the reader
    // stopped at the refusal.
    EXPECT_EQ(desk.poll_naps(), 0);
}

TEST(SelectionReader, WithoutTheCopyFlagTakesTheClipboardAsItIs) {
    struct Plain {
        const char* name;
        std::optional<std::string> clipboard;
        SelectionResult expected;
    };
    // Blankness only decides whether there is a selection; text that passes keeps its outer spaces
    // and line ends.
    const Plain cases[] = {
        {"text with its spaces", "  as copied \r\n", "  as copied \r\n"},
        {"blank text", "\t \u2003", std::unexpected(SelectionError::NothingCopied)},
        {"no text", std::nullopt, std::unexpected(SelectionError::NothingCopied)},
    };
    for (const Plain& c : cases) {
        FakeDesktop desk;
        desk.clipboard = c.clipboard;
        EXPECT_EQ(read_selection(false, desk.desktop()), c.expected) << c.name;
        EXPECT_EQ(desk.key_events, 0) << c.name;
        EXPECT_TRUE(desk.sleeper.naps.empty()) << c.name;
    }
}

TEST(SelectionWorker, PostsTheResultWithItsActionAfterDroppingTheReader) {
    auto reader_gone = std::make_shared<std::atomic<bool>>(false);
    struct DropMark {
        std::shared_ptr<std::atomic<bool>> gone;
        ~DropMark() { gone->store(true); }
    };
    std::vector<bool> reader_gone_at_wake;
    auto queue = std::make_shared<EventQueue>([&](const AppEvent&) { reader_gone_at_wake.push_back(reader_gone->load()); });
    std::optional<bool> copy_flag;
    // The mark sits behind a unique_ptr, so moving the reader moves a pointer and runs no
    // ~DropMark. The flag therefore turns true only when the last holder of the reader lets go of
    // it.
    SelectionReader reader = [mark = std::make_unique<DropMark>(reader_gone), &copy_flag](bool copy) -> SelectionResult {
        copy_flag = copy;
        return " picked ";
    };
    // Called directly, the worker has finished when the checks below run. The wake callback
    // sampled the flag at the moment of posting, so a reader dropped after the post would record
    // false.
    selection_worker({std::move(reader), queue, HotkeyAction::Improve, false});

    EXPECT_EQ(copy_flag, false);
    EXPECT_EQ(reader_gone_at_wake, std::vector<bool>{true});
    const auto events = queue->drain();
    ASSERT_EQ(events.size(), 1u);
    const auto* captured = events[0].get_if<AppEvent::SelectionCaptured>();
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(captured->result, SelectionResult(" picked "));
    EXPECT_EQ(captured->action, HotkeyAction::Improve);
}

TEST(SelectionWorker, RunsOnItsNamedThreadAndARefusedThreadPostsNothing) {
    // Shared with the detached thread, which may still be ending when the test goes on.
    auto thread_name = std::make_shared<std::promise<std::string>>();
    auto posted = std::make_shared<std::promise<void>>();
    // A promise takes one value, so this callback relies on a single post.
    auto queue = std::make_shared<EventQueue>([posted](const AppEvent&) { posted->set_value(); });
    SelectionReader reader = [thread_name](bool) -> SelectionResult {
        thread_name->set_value(threads::current_name());
        return std::unexpected(SelectionError::NothingCopied);
    };
    ASSERT_TRUE(start_selection_worker(threads::system_spawner(), {std::move(reader), queue, HotkeyAction::Translate, true}));
    EXPECT_EQ(thread_name->get_future().get(), "vlm-selection");
    // Waiting for the wake puts the drain after the post; the reader's own promise is set earlier,
    // before the event exists.
    posted->get_future().wait();
    EXPECT_EQ(queue->drain().size(), 1u);

    auto quiet = std::make_shared<EventQueue>([](const AppEvent&) { ADD_FAILURE() << "posted"; });
    // Hands back an error without running the function it was given, so neither the reader nor the
    // queue may be touched and the text must reach the caller unchanged.
    const threads::Spawner refusing = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    const auto started = start_selection_worker(refusing, {[](bool) -> SelectionResult { return "x"; }, quiet,
                                                           HotkeyAction::Translate, true});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Resource temporarily unavailable");
    EXPECT_TRUE(quiet->drain().empty());
}

}  // namespace
}  // namespace vellumary::app
