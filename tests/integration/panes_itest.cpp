// The source and result panes of the real App in a real window on the private display: xdotool
// types into the editor and starts the translation, a loopback provider streams the answer piece
// by piece on the test's signal, and the window's pixels show the buttons and the result.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/screens/main_window_panes.h"
#include "src/display/widgets/widgets.h"
#include "support/process.h"
#include "support/scripted_provider.h"
#include "support/spare_keys.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using toolkit::Rect;

// Checks the panes from typed text to streamed answer, judging the result by the pixels as well as
// by the app's state. The fixture opens an 800 by 480 window at the screen's corner and connects
// the app to a loopback server. PanesView draws both panes in each frame and carries out the
// messages they return. Tests send input or a piece of the answer, pump until the state shows it,
// then settle before reading pixels. Both cards span y 16 to 464, with a 16 pixel gap between
// them.
constexpr Rect source_card{{16, 16}, {392, 464}};
constexpr Rect result_card{{408, 16}, {784, 464}};
// The source card shrinks from (16, 16)-(392, 464) to (30, 30)-(378, 450), which leaves its pane
// 348 pixels wide.
constexpr float card_inset = 14;
const std::string typed = "Gr\u00fc\u00dfe, \u043c\u0438\u0440";
const std::string arabic = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";

// Stands in for the main screen: two cards with the panes, the Ctrl+Enter shortcut, and the
// starts and cancels that the dispatcher does not take yet.
class PanesView : public toolkit::WindowApp {
public:
    explicit PanesView(App& app) : app_(app) {}

    void raw_input_hook(toolkit::InputLog& input) override { app_.raw_input_hook(input); }
    std::array<float, 4> clear_colour(const toolkit::Style& style) const override { return app_.clear_colour(style); }
    // The app's own logic runs first, then the shortcut and the panes collect messages, and only
    // then are these carried out, so a message never changes the state halfway through the drawing
    // of the panes.
    void update(toolkit::Context& ctx) override {
        app_.logic(ctx);
        std::vector<UiMessage> messages;
        toolkit::Ui root = ctx.root();
        const auto& palette = widgets::current_palette(ctx);
        // Painted before the panes, so that their content lies on top of the surfaces.
        for (const Rect card : {source_card, result_card}) {
            root.painter().add(toolkit::RectShape{card, toolkit::Rounding::same(14), palette.surface, {}, {}, 0});
        }
        // Consumed before the source pane is drawn; otherwise the editor could take the Enter as a
        // line break.
        if (ctx.input().consume_key(toolkit::Key::Enter, {false, true, false, false}, false) > 0) {
            messages.emplace_back(UiMessage::Translate{});
        }
        const Rect source = source_card.shrink(card_inset);
        // Filled in for the pane's inner width before source_pane() receives it.
        main_window::ButtonsRowLayout layout;
        (void)main_window::buttons_row(layout, ctx, source.width());
        toolkit::Ui source_area = root.child(source, toolkit::Direction::TopDown);
        main_window::source_pane(app_, layout, messages, source_area);
        toolkit::Ui result_area = root.child(result_card.shrink(card_inset), toolkit::Direction::TopDown);
        main_window::result_pane(app_, messages, result_area);
        // Starts and cancels are handled here at once; everything else keeps its order and goes to
        // the dispatcher afterwards.
        std::vector<UiMessage> rest;
        for (auto& message : messages) {
            if (message.is<UiMessage::Translate>()) {
                app_.start_translation(ctx, false, false, false, false);
            } else if (message.is<UiMessage::CancelButton>()) {
                app_.cancel_request(ctx);
            } else {
                rest.push_back(std::move(message));
            }
        }
        app_.dispatch(ctx, std::move(rest));
    }

private:
    // Not owned. The app must outlive the view, which is why TearDown resets the view first.
    App& app_;
};

class PanesInAWindow : public testing::Test {
protected:
    void SetUp() override {
        // The tests find buttons by their English labels.
        i18n::set_language("en");
        server.start();
        toolkit::WindowOptions options;
        options.width = 800;
        options.height = 480;
        // At the screen's origin window coordinates equal screen coordinates, which click_at()
        // relies on.
        options.position = std::array<int, 2>{0, 0};
        auto opened = toolkit::Window::open(options);
        // A failure here skips the test's body but not TearDown, where resetting empty pointers
        // does nothing.
        ASSERT_TRUE(opened.has_value()) << opened.error();
        window = std::move(*opened);
        window->keep_frame_pixels(true);
        // An event posted from a worker wakes the window through the same cell that the app
        // receives below.
        queue = std::make_shared<EventQueue>([this](const AppEvent&) { window::wake(*cell); });

        StartupRecord start;
        start.view_state = app::default_view_state(app::default_view());
        start.event_queue = queue;
        start.wake_cell = cell;
        // The limits in accent() and ink() suit the light theme, with dark text on a light
        // surface.
        start.theme_preference = main::ThemeChoice::Light;
        // The update runtime and the tray answer with errors, so the app runs without either, and
        // its data goes to the temporary folder.
        AppServices services;
        services.update_runtime = []() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
            return std::unexpected(std::make_error_code(std::errc::not_supported));
        };
        services.start_tray = [](platform::TraySpec) -> std::expected<std::unique_ptr<platform::Tray>, platform::TrayError> {
            return std::unexpected(platform::TrayError{"no tray in this test"});
        };
        services.data_folder = [this] { return std::optional(folder.path()); };
        app = std::make_unique<App>(window->context(), window.get(), std::move(start), std::move(services));
        auto& providers = app->view_state.settings.providers;
        providers.provider_id = "Ollama";
        providers.ollama_server_url = server.url("");
        providers.rows[4].model = "model-1";
        view = std::make_unique<PanesView>(*app);
        settle();
    }

    // Users go before what they use: the view refers to the app, and the app holds the window's
    // context and pointer. The provider stops first and the server last.
    void TearDown() override {
        provider.stop();
        view.reset();
        app.reset();
        window.reset();
        server.stop();
    }

    // Draws frames until the condition holds; input and answers arrive between frames.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // At least one frame is drawn before the condition is first asked, so input sent just
            // before the call has a chance to count.
            window->step(*view, false);
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        // Asked once more after the deadline, for a condition that came true during the last
        // sleep. A condition that is always false simply draws frames for the whole limit.
        return done();
    }
    // A few frames more, so that the atlas holds every new character and the pixels are final.
    void settle() {
        for (int i = 0; i < 12; ++i) window->step(*view, false);
    }
    static void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }
    // Cuts the fraction off, as xdotool is given whole pixels: 204.5 becomes "204".
    static std::string at(float v) { return std::to_string(static_cast<int>(v)); }
    void click_at(toolkit::Vec2 p) { xdotool({"mousemove", at(p.x), at(p.y), "click", "1"}); }

    // Returns the first record with this label, or null when the last frame drew no such control.
    // The tests use the pointer at once, before another frame is drawn.
    [[nodiscard]] const toolkit::AccessRecord* record(std::string_view label) const {
        for (const auto& r : window->context().access().records()) {
            if (r.label == label) return &r;
        }
        return nullptr;
    }
    [[nodiscard]] const toolkit::AccessRecord* record_of(toolkit::AccessRole role) const {
        for (const auto& r : window->context().access().records()) {
            if (r.role == role) return &r;
        }
        return nullptr;
    }
    // The button's surface beside its label, where neither text nor ring is drawn.
    [[nodiscard]] std::array<int, 3> surface_of(std::string_view label) const {
        const auto* r = record(label);
        // No real colour has negative parts, and accent() rejects this one: -1 is 69 away from
        // 0x44. EXPECT_FALSE(accent(...)) therefore also passes for an absent button, so the tests
        // check that the record exists first.
        if (r == nullptr) return {-1, -1, -1};
        const auto px = window->read_pixels(static_cast<int>(r->rect.min.x) + 6, static_cast<int>(r->rect.center().y), 1, 1);
        return {px[0], px[1], px[2]};
    }
    [[nodiscard]] static bool accent(std::array<int, 3> c) {
        // Accepts red 45 to 91, green 81 to 127 and blue 185 to 243, which leaves room for small
        // differences in shade.
        return std::abs(c[0] - 0x44) < 24 && std::abs(c[1] - 0x68) < 24 && std::abs(c[2] - 0xd6) < 30;
    }
    // Dark pixels (the text's ink) in a part of the window.
    [[nodiscard]] int ink(Rect part) const {
        const int w = static_cast<int>(part.width());
        const int h = static_cast<int>(part.height());
        const auto px = window->read_pixels(static_cast<int>(part.min.x), static_cast<int>(part.min.y), w, h);
        int dark = 0;
        // Four bytes make a pixel; the fourth is skipped. All three colours must be dark, so the
        // accent colour, with its high blue, is not counted as ink.
        for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
            if (px[i] < 100 && px[i + 1] < 100 && px[i + 2] < 100) ++dark;
        }
        return dark;
    }
    // Needs a drawn result pane, as the record is used without a null check. The 10 pixels taken
    // off each side keep the pane's edge out of the ink count.
    [[nodiscard]] Rect result_inner() const { return record_of(toolkit::AccessRole::Document)->rect.shrink(10); }
    [[nodiscard]] std::string shown() const {
        std::string out;
        // Paragraphs are joined without a separator, so an expected text must not contain the
        // breaks between them.
        for (const auto& p : app->view_state.result_paragraphs) out += p;
        return out;
    }
    // Sends one piece and waits until the pane shows everything sent so far.
    bool stream(std::size_t request, const std::string& piece, const std::string& expected) {
        // The expected text is everything shown so far, not just this piece, because shown()
        // returns the whole result.
        provider.send(request, test::sse_piece(piece));
        const bool arrived = pump([&] { return shown() == expected; });
        settle();
        if (!arrived) {
            // Adds the state and notice to the report without ending the test; the false result
            // lets the caller's ASSERT_TRUE do that.
            ADD_FAILURE() << "shown: \"" << shown() << "\", state " << static_cast<int>(app->view_state.result.job_state)
                          << ", notice " << (app->view_state.result.notice ? app->view_state.result.notice->text : "none");
        }
        return arrived;
    }

    test::TempDir folder;
    test::LoopbackServer server;
    // Declared after the server it refers to, so it is also destroyed before it.
    test::ScriptedProvider provider{server};
    std::shared_ptr<window::WakeCell> cell = std::make_shared<window::WakeCell>();
    std::shared_ptr<EventQueue> queue;
    std::unique_ptr<toolkit::Window> window;
    std::unique_ptr<App> app;
    std::unique_ptr<PanesView> view;
};

TEST_F(PanesInAWindow, TypedTextIsTranslatedPieceByPieceAndAnArabicAnswerIsRightAligned) {
    ASSERT_NE(record("Translate"), nullptr);
    EXPECT_FALSE(accent(surface_of("Translate"))) << "dimmed without a text";
    // A dimmed button is lighter than the full accent, whose red is near 68.
    EXPECT_GT(surface_of("Translate")[0], 85);

    // Stays alive to the end of the test, so the keys for the accented and Cyrillic letters are
    // there while xdotool types.
    const test::SpareKeys keys(typed);
    click_at(record_of(toolkit::AccessRole::MultilineTextInput)->rect.center());
    // The editor must have handled the click and taken the focus before the first key arrives, or
    // letters would be lost.
    pump([] { return false; }, 300ms);
    xdotool({"type", "--delay", "30", typed});
    ASSERT_TRUE(pump([&] { return app->view_state.source_text == typed; })) << app->view_state.source_text;
    settle();
    EXPECT_TRUE(accent(surface_of("Translate"))) << "in the accent colour once it can run";

    xdotool({"key", "ctrl+Return"});
    ASSERT_TRUE(pump([&] { return provider.requests() == 1; }));
    settle();
    ASSERT_NE(record("Cancel"), nullptr) << "Cancel stands where Translate was while the answer streams";
    EXPECT_EQ(record("Translate"), nullptr);
    EXPECT_FALSE(accent(surface_of("Cancel")));

    // The first piece is long enough to pass the gate that keeps a language tag off the screen.
    ASSERT_TRUE(stream(0, "Bonjour le monde", "Bonjour le monde"));
    // Ink is compared between pieces: it must grow with each one, which shows that the text was
    // drawn as it arrived and not only at the end.
    const int first = ink(result_inner());
    EXPECT_GT(first, 0);
    ASSERT_TRUE(stream(0, ", comment", "Bonjour le monde, comment"));
    const int second = ink(result_inner());
    EXPECT_GT(second, first);
    ASSERT_TRUE(stream(0, " allez-vous ?", "Bonjour le monde, comment allez-vous ?"));
    EXPECT_GT(ink(result_inner()), second);
    // An empty piece ends the answer, and the job is then expected to reach Done.
    provider.send(0, "");
    ASSERT_TRUE(pump([&] { return app->view_state.result.job_state == JobState::Done; }));
    settle();
    EXPECT_TRUE(accent(surface_of("Translate")));

    // Another text, so that the answer does not come from the translation cache; typed, since the
    // editor keeps the keyboard after Ctrl+Enter.
    xdotool({"key", "ctrl+a"});
    // Typing over the selection replaces the old text as a whole.
    xdotool({"type", "--delay", "30", "Good evening"});
    ASSERT_TRUE(pump([&] { return app->view_state.source_text == "Good evening"; })) << app->view_state.source_text;
    settle();
    click_at(record("Translate")->rect.center());
    ASSERT_TRUE(pump([&] { return provider.requests() == 2; }));
    // Requests are numbered from 0, so the second translation is answered under 1.
    ASSERT_TRUE(stream(1, arabic, arabic));
    provider.send(1, "");
    ASSERT_TRUE(pump([&] { return app->view_state.result.job_state == JobState::Done; }));
    settle();
    const Rect inner = result_inner();
    const float middle = inner.center().x;
    // A band 24 pixels high at the top of the result, split at its middle: right-aligned text
    // leaves the left half empty and puts its ink in the right one.
    const Rect first_line{inner.min, {inner.max.x, inner.min.y + 24}};
    EXPECT_EQ(ink({first_line.min, {middle, first_line.max.y}}), 0) << "nothing on the left";
    EXPECT_GT(ink({{middle, first_line.min.y}, first_line.max}), 20) << "the Arabic line ends at the right edge";
}

}  // namespace
}  // namespace vellumary
