// The paste road of the App: a paste chord taken out of the raw input, one read on `vlm-clipboard`,
// and its answer back in the input of a later frame; the file lists a pasted text asks for; and
// every way the worker can be missing.
#include <gtest/gtest.h>

#include <set>

#include "core/base/threads.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/paste_clipboard.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using toolkit::InputEvent;
using toolkit::Key;
using toolkit::KeyEvent;

constexpr toolkit::Modifiers ctrl{.ctrl = true};

KeyEvent press(Key key, toolkit::Modifiers modifiers) { return KeyEvent{key, modifiers, true, false}; }
KeyEvent release(Key key, toolkit::Modifiers modifiers) { return KeyEvent{key, modifiers, false, false}; }

// Drives the App's paste handling with a clipboard the test controls and real threads behind it.
// Frames are run by hand, so a test decides when the App gets to notice an answer or the end of
// its worker.
class ClipboardPasteTest : public test::AppFixture {
protected:
    App& build_app() {
        // The spawner captures the fixture, so a test can change `refused` after the App is built
        // and the next start sees it. The name is recorded before the refusal, which means refused
        // attempts count in `started` as well.
        services.spawn_thread = [this](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
            started.push_back(name);
            if (refused.contains(name)) return std::unexpected(std::string("Resource temporarily unavailable"));
            return threads::system_spawner()(std::move(name), std::move(body));
        };
        build();
        // The reader in place and the ones the factory makes share one `clipboard`, so a worker
        // started after another has died still sees what the test sets there.
        app->clipboard_reader = std::make_unique<test::PasteClipboardReader>(clipboard);
        app->make_clipboard_reader = [this] { return std::make_unique<test::PasteClipboardReader>(clipboard); };
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    // One frame whose raw input goes through the App's hook; gives the events left for the pass.
    std::vector<InputEvent> frame(std::vector<InputEvent> events = {}) {
        std::vector<InputEvent> left;
        headless.frame(
            [&](toolkit::Ui& ui) {
                // The hook runs first inside the frame, before anything looks at the input,
                // because it both takes chords out and puts arrived answers in.
                app->raw_input_hook(ui.ctx().input());
                // Copied right after the hook, since the App keeps these modifiers for one frame
                // only.
                modifiers_seen = app->paste_chord_modifiers;
                for (const auto& entry : ui.ctx().input().entries()) {
                    // Consumed entries stay in the log with a flag, so they have to be filtered
                    // out here to see what the rest of the pass would get.
                    if (!entry.consumed) left.push_back(entry.event);
                }
            },
            std::move(events));
        return left;
    }

    // Frames until one delivers a paste or an image; the events of that frame.
    std::vector<InputEvent> frames_until_pasted() {
        // The worker answers on its own thread, so this polls with empty frames until the hook
        // delivers something, for ten seconds at most. All events of that frame are returned,
        // which lets a test check that the paste came alone.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<InputEvent> left = frame();
            for (const auto& event : left) {
                if (std::holds_alternative<toolkit::PasteEvent>(event) || std::holds_alternative<toolkit::ImageEvent>(event)) {
                    return left;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        // The failure does not stop the test. The empty list makes paste_text give "(no paste)",
        // so the caller's own comparison fails too.
        ADD_FAILURE() << "no paste arrived";
        return {};
    }

    // The worker's file-list answers, once `count` have arrived.
    std::vector<FileListAnswer> file_lists(std::size_t count) {
        // Takes the answers straight from the worker's queue without running a frame. A worker
        // must exist, as the optional is used unchecked. On a timeout fewer than `count` come
        // back, so callers check the size before indexing.
        std::vector<FileListAnswer> answers;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (answers.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (auto& answer : app->clipboard_worker->file_lists->take()) answers.push_back(std::move(answer));
            std::this_thread::sleep_for(1ms);
        }
        return answers;
    }

    // Runs only the dispatcher in its frame and not raw_input_hook, so a paste answer or a dead
    // worker is not picked up by the hook along the way.
    void dispatch(UiMessage::Value message) {
        headless.frame([&](toolkit::Ui&) { app->dispatch(headless.context(), {UiMessage{std::move(message)}}); });
    }

    std::shared_ptr<test::PasteClipboard> clipboard = std::make_shared<test::PasteClipboard>();
    // The thread names asked for, in order, including the refused ones.
    std::vector<std::string> started;
    // Names the spawner turns down, until the test clears them.
    std::set<std::string> refused;
    // The chord's modifiers as the latest `frame` call saw them; empty when that frame delivered
    // no answer to a chord.
    std::optional<toolkit::Modifiers> modifiers_seen;
};

// The text of the first paste among the events. The marker for none differs from an empty string
// on purpose, since an empty paste is a real outcome in these tests.
std::string paste_text(const std::vector<InputEvent>& events) {
    for (const auto& event : events) {
        if (const auto* paste = std::get_if<toolkit::PasteEvent>(&event)) return paste->text;
    }
    return "(no paste)";
}

TEST_F(ClipboardPasteTest, ACtrlVIsTakenOutAndItsTextArrivesLaterWithLineFeedsOnly) {
    build_app();
    // Only the pair of carriage return and line feed is shortened. The lone carriage return
    // between "two" and "three" has to survive, so the result is "one\ntwo\rthree\n".
    clipboard->set({ClipboardContent::Text{"one\r\ntwo\rthree\r\n"}});
    EXPECT_TRUE(frame({press(Key::V, ctrl), release(Key::V, ctrl)}).empty());
    EXPECT_TRUE(app->paste_chord.paste_pending);
    const auto delivered = frames_until_pasted();
    EXPECT_EQ(paste_text(delivered), "one\ntwo\rthree\n");
    EXPECT_EQ(modifiers_seen, ctrl) << "the chord's modifiers go with its answer";
    EXPECT_FALSE(app->paste_chord.paste_pending);
    EXPECT_TRUE(frame().empty());
    EXPECT_FALSE(modifiers_seen.has_value()) << "for that frame only";
    // Exactly one thread start, so the clipboard's worker served the paste and the frames in
    // between started nothing else.
    EXPECT_EQ(started, std::vector<std::string>{"vlm-clipboard"});
}

TEST_F(ClipboardPasteTest, ShiftInsertPastesTheSameWay) {
    build_app();
    clipboard->set({ClipboardContent::Text{"from Shift+Insert"}});
    (void)frame({press(Key::Insert, {.shift = true})});
    EXPECT_EQ(paste_text(frames_until_pasted()), "from Shift+Insert");
}

TEST_F(ClipboardPasteTest, CtrlVAgainBeforeTheAnswerReadsOnceAndOnlyOnePasteArrives) {
    build_app();
    clipboard->set({ClipboardContent::Text{"once"}});
    // Holding the clipboard keeps the first read unanswered, so the second chord surely falls into
    // the time when a paste is pending.
    clipboard->hold();
    EXPECT_TRUE(frame({press(Key::V, ctrl), release(Key::V, ctrl)}).empty());
    EXPECT_TRUE(frame({press(Key::V, ctrl), release(Key::V, ctrl)}).empty());
    clipboard->release();
    EXPECT_EQ(paste_text(frames_until_pasted()), "once");
    // A second paste would arrive late if at all, so a few more frames are run before the reads
    // are counted.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(frame().empty());
    EXPECT_EQ(clipboard->content_reads(), 1);
}

TEST_F(ClipboardPasteTest, AnImageArrivesAsAnImageEventAndAnEmptyClipboardAsAnEmptyPaste) {
    build_app();
    auto image = std::make_shared<const ColorImage>(ColorImage{1, 1, {10, 20, 30, 255}});
    clipboard->set({ClipboardContent::Image{image}});
    (void)frame({press(Key::V, ctrl)});
    const auto delivered = frames_until_pasted();
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<toolkit::ImageEvent>(delivered[0]));
    // Compares the shared pointers and not the pixels: the event must carry the very image the
    // clipboard gave, without a copy.
    EXPECT_EQ(std::get<toolkit::ImageEvent>(delivered[0]).image, image);

    // A clipboard with nothing usable still has to be answered, otherwise the chord would stay
    // pending and block later pastes.
    clipboard->set({ClipboardContent::Nothing{}});
    (void)frame({release(Key::V, ctrl), press(Key::V, ctrl)});
    EXPECT_EQ(paste_text(frames_until_pasted()), "");
}

TEST_F(ClipboardPasteTest, ATenMegabytePasteArrivesWhole) {
    build_app();
    std::string large;
    while (large.size() < 10'000'000) large += "a line of a large paste\r\n";
    std::string expected = large;
    // Each carriage return in this text stands before a line feed, so erasing them all equals the
    // App's conversion. The 25-byte line is repeated 400,000 times, giving 10,000,000 bytes before
    // and 9,600,000 after.
    std::erase(expected, '\r');
    clipboard->set({ClipboardContent::Text{std::move(large)}});
    (void)frame({press(Key::V, ctrl)});
    const std::string pasted = paste_text(frames_until_pasted());
    EXPECT_EQ(pasted.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(pasted == expected);
}

TEST_F(ClipboardPasteTest, ARefusedThreadGivesAnEmptyPasteAtOnceAndTheNextPasteTriesAgain) {
    build_app();
    test::CapturedLog log;
    refused.insert("vlm-clipboard");
    clipboard->set({ClipboardContent::Text{"later"}});
    // Without a thread there is nothing to wait for, so the empty paste is already in the input of
    // the frame that took the chord out.
    const auto same_frame = frame({press(Key::V, ctrl)});
    EXPECT_EQ(paste_text(same_frame), "");
    EXPECT_FALSE(app->paste_chord.paste_pending);
    EXPECT_FALSE(app->clipboard_worker.has_value());
    EXPECT_EQ(log.messages("Vellumary::app"),
              std::vector<std::string>{"the clipboard's thread could not start (Resource temporarily unavailable)"});
    // The refusal must not be remembered: with no worker and nothing pending, the next chord tries
    // a new start, and `started` then holds the name twice.
    refused.clear();
    (void)frame({release(Key::V, ctrl), press(Key::V, ctrl)});
    EXPECT_EQ(paste_text(frames_until_pasted()), "later");
    EXPECT_EQ(started, (std::vector<std::string>{"vlm-clipboard", "vlm-clipboard"}));
}

TEST_F(ClipboardPasteTest, AWorkerThatDiesWithAPasteUnansweredIsForgottenAndTheNextPasteStartsAFreshOne) {
    build_app();
    test::CapturedLog log;
    // A failing read ends the worker's thread, so the request sent by the chord below never gets
    // an answer.
    clipboard->fail_reads(true);
    (void)frame({press(Key::V, ctrl)});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app->clipboard_worker && std::chrono::steady_clock::now() < deadline) {
        // The lost paste is dropped, not replaced by an empty one, so no frame may deliver a paste
        // while the App finds out that the thread has died.
        EXPECT_EQ(paste_text(frame()), "(no paste)");
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(app->clipboard_worker.has_value());
    EXPECT_FALSE(app->paste_chord.paste_pending);
    const auto messages = log.messages("Vellumary::app");
    EXPECT_NE(std::ranges::find(messages, "the clipboard's thread died with a paste unanswered"), messages.end());

    clipboard->fail_reads(false);
    clipboard->set({ClipboardContent::Text{"answered"}});
    (void)frame({release(Key::V, ctrl), press(Key::V, ctrl)});
    EXPECT_EQ(paste_text(frames_until_pasted()), "answered");
    // One start for the worker that died and one for its successor.
    EXPECT_EQ(started.size(), 2u);
}

TEST_F(ClipboardPasteTest, AWorkerGoneWhileIdleGivesAnEmptyPasteAtOnce) {
    build_app();
    test::CapturedLog log;
    clipboard->fail_reads(true);
    // A file-list request starts the worker and its failing read ends it, which leaves a dead
    // worker with no paste waiting.
    dispatch(UiMessage::PasteFile{"ends the worker"});
    ASSERT_TRUE(app->clipboard_worker.has_value());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits on the channel without running frames, so the App still holds the dead worker when the
    // chord comes.
    while (app->clipboard_worker->requests.connected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Here the send itself fails, so the App knows at once that no answer can come and gives the
    // empty paste in the same frame.
    EXPECT_EQ(paste_text(frame({press(Key::V, ctrl)})), "");
    EXPECT_FALSE(app->clipboard_worker.has_value());
    const auto messages = log.messages("Vellumary::app");
    EXPECT_NE(std::ranges::find(messages, "the clipboard's thread is gone (the request channel is closed)"), messages.end());
}

TEST_F(ClipboardPasteTest, APastedPathThatFindsTheWorkerGoneLetsTheNextPasteRead) {
    build_app();
    test::CapturedLog log;
    clipboard->fail_reads(true);
    (void)frame({press(Key::V, ctrl)});  // a paste waits for the worker, which dies on its read
    ASSERT_TRUE(app->clipboard_worker.has_value());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app->clipboard_worker->requests.connected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // The pasted path reaches the dispatcher before any frame noticed the end.
    dispatch(UiMessage::PasteFile{"report.txt"});
    // The failed send must clear the pending paste together with the worker. If the flag stayed
    // set, the next Ctrl+V would count as a read already on its way and would be swallowed without
    // an answer.
    EXPECT_FALSE(app->clipboard_worker.has_value());
    EXPECT_FALSE(app->paste_chord.paste_pending);

    clipboard->fail_reads(false);
    clipboard->set({ClipboardContent::Text{"answered"}});
    (void)frame({release(Key::V, ctrl), press(Key::V, ctrl)});
    EXPECT_EQ(paste_text(frames_until_pasted()), "answered");
    const auto messages = log.messages("Vellumary::app");
    EXPECT_NE(std::ranges::find(messages, "the clipboard's thread is gone (the request channel is closed)"), messages.end());
}

TEST_F(ClipboardPasteTest, APastedTextAsksForTheCopiedFilesInOrder) {
    build_app();
    clipboard->set_files({"/tmp/a b.txt", "/tmp/c.pdf"});
    // Held so that both requests are sent before the first can be answered, which makes the order
    // of the answers worth checking.
    clipboard->hold();
    dispatch(UiMessage::PasteFile{"a b.txt"});
    // An empty text is still a request and must not be skipped, or the second answer would never
    // come.
    dispatch(UiMessage::PasteFile{""});
    clipboard->release();
    const auto answers = file_lists(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].text, "a b.txt");
    EXPECT_EQ(answers[0].files, (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c.pdf"}));
    EXPECT_EQ(answers[1].text, "") << "each request is answered, in the order sent";
    EXPECT_EQ(answers[1].files, answers[0].files);
    // The copied files are read anew for each request, not kept from the first.
    EXPECT_EQ(clipboard->file_reads(), 2);
}

TEST_F(ClipboardPasteTest, APastedPathWithoutAClipboardThreadIsDropped) {
    build_app();
    test::CapturedLog log;
    refused.insert("vlm-clipboard");
    dispatch(UiMessage::PasteFile{"dropped"});
    EXPECT_FALSE(app->clipboard_worker.has_value());
    // No reader ever ran, so the text is dropped for good and not kept for a later worker.
    EXPECT_EQ(clipboard->file_reads(), 0);
    EXPECT_EQ(log.messages("Vellumary::app"),
              std::vector<std::string>{"the clipboard's thread could not start (Resource temporarily unavailable)"});
}

TEST_F(ClipboardPasteTest, WithTheHandlingOffTheRawInputIsLeftAlone) {
    build_app();
    // Switched off after the build, so the hook has to look at the flag in each frame.
    app->clipboard_keys_on = false;
    const auto left = frame({press(Key::V, ctrl), press(Key::C, ctrl), press(Key::Insert, {.shift = true})});
    ASSERT_EQ(left.size(), 3u);
    for (const auto& event : left) EXPECT_TRUE(std::holds_alternative<KeyEvent>(event));
    // The worker is started by the first request, so with no chord handled there is no thread
    // either.
    EXPECT_TRUE(started.empty());
}

}  // namespace
}  // namespace vellumary
