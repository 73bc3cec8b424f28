// Pastes and copies of the real App in a real window against real clipboard peers: xclip offers
// text, file lists and pictures and reads back what the window copied; a client that owns the
// clipboard and never answers shows that the window keeps drawing while a paste waits.
#include <gtest/gtest.h>

#include "src/app/frame/actions.h"
#include "src/app/state/app.h"
#include "src/services/startup_view.h"
#include "src/app/frame/main_window_paste.h"
#include "src/display/toolkit/text_edit.h"
#include "src/startup/window_setup.h"
#include "support/app_fixture.h"
#include "support/image_bytes.h"
#include "support/process.h"
#include "support/silent_clipboard_owner.h"
#include "support/temp_dir.h"
#include "x_wait.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Steps a real window frame by frame while another client holds the X clipboard, then checks what
// reached the App or what xclip reads back. A test makes its peer the owner and waits until it is,
// sends a chord through xdotool and calls pump; each step runs PasteProbe::update, which turns the
// frame's input into recorded pastes and into messages for App::dispatch. Key input is not handled
// between two pumps, so a check that depends on it has to pump. The fixture owns window and App,
// and the probe borrows the App.
constexpr toolkit::Rect edit_rect{{20, 20}, {420, 60}};

std::string xclip_output() { return test::run_process({"xclip", "-o", "-selection", "clipboard"}).out; }

// With -quiet xclip stays in the foreground, so the child serves the selection for as long as it
// runs, and a test has to keep the returned object. Data goes in through standard input and is
// offered under the one given target: a file list served this way has no text beside it.
test::ChildProcess xclip_serving(const std::string& data, const std::string& target = "UTF8_STRING") {
    return test::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"}, data);
}

// The assertion returns from this helper alone. A failed xdotool marks the test as failed, but the
// caller goes on with its next line.
void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(test::run_process(args).exit_code, 0);
}

std::string image_bytes(const test::ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Stands in for the main screen around the real App: the App's raw input hook, then the main
// screen's paste filter and the copy shortcut, optionally a text edit, then the App's dispatcher.
class PasteProbe : public toolkit::WindowApp {
public:
    // Borrowed from the fixture, which sets it before the first step; both callbacks use it
    // without a null check.
    App* app = nullptr;
    bool main_screen = false;
    bool with_edit = false;
    // The text edit works on this string itself, so a test presets the content here and reads the
    // result from the same place.
    std::string edit_text;
    std::vector<std::string> pastes;  // the pastes the pass received, or the main screen took
    int images = 0;

    void raw_input_hook(toolkit::InputLog& input) override { app->raw_input_hook(input); }

    // One frame. Messages are gathered first and dispatched last, after the edit has been drawn
    // over the same input.
    void update(toolkit::Context& ctx) override {
        std::vector<UiMessage> messages;
        if (main_screen) {
            const main_window::PasteTake take = main_window::take_paste_input(ctx.input(), app->paste_keys, app->pasted_image);
            // A take may report an image and a text together. The text then wins, so PasteImage
            // and PasteFile do not both go out in one frame.
            if (take.image_taken && !take.taken_text) {
                ++images;
                messages.push_back(UiMessage{UiMessage::PasteImage{}});
            }
            // Tests whether a text is present, not whether it has content: an empty string is
            // still a paste and is recorded and sent on.
            if (take.taken_text) {
                pastes.push_back(*take.taken_text);
                messages.push_back(UiMessage{UiMessage::PasteFile{*take.taken_text}});
            }
        } else if (!with_edit) {
            for (const auto& entry : ctx.input().entries()) {
                const auto* paste = std::get_if<toolkit::PasteEvent>(&entry.event);
                if (paste && !entry.consumed) pastes.push_back(paste->text);
            }
        }
        // Asked before the edit is drawn, so the copy shortcut sees the frame's keys first. Plain
        // Ctrl+C still reaches the edit.
        if (actions::take_shortcut(ctx, "copy", false)) messages.push_back(UiMessage{UiMessage::CopyResult{}});
        if (with_edit) {
            toolkit::Ui root = ctx.root();
            toolkit::Ui area = root.child(edit_rect, toolkit::Direction::TopDown);
            toolkit::TextEditOptions options;
            options.min_size = edit_rect.size();
            (void)toolkit::text_edit(area, toolkit::Id::make("probe-edit"), edit_text, options);
        }
        app->dispatch(ctx, std::move(messages));
    }
};

class ClipboardInAWindow : public testing::Test {
protected:
    void SetUp() override {
        main::StartupView view;
        view.inner_size = {640, 480};
        // At the screen's origin, window and screen coordinates agree: the click at (200, 40)
        // falls inside edit_rect, and the resting pointer at (300, 300) is inside the window but
        // below the edit.
        view.position = main::WindowPoint{0, 0};
        main::WindowSetup setup = main::window_setup(view, false);
        auto opened = toolkit::Window::open(setup.window, std::move(setup.context));
        ASSERT_TRUE(opened.has_value()) << opened.error();
        window = std::move(*opened);
        StartupRecord start;
        start.view_state = app::default_view_state(app::default_view());
        start.event_queue = std::make_shared<EventQueue>(nullptr);
        app = std::make_unique<App>(window->context(), window.get(), std::move(start), services.make(folder.path()));
        probe.app = app.get();
        // A condition that is never true makes pump a delay that keeps the window drawing.
        pump([] { return false; }, 200ms);
        // Without a window manager the keys go to the window under the pointer.
        xdotool({"mousemove", "300", "300"});
    }

    // The App was given the window's pointer and context, so it has to go before the window.
    void TearDown() override {
        app.reset();
        window.reset();
    }

    // Checks the condition after each step and once more when the time is up. The limit is looked
    // at between steps only, so a slow condition, such as one that runs xclip, can overrun it.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 8000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            window->step(probe, false);
            if (done()) return true;
        }
        return done();
    }

    // Declared first and therefore destroyed last, after the App and the services that were made
    // with its path.
    test::TempDir folder;
    test::QuietServices services;
    std::unique_ptr<toolkit::Window> window;
    std::unique_ptr<App> app;
    PasteProbe probe;
};

TEST_F(ClipboardInAWindow, TextFromAnotherProgramIsPastedWithCtrlVAndWithShiftInsert) {
    auto peer = xclip_serving("Grüße, мир\r\nzweite Zeile");
    // The chord must not be sent before xclip owns the selection, or the paste would ask an
    // earlier owner or none.
    ASSERT_TRUE(test::eventually([] { return xclip_output() == "Grüße, мир\r\nzweite Zeile"; }));
    xdotool({"key", "ctrl+v"});
    ASSERT_TRUE(pump([&] { return probe.pastes.size() == 1; })) << "no paste arrived";
    // xclip gave the line break back as CR LF above; the paste delivers it as a single line feed.
    EXPECT_EQ(probe.pastes[0], "Grüße, мир\nzweite Zeile");
    xdotool({"key", "shift+Insert"});
    ASSERT_TRUE(pump([&] { return probe.pastes.size() == 2; }));
    EXPECT_EQ(probe.pastes[1], "Grüße, мир\nzweite Zeile");
    pump([] { return false; }, 300ms);
    EXPECT_EQ(probe.pastes.size(), 2u) << "each chord pastes once; its release pastes nothing";
}

TEST_F(ClipboardInAWindow, ACopiedFileListTurnsAPasteIntoAFileListAnswer) {
    probe.main_screen = true;
    auto peer = xclip_serving("file:///tmp/a%20b.txt\r\nfile:///tmp/c.pdf\r\n", "text/uri-list");
    ASSERT_TRUE(test::eventually([] { return test::run_process({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}).exit_code == 0; }));
    xdotool({"key", "ctrl+v"});
    ASSERT_TRUE(pump([&] { return !probe.pastes.empty(); }));
    EXPECT_EQ(probe.pastes[0], "") << "the clipboard holds no text, only files";
    std::vector<FileListAnswer> answers;
    ASSERT_TRUE(pump([&] {
        if (app->clipboard_worker) {
            // Answers move into a list outside the condition, so one taken during a step is still
            // there for the checks.
            for (auto& answer : app->clipboard_worker->file_lists->take()) answers.push_back(std::move(answer));
        }
        return !answers.empty();
    }));
    // "%20" becomes a blank, and the CR LF after the last entry adds no third path.
    EXPECT_EQ(answers[0].files, (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c.pdf"}));
}

TEST_F(ClipboardInAWindow, AFileListWithARemoteEntryListsNoFiles) {
    auto peer = xclip_serving("file:///tmp/local.txt\r\nhttp://example.invalid/remote.txt\r\n", "text/uri-list");
    ASSERT_TRUE(test::eventually([] { return test::run_process({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}).exit_code == 0; }));
    // Sent by hand, without a key: the text comes from the test and must return in the answer,
    // while the files are looked up on the clipboard.
    app->dispatch(window->context(), {UiMessage{UiMessage::PasteFile{"local.txt"}}});
    std::vector<FileListAnswer> answers;
    ASSERT_TRUE(pump([&] {
        for (auto& answer : app->clipboard_worker->file_lists->take()) answers.push_back(std::move(answer));
        return !answers.empty();
    }));
    EXPECT_EQ(answers[0].text, "local.txt");
    // One remote entry voids the whole list, so the local path before it is not kept either.
    EXPECT_TRUE(answers[0].files.empty());
}

TEST_F(ClipboardInAWindow, TheCopyButtonAndCtrlShiftCPutTheTranslationOnTheClipboard) {
    app->view_state.result_paragraphs = {"Good morning,", "world"};
    app->dispatch(window->context(), {UiMessage{UiMessage::CopyResult{}}});
    // Nothing steps the window during this wait, so the copied text has to be served without
    // further frames. The shortcut below does need frames, hence pump there.
    EXPECT_TRUE(test::eventually([] { return xclip_output() == "Good morning,\nworld"; })) << xclip_output();
    // Once the full text is set it is copied in place of the joined paragraphs, which still hold
    // the earlier words.
    app->view_state.result_full_text = "Bonjour, мир";
    xdotool({"key", "ctrl+shift+c"});
    EXPECT_TRUE(pump([] { return xclip_output() == "Bonjour, мир"; }, 8000ms)) << xclip_output();
}

TEST_F(ClipboardInAWindow, ATextEditCopiesWithCtrlCAndTakesAPasteWithCtrlV) {
    probe.with_edit = true;
    probe.edit_text = "copy me";
    // The keys go to the edit only once it holds the focus. A click that comes before the window
    // takes the pointer on a loaded machine is lost, so it is given again.
    const auto focused = [&] { return window->context().has_focus(toolkit::Id::make("probe-edit")); };
    for (int attempt = 0; attempt < 10 && !focused(); ++attempt) {
        xdotool({"mousemove", "200", "40", "click", "1"});
        pump(focused, std::chrono::seconds(2));
    }
    ASSERT_TRUE(focused());
    xdotool({"key", "ctrl+a", "ctrl+c"});
    EXPECT_TRUE(pump([] { return xclip_output() == "copy me"; })) << xclip_output();

    auto peer = xclip_serving(" and more");
    ASSERT_TRUE(test::eventually([] { return xclip_output() == " and more"; }));
    // Ctrl+A left the whole text selected. End drops the selection and puts the caret behind the
    // last character; without it the paste would replace "copy me".
    xdotool({"key", "End", "ctrl+v"});
    EXPECT_TRUE(pump([&] { return probe.edit_text == "copy me and more"; })) << probe.edit_text;
    pump([] { return false; }, 300ms);
    EXPECT_EQ(probe.edit_text, "copy me and more") << "pasted once";
}

TEST_F(ClipboardInAWindow, APastedPngReachesTheImageWorkerUnderTheCurrentTicket) {
    probe.main_screen = true;
    const auto png = test::file_bytes(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/integration/red_dot.png");
    auto peer = xclip_serving(image_bytes(png), "image/png");
    ASSERT_TRUE(test::eventually([] { return test::run_process({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}).exit_code == 0; }));
    xdotool({"key", "ctrl+v"});
    ASSERT_TRUE(pump([&] { return probe.images == 1; }));
    std::vector<ImageAnswer> answers;
    ASSERT_TRUE(pump([&] {
        for (auto& answer : app->image_answers->take()) answers.push_back(std::move(answer));
        return !answers.empty();
    }));
    const ImageAnswer& answer = answers[0];
    EXPECT_EQ(answer.ticket, app->image_generation);
    ASSERT_TRUE(std::holds_alternative<PreparedImage>(answer.outcome));
    ASSERT_TRUE(answer.preview.has_value());
    EXPECT_EQ(answer.preview->width, 2u);
    EXPECT_EQ(answer.preview->height, 1u);
    // Two pixels of four bytes, RGBA: half-transparent red, then opaque blue. Red stays 255 beside
    // alpha 128, so the colours are not multiplied by alpha.
    EXPECT_EQ(answer.preview->rgba, (std::vector<uint8_t>{255, 0, 0, 128, 0, 0, 255, 255}));
}

TEST_F(ClipboardInAWindow, AnImageOfSixteenThousandPixelsASideIsPastedAsNothing) {
    // Four bytes of picture data under a declared size that would need 16384 x 16384 x 4 bytes, 1
    // GiB, as RGBA.
    const auto huge = test::png_file(16384, 16384, {0x78, 0x9c, 0x03, 0x00});
    auto peer = xclip_serving(image_bytes(huge), "image/png");
    ASSERT_TRUE(test::eventually([] { return test::run_process({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}).exit_code == 0; }));
    xdotool({"key", "ctrl+v"});
    ASSERT_TRUE(pump([&] { return !probe.pastes.empty(); }));
    EXPECT_EQ(probe.pastes[0], "");
}

TEST_F(ClipboardInAWindow, WhileAnOwnerNeverAnswersTheWindowKeepsDrawingAndThePasteArrivesEmpty) {
    test::SilentClipboardOwner owner;
    ASSERT_TRUE(owner.wait_until_owner());
    xdotool({"key", "ctrl+v"});
    // Counting starts once the request is under way, so frames drawn before the wait do not help
    // the check below.
    ASSERT_TRUE(pump([&] { return app->paste_chord.paste_pending; }));
    const uint64_t asked_at = window->frames_drawn();
    ASSERT_TRUE(pump([&] { return !probe.pastes.empty(); }));
    EXPECT_EQ(probe.pastes[0], "");
    EXPECT_GE(owner.ignored_requests(), 1);
    // The window is stepped on this thread: had a step blocked on the silent owner, hardly a frame
    // would have been added before the empty paste came.
    EXPECT_GT(window->frames_drawn() - asked_at, 5u) << "frames went on while the paste waited";
}

}  // namespace
}  // namespace vellumary
