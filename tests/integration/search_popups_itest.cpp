// The command palette and the model picker of the real App in a real window on the private
// display, driven through xdotool: the palette's rows by query, language and state, a command run
// from it, its keys taken over the open picker; the picker's rows over the session's keyring, a
// listing loaded from its link on a loopback server, a row chosen into the settings file and used
// by the next translation.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"
#include "core/usage/listed.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/access.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "src/screens/main_window.h"
#include "src/screens/model_picker.h"
#include "src/screens/ui.h"
#include "support/app_window.h"
#include "support/keyboard_layout.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// These constants index ProvidersView::rows, and use_endpoint pairs position 8 with the id
// "OpenAICompatible". If the providers change order, the constants must follow, or the tests would
// set up another provider's row.
constexpr std::size_t openai = 0;
constexpr std::size_t compatible = 8;

// The finish reason goes into the JSON without quotes, so the default gives a bare null and a
// caller who wants a string brings its own quotes, as with "\"stop\"". The content is not escaped,
// so it must hold no quote or backslash. The empty line at the end closes the server-sent event.
std::string piece(std::string_view content, std::string_view finish = "null") {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + std::string(content) +
           "\"},\"finish_reason\":" + std::string(finish) + "}]}\n\n";
}

// A compatible endpoint: lists three models, and streams each translation's first words at once
// and the rest once released. It keeps the bodies of the translation requests.
class Endpoint {
public:
    // Both routes are registered before the server starts. Their handlers run on the server's
    // threads and capture this, so what they share with the test thread goes through mutex_.
    Endpoint() {
        server_.server().Get("/v1/models", [this](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                ++listings_;
            }
            res.set_content(R"({"object":"list","data":[{"id":"chosen-model"},{"id":"server-b"},{"id":"server-c"}]})",
                            "application/json");
        });
        server_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The body is kept before the answer starts, so bodies() shows a request as soon
                // as it has arrived, even while its stream is still held back. The block ends the
                // lock before the response is set up.
                std::lock_guard lock(mutex_);
                bodies_.push_back(req.body);
            }
            // httplib calls a chunked provider again until the sink is done. This one writes the
            // whole answer in a single call, waiting in the middle, and then calls done(), so
            // "Bonjour" goes out once.
            res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
                const std::string first = piece("Bonjour");
                sink.write(first.data(), first.size());
                // The wait ends on release() or when the server stops, so a test that fails before
                // releasing does not leave the handler waiting for good.
                while (!released() && server_.wait_or_stop(10ms)) {
                }
                // The leading space joins the pieces to "Bonjour le monde". An empty piece then
                // carries the stop reason, and the [DONE] line ends the stream.
                const std::string rest = piece(" le monde") + piece("", "\"stop\"") + "data: [DONE]\n\n";
                sink.write(rest.data(), rest.size());
                sink.done();
                return true;
            });
        });
        server_.start();
    }
    // The members declared after server_ are destroyed before it, and the handlers use them.
    // Stopping here, while all of them still exist, keeps a late request from touching a destroyed
    // mutex or list.
    ~Endpoint() { server_.stop(); }

    [[nodiscard]] std::string address() const { return server_.url(""); }
    // Nothing sets the flag back, so requests that come after a release are answered without a
    // pause. A test can therefore release before it sends.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    [[nodiscard]] int listings() {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    // Returns a copy made under the lock, so the caller can look through it while a handler
    // appends another body.
    [[nodiscard]] Strings bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    bool released() {
        std::lock_guard lock(mutex_);
        return released_;
    }

    test::LoopbackServer server_;
    // Guards listings_, bodies_ and released_. It is not recursive, so a handler must not call
    // released() or the public readers while it holds the lock.
    std::mutex mutex_;
    int listings_ = 0;
    Strings bodies_;
    bool released_ = false;
};

// The keyring outlives a test, so a key left there would show up in the next one. The exit code is
// ignored because having no such key is a fine outcome here.
void clear_key(std::string_view provider) {
    (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", std::string(provider)});
}

// SetUp does not open the window: a test first prepares files, keyring entries or startup changes,
// and then calls open(). After that it works in pairs, an input sent through xdotool and a pump()
// that runs the app until its state or its access records show the effect. Reading the state
// straight after an input would race with the app.
class SearchPopups : public testing::Test, protected test::WindowedApp {
protected:
    // Rows are compared by their English labels, so the language is fixed before the app builds
    // any.
    void SetUp() override {
        i18n::set_language("en");
        clear_key("OpenAI");
    }

    // The endpoint is released first, so that an answer still held back can end. The app goes
    // before the window whose context it works with, and the key is cleared once no app is left to
    // use it. The language is process-wide and one test starts in French, so it is set back for
    // the next test.
    void TearDown() override {
        endpoint.release();
        app.reset();
        window.reset();
        clear_key("OpenAI");
        i18n::set_language("en");
    }

    // The adjust callback changes the startup record after the key store is set and before the app
    // is built, and what it changes there is not written to the settings file. The assertions in
    // here end this function alone: a caller goes on after a failure unless it checks for one.
    void open(const std::function<void(StartupRecord&)>& adjust = {}) {
        // The first-launch assistant was offered before, so the main screen shows.
        ASSERT_TRUE(SettingsStore::load(folder.path() / "settings.v2.json")->update([](Settings& s) {
            s.onboarding_offered = true;
            s.preconnect = false;
        }));
        const std::string error = open_app(test::top_left_window(), [&](StartupRecord& start, AppServices& services) {
            // The store works over the session's real keyring, so a key that a test stores with
            // secret-tool can be read by the app.
            start.key_store = std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>());
            const auto usage_file = folder.path() / "usage.v2.json";
            // The path is captured by value because the factory is kept in the services and can be
            // called after this callback has returned.
            services.usage_ledger = [usage_file] {
                return std::make_shared<UsageLedger>(usage_file, std::nullopt, false, usage::system_now);
            };
            if (adjust) adjust(start);
        });
        ASSERT_EQ(error, "");
        window->keep_frame_pixels(true);
        // A condition that stays false makes pump run frames for the whole limit. The tests use
        // this as a pause in which the app goes on working, where a plain sleep would stop it.
        pump([] { return false; }, 300ms);
        // Without a window manager the keys go to the window under the pointer.
        xdotool({"mousemove", "--window", window_id(), "400", "600"});
    }

    // The compatible endpoint as the current provider, with a chosen model.
    static void use_endpoint(StartupRecord& start, const std::string& address) {
        // The model is set twice, as the chosen value and as the text of its field, so that the
        // card starts with both in agreement. Its id is among the three that the endpoint lists.
        ProvidersView& providers = start.view_state.settings.providers;
        providers.provider_id = "OpenAICompatible";
        providers.rows[compatible].base_url_text = address;
        providers.rows[compatible].model = "chosen-model";
        providers.rows[compatible].model_text = "chosen-model";
    }

    // Hides the base's pump to give it a default limit of ten seconds. The result tells whether
    // the condition came true in time, so the tests assert on it.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return WindowedApp::pump(done, limit);
    }

    // The arguments come by value because the program's name is put in front of them. A zero exit
    // code tells that xdotool ran, not that the app has handled the input, so a pump has to
    // follow. A failure here is recorded but does not end the calling test.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }
    void key(const std::string& keys) { xdotool({"key", "--window", window_id(), keys}); }
    void type(const std::string& text) { xdotool({"type", "--window", window_id(), text}); }

    // Collects the list items of the whole window in record order, so an exact comparison checks
    // both the set and the order. A label holds the row's full text: a command comes with its
    // shortcut, as in "Copy Ctrl+Shift+C", and a model comes after its provider's name.
    [[nodiscard]] Strings rows() const {
        Strings labels;
        for (const auto& r : window->context().access().records()) {
            if (r.role == toolkit::AccessRole::ListItem) labels.push_back(r.label);
        }
        return labels;
    }
    // The list is kept in a local because rows() returns a new vector at each call, and iterators
    // from two calls could not be compared.
    [[nodiscard]] bool has_row(std::string_view label) const {
        const Strings all = rows();
        return std::ranges::find(all, label) != all.end();
    }
    [[nodiscard]] bool focused(std::string_view field) const {
        return window->context().has_focus(widgets::text_input_id(field));
    }
    // Waits for the focus as well as for the open flag: text typed before the search field has the
    // keyboard would not reach the query.
    bool open_palette() {
        key("ctrl+k");
        return pump([&] { return app->view_state.palette.open && focused("command-palette-search"); });
    }
    // The picker over three models of the endpoint, opened by its chord and moved one row down.
    bool picker_on_its_second_row() {
        const std::string address = endpoint.address();
        open([&](StartupRecord& start) {
            use_endpoint(start, address);
            ProviderRow& row = start.view_state.settings.providers.rows[compatible];
            // The models are put in together with the loaded state, so the picker starts with its
            // three rows and the test needs no listing from the endpoint.
            row.models = {"chosen-model", "server-b", "server-c"};
            row.model_list = ModelListState::Loaded{};
        });
        key("ctrl+m");
        // The arrow is sent once the search field has the focus, so it reaches the picker. The
        // selection counts from 0, so 1 is the second row.
        if (!pump([&] { return app->view_state.model_picker.open && focused("model-picker-search"); })) return false;
        key("Down");
        return pump([&] { return app->view_state.model_picker.selected == 1; });
    }
    // The source editor takes the keyboard from a click into it.
    bool click_source() {
        const toolkit::AccessRecord* editor = nullptr;
        for (const auto& r : window->context().access().records()) {
            if (r.role == toolkit::AccessRole::MultilineTextInput) editor = &r;
        }
        // The centre is computed before the click runs any frames, after which the record pointer
        // may no longer be valid. The checks stop at the first failure, so a missing editor gives
        // false without a click.
        return editor != nullptr && click_at(editor->rect.center()) && pump([&] { return focused("source"); });
    }
    // A click in three steps with frames between them: the popups' rows act on the press.
    bool press_at(toolkit::Vec2 at) {
        // The point comes by value, so it stays good when the frames between the steps replace the
        // records it was taken from. The casts cut the fraction off: 412.7 becomes 412.
        const auto x = std::to_string(static_cast<int>(at.x));
        const auto y = std::to_string(static_cast<int>(at.y));
        if (test::run_process({"xdotool", "mousemove", "--window", window_id(), x, y}).exit_code != 0) return false;
        pump([] { return false; }, 150ms);
        if (test::run_process({"xdotool", "mousedown", "1"}).exit_code != 0) return false;
        // The button stays down for these frames, so a popup that acts on the press has already
        // changed when the release arrives.
        pump([] { return false; }, 150ms);
        return test::run_process({"xdotool", "mouseup", "1"}).exit_code == 0;
    }
    // Turns a fatal failure into a false result that a caller can assert on. It also gives false
    // when the same test had a fatal failure earlier.
    bool click_at(toolkit::Vec2 at) {
        WindowedApp::click(at);
        return !HasFatalFailure();
    }

    std::string window_id() const { return std::to_string(window->native_id()); }
    // Loads the file anew at each call, so it shows what the app has written and not what it holds
    // in memory.
    Settings saved_settings() const { return SettingsStore::load(folder.path() / "settings.v2.json")->snapshot(); }

    // GoogleTest builds a new fixture for each test, so the listing count, the kept bodies and the
    // release flag start fresh.
    Endpoint endpoint;
};

TEST_F(SearchPopups, ThePaletteFindsTheThemesAndRunsTheChosenOne) {
    open();
    ASSERT_TRUE(open_palette());
    type("theme");
    // Both themes must match, in this order, because the Down and Return below rely on Graphite
    // being at index 1.
    ASSERT_TRUE(pump([&] { return rows() == Strings{"Pearl", "Graphite"}; }))
        << app->view_state.palette.query << " / " << testing::PrintToString(rows());
    key("Down");
    ASSERT_TRUE(pump([&] { return app->view_state.palette.selected == 1; }));
    key("Return");
    ASSERT_TRUE(pump([&] { return !app->view_state.palette.open && window->context().dark_mode(); }));
    const auto clear = widgets::clear_colour(window->context().style());
    // The theme's components run from 0 to 255 and the clear colour from 0 to 1, so a component of
    // 51 would be expected as 0.2. Red and blue are compared, which would also catch swapped
    // channels.
    EXPECT_FLOAT_EQ(clear[0], widgets::GRAPHITE.background.r / 255.0f);
    EXPECT_FLOAT_EQ(clear[2], widgets::GRAPHITE.background.b / 255.0f);

    ASSERT_TRUE(open_palette());
    // A reopened palette has to start with an empty query: with the earlier word left in it, the
    // text would now be "themedark".
    type("dark");
    ASSERT_TRUE(pump([&] { return rows() == Strings{"Graphite"}; }));
    const toolkit::AccessRecord* graphite = record("Graphite");
    ASSERT_NE(graphite, nullptr);
    ASSERT_TRUE(press_at(graphite->rect.center()));
    EXPECT_TRUE(pump([&] { return !app->view_state.palette.open; })) << "a click on a row runs it";
}

TEST_F(SearchPopups, WithTheFrenchInterfaceTheEnglishWordsStopMatching) {
    // The startup record takes the language as an index into the interface codes, so it is looked
    // up by its code. The loop relies on "fr" being among them.
    std::size_t french = 0;
    while (ui::interface_code(french) != "fr") ++french;
    open([french](StartupRecord& start) { start.view_state.interface_choice = french; });
    ASSERT_TRUE(open_palette());
    type("dark");
    // The query must have arrived in full before the rows are judged, since an empty list could
    // otherwise mean that nothing has been drawn yet.
    ASSERT_TRUE(pump([&] { return app->view_state.palette.query == "dark"; }));
    EXPECT_TRUE(pump([&] { return record("Aucune commande ne correspond à votre recherche.") != nullptr; }));
    EXPECT_TRUE(rows().empty());
    // Selects the old word so that typing replaces it. Without this the query would become
    // "darksombre".
    key("ctrl+a");
    type("sombre");
    EXPECT_TRUE(pump([&] { return rows() == Strings{"Graphite"}; }));
}

TEST_F(SearchPopups, WhileATranslationStreamsTranslateIsGoneAndCopyComesWithTheText) {
    const std::string address = endpoint.address();
    open([&](StartupRecord& start) { use_endpoint(start, address); });
    ASSERT_TRUE(open_palette());
    // A row that is expected comes first: once Clear is there the list has been drawn, and the
    // absence of Translate below means something.
    EXPECT_TRUE(pump([&] { return has_row("Clear"); }));
    EXPECT_FALSE(has_row("Translate Ctrl+Enter")) << "no source text yet";
    key("Escape");
    ASSERT_TRUE(click_source());
    type("Hello");
    ASSERT_TRUE(pump([&] { return app->view_state.source_text == "Hello"; }));
    ASSERT_TRUE(open_palette());
    ASSERT_TRUE(pump([&] { return has_row("Translate Ctrl+Enter"); }));
    key("Escape");
    // Puts the keyboard back into the source editor after the palette has closed, so the chord is
    // sent from there.
    ASSERT_TRUE(click_source());
    key("ctrl+Return");
    ASSERT_TRUE(pump([&] { return app->view_state.result.job_state == JobState::Translating; }));
    ASSERT_TRUE(open_palette());
    ASSERT_TRUE(pump([&] { return has_row("Clear"); }));
    EXPECT_FALSE(has_row("Translate Ctrl+Enter")) << "not while the answer streams";
    EXPECT_FALSE(has_row("Copy Ctrl+Shift+C")) << "nothing shown yet";
    // The palette stays open from here on and gets no key. The new rows can therefore come only
    // from the job's change of state.
    endpoint.release();
    ASSERT_TRUE(pump([&] { return app->view_state.result.job_state == JobState::Done && has_row("Copy Ctrl+Shift+C"); }))
        << testing::PrintToString(rows());
    // The row may appear once and no more, which has_row alone would not tell.
    EXPECT_EQ(std::ranges::count(rows(), std::string("Copy Ctrl+Shift+C")), 1);
    EXPECT_TRUE(has_row("Translate Ctrl+Enter"));
}

TEST_F(SearchPopups, OverTheModelPickerThePaletteTakesTheKeys) {
    ASSERT_TRUE(picker_on_its_second_row());
    ASSERT_TRUE(open_palette());
    key("Down");
    ASSERT_TRUE(pump([&] { return app->view_state.palette.selected == 1; }));
    key("Escape");
    ASSERT_TRUE(pump([&] { return !app->view_state.palette.open; }));
    // The picker was on row 1 before the palette opened. Had the Down reached it too, it would now
    // be on row 2, and had the Escape reached it, it would be closed. The pause gives such a stray
    // effect time to show.
    pump([] { return false; }, 200ms);
    EXPECT_TRUE(app->view_state.model_picker.open);
    EXPECT_EQ(app->view_state.model_picker.selected, 1u);
}

TEST_F(SearchPopups, AfterTheArrowsThePickersSearchFieldStillTakesTheTyping) {
    ASSERT_TRUE(picker_on_its_second_row());
    pump([] { return false; }, 200ms);
    EXPECT_TRUE(focused("model-picker-search"));
    type("server");
    EXPECT_TRUE(pump([&] { return app->view_state.model_picker.query == "server"; })) << app->view_state.model_picker.query;
    // The query drops "chosen-model", so the indices now count the two rows that are left.
    EXPECT_TRUE(pump([&] { return rows() == Strings{"Compatible OpenAI server-b", "Compatible OpenAI server-c"}; }))
        << testing::PrintToString(rows());
    key("Up");
    ASSERT_TRUE(pump([&] { return app->view_state.model_picker.selected == 0; }));
    // The letter must land at the end of the query. If Up had also moved the caret to the start of
    // the field, the query would read "cserver".
    type("c");
    EXPECT_TRUE(pump([&] { return app->view_state.model_picker.query == "serverc"; })) << app->view_state.model_picker.query;
}

// Shortcuts name keys: under a Cyrillic and a Greek layout the keys where a US keyboard has K and M
// open the palette and the model picker, and neither types its letter into the source.
TEST_F(SearchPopups, UnderNonLatinLayoutsCtrlKAndCtrlMOpenThePopups) {
    const std::string address = endpoint.address();
    open([&](StartupRecord& start) {
        use_endpoint(start, address);
        ProviderRow& row = start.view_state.settings.providers.rows[compatible];
        row.models = {"chosen-model", "server-b"};
        row.model_list = ModelListState::Loaded{};
    });
    // xdotool takes keysym names, so each layout brings the names that its own keys produce where
    // a US keyboard has K and M.
    struct Layout {
        std::string name, k, m;  // the layout and its keysyms on the K and M keys
    };
    for (const Layout& layout : {Layout{"ru", "Cyrillic_el", "Cyrillic_softsign"}, Layout{"gr", "Greek_kappa", "Greek_mu"}}) {
        SCOPED_TRACE(layout.name);
        const test::KeyboardLayout switched(layout.name);
        ASSERT_TRUE(switched.active());
        pump([] { return false; }, 300ms);  // the window reads the new keymap
        ASSERT_TRUE(click_source());
        key("ctrl+" + layout.k);
        EXPECT_TRUE(pump([&] { return app->view_state.palette.open; })) << "Ctrl+K";
        key("Escape");
        ASSERT_TRUE(pump([&] { return !app->view_state.palette.open; }));
        // The source has the focus before each chord, so a letter that slipped through would be
        // typed there and the check at the end of the pass would see it.
        ASSERT_TRUE(click_source());
        key("ctrl+" + layout.m);
        EXPECT_TRUE(pump([&] { return app->view_state.model_picker.open; })) << "Ctrl+M";
        key("Escape");
        ASSERT_TRUE(pump([&] { return !app->view_state.model_picker.open; }));
        pump([] { return false; }, 200ms);
        EXPECT_EQ(app->view_state.source_text, "") << "a chord types nothing";
    }
}

// Down past the rows the list shows scrolls it: the highlighted row stays in view, and Enter
// chooses the row the user sees highlighted.
TEST_F(SearchPopups, DownsPastTheVisibleRowsScrollThePickerAndEnterChoosesTheRowShown) {
    const std::string address = endpoint.address();
    Strings models;
    // Eighteen rows, model-0 to model-17, are meant to be more than the list can show. The
    // assertion on shown_rows below checks that this holds for the window's real size.
    for (int i = 0; i < 18; ++i) models.push_back("model-" + std::to_string(i));
    open([&](StartupRecord& start) {
        use_endpoint(start, address);
        ProviderRow& row = start.view_state.settings.providers.rows[compatible];
        row.models = models;
        row.model = models.front();
        row.model_text = models.front();
        row.model_list = ModelListState::Loaded{};
    });
    key("ctrl+m");
    ASSERT_TRUE(pump([&] { return app->view_state.model_picker.open && focused("model-picker-search"); }));
    // The endpoint's rows first (the one in use leads), then any other provider's.
    ASSERT_TRUE(pump([&] { return has_row("Compatible OpenAI model-17"); })) << testing::PrintToString(rows());
    ASSERT_EQ(rows().front(), "Compatible OpenAI model-0");
    // Counts the rows of the other providers too, because the list's height is worked out from its
    // whole content.
    const std::size_t count = rows().size();
    // Unscrolled, the list shows as many rows as its height holds, from the first one.
    const float top = record("Compatible OpenAI model-0")->rect.min.y;
    const float shown_rows =
        main_window::picker_list_height(window->context().screen_rect(), static_cast<float>(count) * model_picker::ROW_HEIGHT) /
        model_picker::ROW_HEIGHT;
    // Keeps the target among this endpoint's models. With 9 rows shown the target is index 11, and
    // 9 + 3 = 12 is below 18.
    ASSERT_LT(shown_rows + 3, static_cast<float>(models.size()));
    // Both edges are taken before the first Down. Once the list scrolls, the first row's position
    // no longer marks the top of the view.
    const float bottom = top + shown_rows * model_picker::ROW_HEIGHT;
    const auto highlighted = [&]() -> const toolkit::AccessRecord* {
        for (const auto& r : window->context().access().records()) {
            if (r.role == toolkit::AccessRole::ListItem && r.selected == true) return &r;
        }
        return nullptr;
    };
    // Indices start at 0, so with 9 rows shown the last one is index 8 and the target is 9 + 2 =
    // 11. The cast drops a row that is shown in part.
    const std::size_t target = static_cast<std::size_t>(shown_rows) + 2;  // three rows past the last one shown
    for (std::size_t row = 1; row <= target; ++row) {
        key("Down");
        // Waits for the selection after each press, so a lost or doubled key fails at the row
        // where it happened.
        ASSERT_TRUE(pump([&] { return app->view_state.model_picker.selected == row; })) << row;
    }
    pump([] { return false; }, 200ms);
    const toolkit::AccessRecord* shown = highlighted();
    ASSERT_NE(shown, nullptr);
    // Half a pixel is allowed for rounding in the layout. Without scrolling, the row's lower edge
    // would lie well below the bottom.
    EXPECT_GE(shown->rect.min.y, top - 0.5f) << "the highlighted row is in the list's view";
    EXPECT_LE(shown->rect.max.y, bottom + 0.5f) << "the highlighted row is in the list's view";
    const auto candidates = model_picker::candidates(*app);
    // matching() gives positions in candidates, so the target goes through it first and then into
    // the list. The row expected from the data is compared with the label highlighted on the
    // screen, and later with the choice made by Enter.
    const model_picker::ModelPickerRow expected = candidates.at(model_picker::matching(candidates, "").at(target));
    EXPECT_EQ(shown->label, std::string(expected.provider_name) + " " + expected.model_id);
    key("Return");
    ASSERT_TRUE(pump([&] { return !app->view_state.model_picker.open; }));
    const ProvidersView& providers = app->view_state.settings.providers;
    EXPECT_EQ(providers.provider_id, expected.provider_id);
    EXPECT_EQ(providers.rows[expected.provider_index].model, std::optional<std::string>(expected.model_id))
        << "Enter chose the row shown highlighted";
}

TEST_F(SearchPopups, ThePickerLoadsTheEndpointsModelsAndItsChoiceReachesTheFileAndTheRequest) {
    // secret-tool reads the secret from its standard input, which is the second argument here. The
    // service and user attributes are the ones clear_key uses, so TearDown removes the entry
    // again.
    ASSERT_EQ(test::run_process({"secret-tool", "store", "--label=OpenAI.Vellumary", "service", "Vellumary", "user", "OpenAI"},
                                "sk-stored")
                  .exit_code,
              0);
    // The listing's date is counted back from today, so its age is three days whenever the test
    // runs.
    const CalendarDay today = usage::system_now().local_day;
    listed::ListedPrices prices;
    // The prices are in millionths of a dollar per million tokens: 150 shows below as $0.00015 and
    // 2'500'000 as $2.50. The true becomes the row's accepts_images.
    listed::insert(prices, {"OpenAICompatible", "server-b", 150, 2'500'000, std::nullopt, true,
                            CalendarDay{std::chrono::sys_days(today) - std::chrono::days(3)}});
    test::write_file(folder.path() / "listed_prices.v2.json", listed::write(prices));
    const std::string address = endpoint.address();
    open([&](StartupRecord& start) {
        use_endpoint(start, address);
        // Takes back the current provider that use_endpoint has set. The endpoint keeps its
        // address and model but is not in use, so the choice made later really changes the
        // provider.
        start.view_state.settings.providers.provider_id = "OpenAI";
        start.view_state.settings.providers.rows[openai].has_api_key = true;
    });
    // The stored key is read, as a start reads it for the cards.
    std::vector<UiMessage> load;
    load.emplace_back(UiMessage::LoadKeys{});
    app->dispatch(window->context(), std::move(load));
    ASSERT_TRUE(pump([&] { return app->view_state.settings.providers.rows[openai].key_text.view() == "sk-stored"; }, 20s));

    key("ctrl+m");
    ASSERT_TRUE(pump([&] { return app->view_state.model_picker.open && !app->view_state.usage.listed_prices.empty(); }));
    ASSERT_TRUE(pump([&] { return has_row("OpenAI gpt-6-luna") && has_row("Compatible OpenAI chosen-model"); }));
    const auto before = model_picker::candidates(*app);
    // The price file written above holds server-b alone, so this row's price does not come from
    // it.
    EXPECT_EQ(before.front().price, "In $0.10 \u00B7 Out $0.50 / 1M tokens");
    EXPECT_TRUE(before.front().in_use);
    // The query leaves the endpoint's row and its link in the list's view.
    ASSERT_TRUE(pump([&] { return focused("model-picker-search"); }));
    type("compatible");
    // The word is not in "chosen-model", so the row is matched by its provider.
    ASSERT_TRUE(pump([&] { return rows() == Strings{"Compatible OpenAI chosen-model"}; })) << testing::PrintToString(rows());
    // The list is as tall as its row and the link under it: the link is pressed where it shows,
    // with no scrolling first (cut off by the list, it would take no press). The listing arrives
    // while the button is still down, and the row that then lies under the pointer is not chosen.
    const toolkit::AccessRecord* link = record("Load Compatible OpenAI's models");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(press_at(link->rect.center()));
    ASSERT_TRUE(pump([&] { return endpoint.listings() > 0; }, 5s));
    ASSERT_TRUE(pump([&] {
        return rows() == Strings{"Compatible OpenAI chosen-model", "Compatible OpenAI server-b", "Compatible OpenAI server-c"};
    })) << testing::PrintToString(rows()) << " " << endpoint.listings() << " "
        << app->view_state.settings.providers.rows[compatible].model_list.index();
    // One press leads to one request. The count is read after the rows have arrived, so a second
    // request sent by the release of the button would have had time to show.
    EXPECT_EQ(endpoint.listings(), 1);
    EXPECT_EQ(record("Load Compatible OpenAI's models"), nullptr);
    const auto listed_rows = model_picker::candidates(*app);
    const auto priced = std::ranges::find(listed_rows, std::string("server-b"), &model_picker::ModelPickerRow::model_id);
    ASSERT_NE(priced, listed_rows.end());
    EXPECT_EQ(priced->price, "In $0.00015 \u00B7 Out $2.50 / 1M tokens");
    EXPECT_EQ(priced->accepts_images, true);

    // The query is still in force, so index 1 is server-b among the endpoint's three rows.
    key("Down");
    ASSERT_TRUE(pump([&] { return app->view_state.model_picker.selected == 1; }));
    key("Return");
    ASSERT_TRUE(pump([&] { return !app->view_state.model_picker.open; }));
    EXPECT_TRUE(pump([&] {
        // The file is written some time after the picker closes, so it is read again until both
        // values are there. The copy has a name because the iterator found in it must not outlive
        // it.
        const Settings saved = saved_settings();
        const auto config = saved.providers.find("OpenAICompatible");
        return saved.default_provider == "OpenAICompatible" && config != saved.providers.end() &&
               config->second.model == std::optional<std::string>("server-b");
    }));

    ASSERT_TRUE(click_source());
    type("Hello");
    ASSERT_TRUE(pump([&] { return app->view_state.source_text == "Hello"; }));
    // Released before the request is sent, as this test looks at the request and has no need to
    // hold the answer back.
    endpoint.release();
    key("ctrl+Return");
    ASSERT_TRUE(pump([&] { return !endpoint.bodies().empty(); }));
    const std::string body = endpoint.bodies().front();
    // The name and the value are searched apart, so spacing in the JSON does not matter. The
    // quotes around the id keep a longer id from matching.
    EXPECT_NE(body.find("\"model\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"server-b\""), std::string::npos) << body;
}

}  // namespace
}  // namespace vellumary
