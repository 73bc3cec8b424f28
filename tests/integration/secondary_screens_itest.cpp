// The history, usage and first-launch assistant screens of the real application in a real window
// on the private display, driven through xdotool: the history read from its file, searched and
// cleared through the engine's persistence worker; the usage read with its listed prices; the
// assistant at a first start over the session's keyring, for both keyless providers and for one
// whose key it tests and stores, and a test left with Later, which gives the card its stored key back.
#include <gtest/gtest.h>

#include "core/base/files.h"
#include "core/history/history_file.h"
#include "core/providers/catalog.h"
#include "core/settings/settings_store.h"
#include "core/usage/ledger.h"
#include "core/usage/listed.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/access.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "src/screens/usage_screen.h"
#include "support/app_window.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Positions in both catalog::PROVIDERS and the rows of the providers view: continue_with looks the
// id up in the catalog, while the key tests index the rows. The two orders have to agree with
// these numbers.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;
constexpr std::size_t compatible = 8;

// The entries share their time, provider and languages, so a search can tell them apart by their
// texts alone.
HistoryEntry entry(std::string id, std::string source, std::string translated) {
    HistoryEntry e;
    e.id = std::move(id);
    e.timestamp_utc = UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 1)};
    e.provider = "OpenAI";
    e.detected_language = "en";
    e.target_language = "de";
    e.source_text = std::move(source);
    e.translated_text = std::move(translated);
    return e;
}

// A key stored for any provider keeps the assistant from opening at start, so the whole catalog is
// cleared and not just the providers used here. A provider without a key is no failure, so the
// exit codes are ignored.
void clear_every_key() {
    for (const ProviderInfo& provider : catalog::PROVIDERS) {
        (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", std::string(provider.id)});
    }
}

// A test chooses how much of the application is real. With the keyring, keys go to the session's
// secret service. With captured commands, the test takes the engine's part: lead_to_the_test reads
// the command that a click sent, and post_works puts the answer into the event queue. The
// assistant's first start depends on SetUp having emptied the keyring.
class SecondaryScreens : public testing::Test, protected test::WindowedApp {
protected:
    void SetUp() override { clear_every_key(); }

    // With `capture_commands` the engine never runs: its commands are only kept.
    void open(bool with_keyring = false, bool capture_commands = false) { open_with(with_keyring, capture_commands, {}); }

    void open_with(bool with_keyring, bool capture_commands, const std::function<void(StartupRecord&)>& adjust) {
        const std::string error = open_app(test::top_left_window(), [&](StartupRecord& start, AppServices& services) {
            // Runs before the key store is set, so a key store put in by the callback would be
            // replaced when the keyring is asked for.
            if (adjust) adjust(start);
            if (with_keyring) {
                start.key_store = std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>());
            }
            if (capture_commands) {
                // The sink holds a pointer to the fixture. TearDown destroys the app while the
                // fixture and its list still exist.
                services.command_sink = [this](EngineCommand command) { commands.push_back(std::move(command)); };
            }
            const auto usage_file = folder.path() / "usage.v2.json";
            services.usage_ledger = [usage_file] {
                return std::make_shared<UsageLedger>(usage_file, std::nullopt, false, usage::system_now);
            };
        });
        ASSERT_EQ(error, "");
        pump([] { return false; }, 300ms);
    }

    // The keys are cleared last, when the app that could still store one is gone.
    void TearDown() override {
        app.reset();
        window.reset();
        clear_every_key();
    }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return WindowedApp::pump(done, limit);
    }

    bool click(std::string_view label) {
        // Waits for the control to be enabled as well as present, since a click on a disabled one
        // would do nothing. The record is looked up again for the click because the frames in
        // between can replace it.
        if (!pump([&] { return record(label) != nullptr && record(label)->enabled; })) return false;
        return click_at(record(label)->rect.center());
    }

    bool click_at(toolkit::Vec2 at) {
        WindowedApp::click(at);
        return !HasFatalFailure();
    }

    // Gives a null pointer while no page with a password field is shown. The pointer is good until
    // the next frame, so callers fetch it again after a pump.
    [[nodiscard]] const toolkit::AccessRecord* key_field() const {
        for (const auto& r : window->context().access().records()) {
            if (r.role == toolkit::AccessRole::PasswordInput) return &r;
        }
        return nullptr;
    }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }

    // Queued as the page's controls queue it, handled between two frames.
    void queue_message(UiMessage message) {
        // The message is moved into the list. Building the vector from an initializer list would
        // copy it.
        std::vector<UiMessage> list;
        list.push_back(std::move(message));
        app->dispatch(window->context(), std::move(list));
        // Without any input the window may have no reason to draw, so a frame is asked for to show
        // the change.
        window->context().request_repaint();
    }

    std::string window_id() const { return std::to_string(window->native_id()); }
    Settings saved_settings() const { return SettingsStore::load(folder.path() / "settings.v2.json")->snapshot(); }

    // A missing file, one that cannot be read and an empty history all give an empty list. A
    // caller who has to know that the file is still there must check for that separately.
    std::vector<HistoryEntry> history_on_disk() const {
        auto text = files::real_calls().read_file(folder.path() / "history.v2.json");
        if (!text) return {};
        return history::read_history(*text).value_or(std::vector<HistoryEntry>{});
    }

    // The assistant that opens by itself at a first start, led to its keyless page and continued.
    void continue_with(std::size_t index) {
        open(true);
        ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Assistant; }, 20s));
        ASSERT_TRUE(pump([&] { return record("Step 1 of 3") != nullptr; }));
        queue_message(UiMessage{UiMessage::OnboardingChoose{index}});
        // Choosing a provider that needs no key drops the key page, so the count of steps falls
        // from 3 to 2. Waiting for the new title makes sure that Next acts on the shorter path.
        ASSERT_TRUE(pump([&] { return record("Step 1 of 2") != nullptr; }));
        ASSERT_TRUE(click("Next"));
        ASSERT_TRUE(pump([&] { return record("Step 2 of 2") != nullptr; }));
        ASSERT_TRUE(click("Continue"));
        ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Main; }));
        const std::string id(catalog::PROVIDERS[index].id);
        EXPECT_EQ(app->view_state.settings.providers.provider_id, id);
        // The state in memory is checked at once, but the file is written later and has to be
        // waited for.
        EXPECT_TRUE(pump([&] { return saved_settings().default_provider == id; })) << id;
    }

    // From the first step: OpenAI's row, Next, the key typed into the page's field, Next, Test.
    // Gives the key the test was sent with; empty when a step failed.
    std::string lead_to_the_test(const std::string& key) {
        // Needs the captured commands: with a running engine the list stays empty and the wait for
        // the test's command fails. An empty result stands for any failed step, so callers compare
        // it with the key they typed.
        if (!pump([&] { return record("Step 1 of 3") != nullptr; })) return {};
        if (!click("OpenAI (ChatGPT), with an API key") || !click("Next")) return {};
        // The field shares its label with the step's title: found by its role.
        if (!pump([&] { return key_field() != nullptr; })) return {};
        if (!click_at(key_field()->rect.center())) return {};
        if (test::run_process({"xdotool", "type", "--window", window_id(), key}).exit_code != 0) return {};
        // The typed characters arrive over several frames, and Next must not be clicked before the
        // last of them is in.
        if (!pump([&] { return app->view_state.assistant.key.view() == key; })) return {};
        if (!click("Next") || !pump([&] { return record("Step 3 of 3") != nullptr; })) return {};
        // Opening and typing may already have sent commands, so the wait is for one more than
        // before the click.
        const std::size_t sent = commands.size();
        if (!click("Test the key")) return {};
        if (!pump([&] { return commands.size() > sent; })) return {};
        // The newest command has to be the key test. If another kind came last, get_if gives null
        // and the step counts as failed.
        const auto* test = std::get_if<EngineCommand::TestKey>(&commands.back().value);
        if (test == nullptr) return {};
        return std::string(test->request->api_key.view());
    }

    // The engine's answer to the running test: the key works.
    void post_works() {
        // The answer carries the request of the test that is running, taken from the card's state,
        // so that it belongs to that test. With no test running there is nothing to answer, and
        // the assertion says so.
        const auto* testing = std::get_if<KeyTestState::Testing>(&app->view_state.settings.providers.rows[openai].test);
        ASSERT_NE(testing, nullptr);
        KeyTestOutcome works;
        works.kind = KeyTestOutcome::Verdict::Works;
        works.model = "gpt-6-luna";
        // This text comes back in the assistant's success message, which the tests wait for.
        works.answer = "Bonjour";
        queue->post(AppEvent{AppEvent::KeyTested{works, "OpenAI", testing->request}});
    }

    // What the sink received, in order. It stays empty unless the app was opened with captured
    // commands.
    std::vector<EngineCommand> commands;
};

TEST_F(SecondaryScreens, TheHistoryIsSearchedAndClearedThroughItsFile) {
    const std::vector<HistoryEntry> prepared = {
        entry("7d0e7f3e-8a55-4c1b-9d2e-3f4a5b6c7d8e", "Guten Morgen", "Good morning"),
        entry("1b2c3d4e-5f60-4718-a9b0-c1d2e3f4a5b6", "Gute Nacht", "Good night"),
        entry("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", "Hallo", "Hello"),
    };
    // Written before the app opens, so that it finds the file when it reads its history.
    ASSERT_TRUE(history::write_file(folder.path() / "history.v2.json", prepared).has_value());
    open();
    xdotool({"key", "--window", window_id(), "ctrl+h"});
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::History; }));
    ASSERT_TRUE(pump([&] { return app->view_state.history.entries.size() == 3; }));
    EXPECT_EQ(app->view_state.history.matches.size(), 3u);

    ASSERT_TRUE(click("Search translations..."));
    xdotool({"type", "--window", window_id(), "night"});
    ASSERT_TRUE(pump([&] { return app->view_state.history.search == "night"; }));
    // The word is in "Good night" but not in "Gute Nacht", so the translation is searched too. The
    // match is an index into the entries, which are still in the file's order.
    EXPECT_EQ(app->view_state.history.matches, std::vector<std::size_t>{1});

    ASSERT_TRUE(click("Clear all"));
    // The first click just changes the button's label, and the click on the new label clears. The
    // search still narrows the list to one entry, yet all three have to go.
    ASSERT_TRUE(click("Click again to clear all"));
    ASSERT_TRUE(pump([&] { return app->view_state.history.entries.empty(); }));
    EXPECT_TRUE(pump([&] { return history_on_disk().empty(); }));
    // An empty result from history_on_disk could also mean that the file is gone, so its presence
    // is checked on its own.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "history.v2.json"));
}

TEST_F(SecondaryScreens, TheUsageScreenReadsTheLedgerAndTheListedPrices) {
    const CalendarDay today = usage::system_now().local_day;
    // The two buckets have the same day and counts and differ in provider and model, so any
    // difference in cost comes from the pricing.
    UsageBuckets buckets;
    UsageBucket listed_model;
    listed_model.day = today;
    listed_model.provider = "OpenRouter";
    listed_model.model = "vendor/model";
    listed_model.calls = 2;
    listed_model.inputTokens = 1'000'000;
    listed_model.outputTokens = 1'000'000;
    ledger::merge_into(buckets, listed_model);
    UsageBucket local = listed_model;
    local.provider = "Ollama";
    local.model = "llama";
    ledger::merge_into(buckets, local);
    test::write_file(folder.path() / "usage.v2.json", ledger::write(buckets, std::nullopt));
    listed::ListedPrices prices;
    // The prices are per million tokens, in millionths of a dollar: one dollar in and two out.
    // With a million tokens each way, the report has to give 1'000'000 + 2'000'000 = 3'000'000.
    listed::insert(prices, {"OpenRouter", "vendor/model", 1'000'000, 2'000'000, std::nullopt, std::nullopt,
                            CalendarDay{std::chrono::sys_days(today) - std::chrono::days(10)}});
    test::write_file(folder.path() / "listed_prices.v2.json", listed::write(prices));

    open();
    ASSERT_TRUE(click("Usage"));
    // The screen can show before its data is read. Waiting for usage_loaded comes before usage_day
    // is dereferenced below.
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Usage && app->usage_loaded; }));
    const UsageView& usage = app->view_state.usage;
    EXPECT_EQ(usage.buckets.size(), 2u);
    EXPECT_FALSE(usage.listed_prices.empty());
    const UsageSummary report = usage_screen::report(usage, *app->usage_day);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_EQ(report.rows[0].provider, "Ollama");
    // The local model's cost is a known zero, which differs from an empty value for a cost that is
    // not known.
    EXPECT_EQ(report.rows[0].cost, std::optional<uint64_t>(0));
    EXPECT_EQ(report.rows[1].pricing, RowPricing::PricedListed);
    EXPECT_EQ(report.rows[1].cost, std::optional<uint64_t>(3'000'000));
    // There is no second click, so the counter is asked about but not reset.
    EXPECT_TRUE(click("Reset counter"));
    EXPECT_TRUE(pump([&] { return record("Click again to reset the counter") != nullptr; }));
}

TEST_F(SecondaryScreens, TheAssistantContinuesWithTheCompatibleServer) { continue_with(compatible); }

TEST_F(SecondaryScreens, TheAssistantContinuesWithTheLocalServer) { continue_with(ollama); }

TEST_F(SecondaryScreens, TheAssistantStoresATestedKeyInTheKeyring) {
    // Another default provider before, so that the file's "OpenAI" afterwards is the assistant's.
    ASSERT_TRUE(SettingsStore::load(folder.path() / "settings.v2.json")
                    ->update([](Settings& settings) { settings.default_provider = "Gemini"; })
                    .has_value());
    // No engine: the key test's only answer is the one this test posts.
    open_with(true, true, [](StartupRecord& start) { start.view_state.settings.providers.provider_id = "Gemini"; });
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Assistant; }, 20s));
    const std::string test_key = lead_to_the_test("sk-assistant-key");
    ASSERT_FALSE(test_key.empty());
    EXPECT_EQ(test_key, "sk-assistant-key");
    post_works();
    ASSERT_TRUE(pump([&] { return record("It works. Translation received: Bonjour") != nullptr; }));
    ASSERT_TRUE(click("Finish"));
    // Finishing stores the key in the keyring, which can take longer than a frame's work, so the
    // limit is raised.
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Main; }, 20s));
    // Asks the keyring through a separate program, so the result does not depend on what the app
    // believes it has stored.
    const auto lookup = test::run_process({"secret-tool", "lookup", "service", "Vellumary", "user", "OpenAI"});
    ASSERT_EQ(lookup.exit_code, 0) << lookup.err;
    EXPECT_EQ(lookup.out, "sk-assistant-key");
    EXPECT_EQ(app->view_state.settings.providers.provider_id, "OpenAI");
    EXPECT_TRUE(pump([&] { return saved_settings().default_provider == "OpenAI"; }));
    EXPECT_TRUE(saved_settings().providers["OpenAI"].has_api_key);
    EXPECT_EQ(app->view_state.settings.providers.rows[openai].key_text.view(), "sk-assistant-key");
}

TEST_F(SecondaryScreens, LaterAfterATestPutsTheCardsStoredKeyBack) {
    ASSERT_EQ(test::run_process({"secret-tool", "store", "--label=OpenAI.Vellumary", "service", "Vellumary", "user",
                                 "OpenAI"},
                                "sk-earlier")
                  .exit_code,
              0);
    open_with(true, true, [](StartupRecord& start) { start.view_state.settings.providers.rows[openai].has_api_key = true; });
    // The card must hold its stored key before the assistant opens, otherwise there would be
    // nothing to put back.
    queue_message(UiMessage{UiMessage::LoadKeys{}});
    // A reference, so the checks below see the card's present value after each step.
    const ProviderRow& card = app->view_state.settings.providers.rows[openai];
    ASSERT_TRUE(pump([&] { return card.key_text.view() == "sk-earlier"; }, 20s));
    // A stored key keeps the assistant away at start; opened by hand, it borrows the card.
    app->open_onboarding(window->context());
    ASSERT_EQ(lead_to_the_test("sk-other"), "sk-other");
    // The key under test sits in the card while the test runs, so leaving the assistant has to
    // undo this.
    EXPECT_EQ(card.key_text.view(), "sk-other");
    post_works();
    ASSERT_TRUE(pump([&] { return record("It works. Translation received: Bonjour") != nullptr; }));
    ASSERT_TRUE(click("Later"));
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Main; }));
    EXPECT_EQ(card.key_text.view(), "sk-earlier");
    EXPECT_TRUE(card.has_api_key);
    const auto lookup = test::run_process({"secret-tool", "lookup", "service", "Vellumary", "user", "OpenAI"});
    // The key that passed its test was not stored: the keyring still gives the earlier one.
    EXPECT_EQ(lookup.out, "sk-earlier");
}

}  // namespace
}  // namespace vellumary
