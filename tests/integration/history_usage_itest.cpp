// The history rows and the usage report of the real application in a real window on the private
// display, driven through xdotool: rows read from a prepared history file, copied to the
// clipboard (read back by xclip), reloaded, deleted and restored through the engine's store, and
// stacked in a narrow window; the report over a prepared ledger and its listed prices, in English
// and in French.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/history/history_file.h"
#include "core/i18n/i18n.h"
#include "core/usage/ledger.h"
#include "core/usage/listed.h"
#include "src/app/state/app.h"
#include "src/display/bidi.h"
#include "src/display/widgets/text_layout.h"
#include "src/platform/clipboard.h"
#include "src/screens/history_screen.h"
#include "src/screens/usage_view.h"
#include "support/app_window.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Runs the App over a temporary folder and uses the accessibility records of the last frame both
// to find what to click and to prove what is shown. The files and the clipboard are then read back
// to confirm what the App did. A test writes its history or usage files first, calls open(), and
// from there alternates input with pump, since records and view state change only as frames run.
// Time zone and interface language are process-wide, so the fixture sets the zone and TearDown
// puts both back.
const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";

// The minute tells the rows apart: 3 gives 10:03 UTC on 2026-12-01, the time that the labels of
// its buttons carry.
HistoryEntry entry(std::string id, int minute, std::string detected, std::string target, std::string source,
                   std::string translated) {
    HistoryEntry e;
    e.id = std::move(id);
    e.timestamp_utc =
        UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 1) + std::chrono::hours(10) + std::chrono::minutes(minute)};
    e.provider = "OpenAI";
    e.detected_language = std::move(detected);
    e.target_language = std::move(target);
    e.source_text = std::move(source);
    e.translated_text = std::move(translated);
    return e;
}

std::string xclip_output() { return test::run_process({"xclip", "-o", "-selection", "clipboard"}).out; }

class HistoryAndUsage : public testing::Test, protected test::WindowedApp {
protected:
    // The zone member has set TZ by now, as members are built before SetUp runs; tzset makes the C
    // library read it.
    void SetUp() override { ::tzset(); }
    // App and window go while their language and zone still hold. The scoped TZ must end before
    // the second tzset, which would otherwise read UTC0 again.
    void TearDown() override {
        app.reset();
        window.reset();
        i18n::set_language("en");
        zone.reset();
        ::tzset();
    }

    void open() {
        toolkit::ContextOptions context;
        // Copies go to the real clipboard, where xclip, a separate process, can read them.
        context.write_clipboard = [](const std::string& text) { (void)clipboard::write_text(text); };
        const std::string error = open_app(
            test::top_left_window(),
            [&](StartupRecord&, AppServices& services) {
                const auto usage_file = folder.path() / "usage.v2.json";
                // The path is captured by copy because the factory can be called after this set-up
                // lambda has returned.
                services.usage_ledger = [usage_file] {
                    return std::make_shared<UsageLedger>(usage_file, std::nullopt, false, usage::system_now);
                };
            },
            std::move(context));
        ASSERT_EQ(error, "");
        pump([] { return false; }, 300ms);
    }

    // Waits until the labelled control exists and is enabled, then looks it up afresh, since each
    // step may replace the records. False means that it never became ready or that the click
    // itself failed, so callers wrap it in ASSERT_TRUE.
    bool click(std::string_view label) {
        if (!pump([&] { return record(label) != nullptr && record(label)->enabled; })) return false;
        WindowedApp::click(record(label)->rect.center());
        return !HasFatalFailure();
    }
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }
    std::string window_id() const { return std::to_string(window->native_id()); }

    // A missing or unreadable file gives an empty list. The tests wait for two or three entries,
    // so a failed read cannot pass for success.
    std::vector<HistoryEntry> history_on_disk() const {
        auto text = files::real_calls().read_file(folder.path() / "history.v2.json");
        if (!text) return {};
        return history::read_history(*text).value_or(std::vector<HistoryEntry>{});
    }
    static std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
        std::vector<std::string> out;
        for (const HistoryEntry& e : entries) out.push_back(e.id);
        return out;
    }
    // Whether a shown text of the last frame begins and ends so.
    bool shows_text_like(std::string_view begin, std::string_view end) const {
        for (const auto& r : window->context().access().records()) {
            if (r.role == toolkit::AccessRole::Label && r.label.starts_with(begin) && r.label.ends_with(end)) return true;
        }
        return false;
    }
    // The screen can change before its entries are loaded, hence two waits. The second needs
    // `prepared` to have been written to the folder before open().
    void open_history() {
        xdotool({"key", "--window", window_id(), "ctrl+h"});
        ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::History; }));
        ASSERT_TRUE(pump([&] { return app->view_state.history.entries.size() == prepared.size(); }));
    }

    // Optional so that TearDown can end it early; a plain member would last until the fixture is
    // destroyed, after the last tzset.
    std::optional<test::ScopedEnv> zone{std::in_place, "TZ", "UTC0"};
    // Newest first, the order in which the App's list is compared. The rows cover right-to-left
    // text, a CR LF inside a text, an unknown source language and a text too long to show whole.
    const std::vector<HistoryEntry> prepared = {
        entry("7d0e7f3e-8a55-4c1b-9d2e-3f4a5b6c7d8e", 3, "he", "en", hebrew, "Hello world"),
        entry("1b2c3d4e-5f60-4718-a9b0-c1d2e3f4a5b6", 2, "de", "en", "Guten\r\nMorgen", "Good morning"),
        entry("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", 1, "", "fr", std::string(401, 'a'), "bonjour"),
    };
};

TEST_F(HistoryAndUsage, HistoryRowsShowCopyReloadDeleteAndUndo) {
    ASSERT_TRUE(history::write_file(folder.path() / "history.v2.json", prepared).has_value());
    open();
    open_history();

    EXPECT_TRUE(pump([&] { return record("2026-12-01 10:03   \u00b7   he \u2192 en   \u00b7   OpenAI") != nullptr; }));
    EXPECT_NE(record(hebrew), nullptr);
    EXPECT_NE(record("Hello world"), nullptr);
    // Each of the two line-break characters is shown as a blank, hence two blanks.
    EXPECT_NE(record("Guten  Morgen"), nullptr);
    // Without a detected language the arrow goes too and the target stands alone.
    EXPECT_NE(record("2026-12-01 10:01   \u00b7   fr   \u00b7   OpenAI"), nullptr);
    EXPECT_TRUE(shows_text_like("aaaa", "\u2026"));

    // Copy puts the translation on the clipboard and leaves the screen as it is.
    ASSERT_TRUE(click("Copy: 2026-12-01 10:02"));
    ASSERT_TRUE(pump([] { return xclip_output() == "Good morning"; }));
    EXPECT_EQ(app->view_state.screen, Screen::History);

    ASSERT_TRUE(click("Delete: 2026-12-01 10:02"));
    ASSERT_TRUE(pump([&] { return app->view_state.history.entries.size() == 2; }));
    EXPECT_TRUE(pump([&] { return history_on_disk().size() == 2; }, 10s));
    ASSERT_TRUE(click("Undo"));
    ASSERT_TRUE(pump([&] { return app->view_state.history.entries.size() == 3; }));
    // The restored row returns to its place in the middle, not to an end of the list.
    EXPECT_EQ(ids(app->view_state.history.entries), ids(prepared));
    EXPECT_TRUE(pump([&] { return ids(history_on_disk()) == ids(prepared); }, 10s));

    // Clear all armed, then a fresh list from the store: the next click arms again.
    ASSERT_TRUE(click("Clear all"));
    ASSERT_TRUE(pump([&] { return app->view_state.history.clear_armed; }));
    // Posts the rows as they are on disk under the App's current generation: the same three stay,
    // but the arming of "Clear all" must not outlive the new list.
    queue->post(AppEvent{AppEvent::HistoryChanged{history_on_disk(), app->history_generation}});
    ASSERT_TRUE(pump([&] { return !app->view_state.history.clear_armed && record("Clear all") != nullptr; }));
    EXPECT_EQ(app->view_state.history.entries.size(), 3u);

    ASSERT_TRUE(click("Reload: 2026-12-01 10:03"));
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Main; }));
    EXPECT_EQ(app->view_state.source_text, hebrew);
    EXPECT_EQ(app->view_state.result_full_text, std::optional<std::string>("Hello world"));
}

TEST_F(HistoryAndUsage, ANarrowWindowStacksTheRowButtons) {
    ASSERT_TRUE(history::write_file(folder.path() / "history.v2.json", prepared).has_value());
    open();
    open_history();
    // Of the interface languages, Greek has the widest row buttons: the narrowest window moves them
    // under the row's texts.
    app->view_state.interface_choice = i18n::language_index("el");
    window->context().request_repaint();
    // Builds the label in the current interface language. The literal 0 before the minute limits
    // it to minutes 0 to 9.
    const auto label = [](std::string_view key, int minute) {
        return fmt::format("{}: 2026-12-01 10:0{}", i18n::tr(key), minute);
    };
    // nullopt stands for a button that is not in the last frame, so a waiting condition just fails
    // until it appears. The optional's truth means presence, so a top edge at 0 counts as found.
    const auto top_of = [&](std::string_view key, int minute) {
        const auto* r = record(label(key, minute));
        return r != nullptr ? std::optional(r->rect.min.y) : std::nullopt;
    };
    ASSERT_TRUE(pump([&] { return i18n::tr("HistoryDeleteBtn") == "Διαγραφή" && top_of("HistoryDeleteBtn", 3); }));
    pump([] { return false; }, 300ms);  // the labels measure with their glyphs baked from the next frame on
    // Equal top edges mean that the buttons stand side by side, the starting point for the narrow
    // case.
    EXPECT_EQ(top_of("HistoryDeleteBtn", 3), top_of("HistoryCopyBtn", 3));
    EXPECT_EQ(*top_of("HistoryDeleteBtn", 2) - *top_of("HistoryDeleteBtn", 3), 118 + 8);

    constexpr int narrow = 420;
    toolkit::Fonts& fonts = window->context().fonts();
    const auto widths = [&](float side) {
        return history_screen::ButtonWidths{widgets::label_width(fonts, i18n::tr("HistoryDeleteBtn"), side),
                                            widgets::label_width(fonts, i18n::tr("HistoryReloadBtn"), side),
                                            widgets::label_width(fonts, i18n::tr("HistoryCopyBtn"), side)};
    };
    // 420 - 40 - 52 leaves 328 for the buttons. The expected layout comes from the program's own
    // function, so this checks that the drawn rows follow it, not where it breaks the lines.
    const RowButtonLayout expected = history_screen::row_button_layout(narrow - 40 - 52, widths(16), widths(12));
    ASSERT_EQ(expected.mode, RowButtonLayout::Mode::Wrapped);
    // Counts the lines that hold a button: counts of 2, 1 and 0 would give 2.
    const auto lines = static_cast<float>(std::ranges::count_if(expected.lines, [](std::uint8_t n) { return n > 0; }));

    xdotool({"windowsize", window_id(), std::to_string(narrow), "640"});
    // Each button line adds 36 to the distance between rows: with two lines it is 118 + 72 + 8 =
    // 198, against 126 in the wide window.
    ASSERT_TRUE(pump([&] {
        return top_of("HistoryDeleteBtn", 2) && top_of("HistoryDeleteBtn", 3) &&
               *top_of("HistoryDeleteBtn", 2) - *top_of("HistoryDeleteBtn", 3) == 118 + 36 * lines + 8;
    }));
    const float first = *top_of("HistoryDeleteBtn", 3);
    // The largest top edge is taken because any of the three buttons may stand on the last line.
    // With two lines it lies 36 below the first.
    const float last = std::max({first, *top_of("HistoryReloadBtn", 3), *top_of("HistoryCopyBtn", 3)});
    EXPECT_EQ(last - first, 36 * (lines - 1));
}

UsageBucket bucket(std::string provider, std::string model, uint64_t calls, uint64_t input, uint64_t output) {
    UsageBucket b;
    // Today by the local calendar, which is UTC here because the fixture sets TZ.
    b.day = usage::system_now().local_day;
    b.provider = std::move(provider);
    b.model = std::move(model);
    b.calls = calls;
    b.inputTokens = input;
    b.outputTokens = output;
    return b;
}

TEST_F(HistoryAndUsage, TheUsageReportShowsCellsTotalsLegendsAndNotes) {
    const CalendarDay today = usage::system_now().local_day;
    UsageBuckets buckets;
    ledger::merge_into(buckets, bucket("Ollama", "llama", 2, 1'000, 500));
    ledger::merge_into(buckets, bucket("OllamaCloud", "big", 1, 10, 10));
    ledger::merge_into(buckets, bucket("OpenAI", "mystery-model", 1, 10, 10));
    ledger::merge_into(buckets, bucket("OpenRouter", "vendor/model", 1, 1'234'567'890, 0));
    // The expected figures fit 0.10 USD per million input tokens and 0.50 per million output: 0.10
    // + 0.50 = 0.6000 for the call, and 2 x 0.10 = 0.2000 saved by the cache.
    UsageBucket estimated = bucket("OpenAI", "gpt-6-luna", 1, 1'000'000, 1'000'000);
    estimated.estimatedCalls = 1;
    estimated.cacheHits = 4;
    estimated.savedInputTokens = 2'000'000;
    ledger::merge_into(buckets, estimated);
    test::write_file(folder.path() / "usage.v2.json", ledger::write(buckets, std::nullopt));
    listed::ListedPrices prices;
    // A listed 1'000'000 works out as 1 USD per million tokens: 1,234,567,890 input tokens cost
    // 1,234.56789, shown as 1,234.57.
    listed::insert(prices, {"OpenRouter", "vendor/model", 1'000'000, 2'000'000, std::nullopt, std::nullopt,
                            CalendarDay{std::chrono::sys_days(today) - std::chrono::days(10)}});
    test::write_file(folder.path() / "listed_prices.v2.json", listed::write(prices));

    open();
    ASSERT_TRUE(click("Usage"));
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Usage && app->usage_loaded; }));
    ASSERT_TRUE(pump([&] { return record("local, free") != nullptr; }));
    // The total input is 1,000 + 10 + 10 + 1,234,567,890 + 1,000,000. The total cost, 1,234.56789
    // + 0.60, rounds to 1,235.17 and carries both marks, since one part is estimated and the other
    // uses a listed price; the unpriced models add nothing.
    const char* const shown[] = {
        "Ollama \u00b7 llama",
        "Ollama Cloud \u00b7 big",
        "not priced",
        "OpenAI \u00b7 mystery-model",
        "\u2014",
        "OpenRouter \u00b7 vendor/model",
        "1,234.57 USD\u2020",
        "OpenAI \u00b7 gpt-6-luna *",
        "0.6000 USD*",
        "1,235,568,910",  // the total input
        "1,235.17 USD*\u2020",
        "Partial total: the price of at least one model is unknown.",
        "* Marked lines include estimated tokens, because the provider did not report them.",
        "\u2020 Price published by the provider's model list.",
        "4 calls avoided by the cache, about 2,000,000 tokens, 0.2000 USD",
        "Costs estimated in USD at the providers' standard rate, as read on October 12, 2026. Your actual bill may differ.",
        "Dictation and read-aloud are not counted.",
    };
    // No frame runs between these checks, so the texts must stand together in one and the same
    // frame.
    for (const char* text : shown) EXPECT_NE(record(text), nullptr) << text;
    // Whether the note about old prices appears depends on the day the test runs. The program's
    // own rule is asked, and the note must be there exactly when it says so.
    const bool old = usage_view::prices_old(*app->usage_day);
    EXPECT_EQ(record("These prices are more than six months old and may have changed.") != nullptr, old);

    app->view_state.interface_choice = i18n::language_index("fr");
    window->context().request_repaint();
    // The same amount in French form: a no-break space between the thousands and a decimal comma.
    EXPECT_TRUE(pump([&] { return record("1\u00a0234,57 USD\u2020") != nullptr; }));
}

}  // namespace
}  // namespace vellumary
