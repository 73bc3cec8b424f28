// The real application in a real window on the private display, its frames stepped by the test:
// the main screen's pixels and layout, its buttons through the pointer, the close to the tray, a
// drag of files, the saved geometry and the autostart entry.
#include <gtest/gtest.h>

#include <fstream>

#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "src/services/autostart/autostart.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"
#include "support/drag_source.h"
#include "support/gdbus.h"
#include "support/image_bytes.h"
#include "support/app_window.h"
#include "support/process.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"
#include "support/window_manager_messages.h"
#include "x_wait.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Drives the application through xdotool, D-Bus calls and X drag messages, then reads the outcome
// from the app's state, the accessibility records, the frame's pixels or the settings file. No
// SetUp opens the window: each test calls open() itself, after preparing what the app has to find
// at its start, such as a tray watcher or an autostart entry. Input and worker answers arrive
// between frames, so a test acts and then pumps frames until a condition holds. The colour below
// is compared exactly, both for the window's corner and for the gap between stacked cards.
constexpr std::array<uint8_t, 3> pearl_background{169, 170, 174};

// Keeps the helpers that act on the window from outside, through xdotool and xwininfo, beside
// those of WindowedApp that step frames and look up controls.
class MainWindow : public testing::Test, protected test::WindowedApp {
protected:
    void open(int width = 800, int height = 640) {
        const std::string error = open_app(test::top_left_window(width, height));
        ASSERT_EQ(error, "");
        // pixel() reads from the kept frame, so this has to be on before a test samples a colour.
        window->keep_frame_pixels(true);
        // The condition is constantly false, so only the time limit ends this pump. It lets the
        // first frames settle before a test looks at them.
        pump([] { return false; }, 300ms);
    }

    void TearDown() override {
        // The app goes before the window whose context it works with.
        app.reset();
        window.reset();
    }

    // Clicks the centre of the control with this accessible label.
    bool click(std::string_view label) {
        // Records describe drawn frames, so a control that a state change has just brought up may
        // need some frames before it can be found.
        if (!pump([&] { return record(label) != nullptr; })) return false;
        // The qualified name is needed: this overload hides the base's click(), which takes a
        // point.
        WindowedApp::click(record(label)->rect.center());
        // A failed ASSERT inside a helper returns from that helper only. Turning it into false
        // lets the caller's ASSERT_TRUE stop the test.
        return !HasFatalFailure();
    }

    void xdotool(std::vector<std::string> args) {
        // The list is taken by value, so the program's name can be put in front without touching
        // the caller's arguments.
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }

    // The settings as a later start would read them from the file.
    Settings saved_settings() const { return SettingsStore::load(folder.path() / "settings.v2.json")->snapshot(); }
    // Waiting conditions ask this first, because no file exists until the first save.
    bool saved_file_exists() const { return std::filesystem::exists(folder.path() / "settings.v2.json"); }

    // Asks the X server instead of the app's own flag, so a test can tell that the window really
    // went away or came back. Output without the IsViewable line, also that of a failed call,
    // counts as not mapped.
    bool mapped() const {
        const auto info = test::run_process({"xwininfo", "-id", std::to_string(window->native_id())});
        return info.out.find("Map State: IsViewable") != std::string::npos;
    }
};

TEST_F(MainWindow, TypingLandsInTheSourceEditorOfTheCard) {
    open();
    const auto id = std::to_string(window->native_id());
    // Keys sent without a window go to whichever window has the focus; --sync waits until this one
    // has it.
    xdotool({"windowfocus", "--sync", id});
    ASSERT_TRUE(pump([&] { return record("Source text") != nullptr; }));
    // Low in the editor's box, far below its first line.
    xdotool({"mousemove", "--window", id, "200", "450", "click", "1"});
    // The click is only handled while frames run, so some must pass before the focus is checked.
    pump([] { return false; }, 300ms);
    EXPECT_TRUE(window->context().has_focus(widgets::text_input_id("source")));
    xdotool({"type", "--delay", "30", "Hello there"});
    EXPECT_TRUE(pump([&] { return app->view_state.source_text == "Hello there"; })) << app->view_state.source_text;
}

TEST_F(MainWindow, TheBackgroundTheBrandDotAndTheCardsByWidth) {
    open();
    EXPECT_EQ(pixel(2, 2), pearl_background);
    const auto dot = pixel(26, 37);
    EXPECT_EQ(dot, (std::array<uint8_t, 3>{0x4e, 0x73, 0xdf}));
    const auto id = std::to_string(window->native_id());
    // (30, 320) lies in the source card side by side, in the gap between stacked cards.
    xdotool({"windowsize", id, "760", "640"});
    // The two widths sit on either side of the layout's limit: 760 still shows the cards side by
    // side, 759 stacks them. Waiting for the size as well keeps a frame drawn before the resize
    // from satisfying the pixel check.
    ASSERT_TRUE(pump([&] { return window->size()[0] == 760 && pixel(30, 320) != pearl_background; }));
    xdotool({"windowsize", id, "759", "640"});
    EXPECT_TRUE(pump([&] { return window->size()[0] == 759 && pixel(30, 320) == pearl_background; }));
}

TEST_F(MainWindow, HistoryOpensItsFrameAndEscapeComesBack) {
    open();
    ASSERT_TRUE(click("History"));
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::History; }));
    EXPECT_TRUE(pump([&] { return record("Back") != nullptr; }));
    // With --window the key is sent straight to this window, so no focus has to be set first.
    xdotool({"key", "--window", std::to_string(window->native_id()), "Escape"});
    EXPECT_TRUE(pump([&] { return app->view_state.screen == Screen::Main; }));
}

TEST_F(MainWindow, TheFootersQuitEndsTheLoop) {
    open();
    ASSERT_TRUE(click("Quit"));
    EXPECT_TRUE(pump([&] { return !running; }));
    EXPECT_TRUE(app->quit_requested);
}

TEST_F(MainWindow, AQuestionsCancelButtonQueuesItsMessage) {
    open();
    app->long_document_prompt = "This document is long. Send it?";
    // A prompt set directly from the test is no input event, so a new frame has to be asked for.
    window->context().request_repaint();
    ASSERT_TRUE(pump([&] { return record("Continue") != nullptr; }));
    ASSERT_TRUE(click("Cancel"));
    // The button only queues a message; the prompt goes when a pass handles it.
    EXPECT_TRUE(pump([&] { return !app->long_document_prompt; }));
}

TEST_F(MainWindow, AnUpdateNoticeFromTheQueueShowsItsLaterButton) {
    open();
    Release release;
    release.latest_version = "99.0.0";
    release.update_available = true;
    // Posted through the event queue, the path by which a finished check reaches the app, instead
    // of being written into its state.
    queue->post(AppEvent{AppEvent::UpdateChecked{release}});
    ASSERT_TRUE(pump([&] { return record("Later") != nullptr; }));
    EXPECT_EQ(record("Open download page"), nullptr);  // no trusted link
    ASSERT_TRUE(click("Later"));
    EXPECT_TRUE(pump([&] { return !app->view_state.update_notice; }));
}

TEST_F(MainWindow, AKeyErrorNoticesButtonOpensTheProvidersTab) {
    open();
    app->view_state.result.notice = StatusNotice{1, "The key was refused.", ""};
    window->context().request_repaint();
    ASSERT_TRUE(click("Preferences"));
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Preferences; }));
    EXPECT_EQ(app->view_state.settings.prefs_tab, 1);
}

TEST_F(MainWindow, WithATrayTheCloseRequestHidesTheWindowAndActivateBringsItBack) {
    // Started before open(), so that the app finds a watcher when it sets up its tray. The test
    // without a tray starts none.
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    open();
    ASSERT_TRUE(app->tray_available());
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    ASSERT_TRUE(test::send_delete_window(window->native_id()));
    // The app's flag changes first and the X server's map state may follow later, so each gets its
    // own wait.
    ASSERT_TRUE(pump([&] { return !app->window_shown->load(); }));
    EXPECT_TRUE(running);
    EXPECT_TRUE(pump([&] { return !mapped(); }));
    // Counted only after the window is unmapped, so the last visible frame cannot be taken for one
    // drawn while hidden.
    const auto drawn = window->frames_drawn();
    pump([] { return false; }, 200ms);
    EXPECT_EQ(window->frames_drawn(), drawn);  // hidden: frames run but nothing is drawn
    const std::string name = watcher->items().front();
    // Activate takes a screen position as its two arguments; the call goes to the bus name the
    // item registered with the watcher.
    ASSERT_EQ(test::gdbus_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"10", "10"}).exit_code, 0);
    EXPECT_TRUE(pump([&] { return app->window_shown->load() && mapped(); }));
    EXPECT_TRUE(running);
}

TEST_F(MainWindow, WithoutATrayTheCloseRequestEndsTheProgram) {
    open();
    ASSERT_FALSE(app->tray_available());
    ASSERT_TRUE(test::send_delete_window(window->native_id()));
    EXPECT_TRUE(pump([&] { return !running; }));
    EXPECT_TRUE(app->quit_requested);
}

TEST_F(MainWindow, DraggedFilesOutlineTheSourceCardAndADropQueuesTheirImport) {
    open();
    const auto file = folder.path() / "dropped.txt";
    std::ofstream(file) << "Hallo";
    test::DragSource source({file});
    ASSERT_TRUE(source.ready());
    const auto target = window->native_id();
    const auto card_edge = [&] { return pixel(21, 320); };
    // The edge's resting colour is sampled, not fixed, so the test asks only that hovering changes
    // it and leaving restores it.
    const auto before = card_edge();
    source.enter(target, 200, 200);
    ASSERT_TRUE(pump([&] { return app->files_hovered; }));
    EXPECT_TRUE(pump([&] { return card_edge() != before; }));
    source.leave(target);
    ASSERT_TRUE(pump([&] { return !app->files_hovered; }));
    EXPECT_TRUE(pump([&] { return card_edge() == before; }));

    source.enter(target, 200, 200);
    // In the drag protocol the target answers a position with a status, and the source drops only
    // after such an answer.
    ASSERT_TRUE(pump([&] { return source.statuses() > 0; }));
    // Read just before the drop, so that a later increase comes from the drop and not from the
    // hovering.
    const uint64_t examinations = app->examination_generation;
    source.drop(target);
    // The drop reaches the examination of offered files.
    const auto queued = [&] { return app->examination_generation > examinations; };
    EXPECT_TRUE(pump(queued));
    EXPECT_TRUE(pump([&] { return !app->files_hovered; }));
}

TEST_F(MainWindow, AMovedAndResizedWindowIsSavedAfterTheQuietPeriod) {
    open();
    const auto id = std::to_string(window->native_id());
    xdotool({"windowmove", id, "100", "80"});
    xdotool({"windowsize", id, "900", "700"});
    // All four values must be in the file together. A save made after the move but before the
    // resize, say 800 by 640 at (100, 80), does not end the wait.
    const auto saved = [&] {
        if (!saved_file_exists()) return false;
        const Settings s = saved_settings();
        return s.window_width == 900 && s.window_height == 700 && s.window_x == 100 && s.window_y == 80;
    };
    // The longer limit leaves room for the quiet period that has to pass after the last change.
    EXPECT_TRUE(pump(saved, 8s));
}

// Removing an attached image lets its preview's texture go after the frame named it and before
// the renderer draws that frame: each way of removing it (its button, the palette's Clear, typing
// into the source) leaves the window drawing, and the sanitizers see no freed texel read.
TEST_F(MainWindow, EachWayOfRemovingAnAttachedImageLeavesTheWindowDrawing) {
    open();
    const auto id = std::to_string(window->native_id());
    const auto png = test::file_bytes(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/integration/red_dot.png");
    const std::string picture(png.begin(), png.end());
    const auto into_source = [&] { xdotool({"mousemove", "--window", id, "200", "450", "click", "1"}); };
    // Each entry performs one removal on a freshly pasted image. An ASSERT that fails inside a
    // lambda leaves only the lambda; the loop's wait for the image to vanish follows in any case.
    const std::pair<std::string_view, std::function<void()>> ways[] = {
        {"its button", [&] { ASSERT_TRUE(click("Remove the image")); }},
        {"the palette's Clear",
         [&] {
             xdotool({"key", "--window", id, "ctrl+k"});
             ASSERT_TRUE(pump([&] { return app->view_state.palette.open; }));
             xdotool({"type", "--delay", "30", "Clear"});
             ASSERT_TRUE(pump([&] { return app->view_state.palette.query == "Clear"; }));
             xdotool({"key", "--window", id, "Return"});
         }},
        {"typing into the source", [&] {
             into_source();
             xdotool({"type", "x"});
         }},
    };
    xdotool({"windowfocus", "--sync", id});
    for (const auto& [way, remove] : ways) {
        // An X selection is served by its owner, so xclip must stay alive until the paste is done;
        // -quiet keeps it in the foreground as this child process.
        test::ChildProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i"}, picture);
        // Pasting before xclip owns the selection would find no picture, so the test first reads
        // it back.
        ASSERT_TRUE(test::eventually([] {
            return test::run_process({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}).exit_code == 0;
        }));
        into_source();
        xdotool({"key", "ctrl+v"});
        // The picture can be present before its texture is, and it is the texture's removal that
        // matters here.
        ASSERT_TRUE(pump([&] { return app->source_image && app->source_image->texture; })) << way;
        ASSERT_TRUE(pump([&] { return record("Remove the image") != nullptr; })) << way << ": the preview is drawn";
        remove();
        EXPECT_TRUE(pump([&] { return !app->source_image; })) << way;
        const auto drawn = window->frames_drawn();
        window->context().request_repaint();
        // Strictly more than two further frames: from 40 drawn, the wait ends at 43. That takes
        // the window past the frame that still named the texture.
        EXPECT_TRUE(pump([&] { return window->frames_drawn() > drawn + 2; })) << way;
        EXPECT_TRUE(running) << way;
    }
}

// Empties the autostart folder before and after each test without opening the window, so that a
// test can first lay out what the app will find there. The whole folder is removed, not just the
// entry.
class Autostart : public MainWindow {
protected:
    void SetUp() override {
        const auto entry = autostart::entry_path();
        ASSERT_TRUE(entry.has_value());
        folder_path = entry->parent_path();
        std::filesystem::remove_all(folder_path);
    }
    void TearDown() override {
        // The app is gone before the folder is, so it cannot write an entry into it again.
        MainWindow::TearDown();
        std::filesystem::remove_all(folder_path);
    }
    std::filesystem::path folder_path;
};

TEST_F(Autostart, APresentEntryTurnsTheSwitchOnAndTheSamePassSavesIt) {
    // Written before open(), since the app has to discover the entry by itself.
    ASSERT_TRUE(autostart::set_enabled(true, false).has_value());
    open();
    ASSERT_TRUE(pump([&] { return app->view_state.settings.general.auto_start_with_os; }));
    EXPECT_TRUE(pump([&] { return saved_file_exists() && saved_settings().auto_start_with_os; }, 8s));
}

TEST_F(Autostart, AWriteThatFailsTurnsTheSwitchBackOff) {
    // SetUp removed the folder and its parent may never have existed. A plain file then takes the
    // folder's name, so no entry can be created beneath it.
    std::filesystem::create_directories(folder_path.parent_path());
    std::ofstream(folder_path) << "not a folder";  // root ignores read-only modes, not this
    open();
    // The probe's answer can set the switch too, so it must be in before the test changes the
    // switch.
    ASSERT_TRUE(pump([&] { return !app->autostart_sync->probing(); }));
    app->view_state.settings.general.auto_start_with_os = true;
    window->context().request_repaint();
    ASSERT_TRUE(pump([&] { return app->autostart_sync->failure().has_value(); }));
    EXPECT_EQ(app->autostart_sync->failure(), AutostartError::WriteFailed);
    EXPECT_TRUE(pump([&] { return !app->view_state.settings.general.auto_start_with_os; }));
    // Further frames give the switch's return to off a chance to start another job, which the next
    // check rules out.
    pump([] { return false; }, 300ms);
    EXPECT_FALSE(app->autostart_sync->applying());  // no further job
    std::filesystem::remove(folder_path);
}

}  // namespace
}  // namespace vellumary
