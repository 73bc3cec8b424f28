// The history screen over 200 entries whose texts are 1 MB each, settled: one whole pass of the
// App (logic, drawing and the work after it); only the rows in view are laid out. And a key typed
// into its search over 200 entries of accented French of 200 KB a text, which no entry matches,
// with the folding of such a list when it arrives and the room the folded texts take.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/quiet_app.h"
#include "src/app/requests/history_search.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/text_field.h"

namespace vellumary {
namespace {

constexpr std::size_t entry_count = 200;
constexpr std::size_t text_bytes = 1 << 20;

void BM_HistoryFrame(benchmark::State& state) {
    toolkit::Headless headless({}, {800, 640});
    App app(headless.context(), nullptr, bench::quiet_start(), bench::quiet_services());
    app.view_state.screen = Screen::History;
    HistoryView& history = app.view_state.history;
    for (std::size_t i = 0; i < entry_count; ++i) {
        HistoryEntry entry;
        entry.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        entry.timestamp_utc = UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 1) + std::chrono::minutes(i)};
        entry.provider = "OpenAI";
        entry.detected_language = "en";
        entry.target_language = "de";
        entry.source_text = std::string(text_bytes, static_cast<char>('a' + i % 26));
        entry.translated_text = std::string(text_bytes, static_cast<char>('A' + i % 26));
        history.entries.push_back(std::move(entry));
    }
    app::history_matches(history);
    bench::time_settled_frames(state, headless, app);
    state.counters["entries"] = static_cast<double>(history.entries.size());
}
BENCHMARK(BM_HistoryFrame)->Unit(benchmark::kMillisecond);

constexpr std::size_t search_text_bytes = 200 * 1024;  // the default size limit of a source text

// Accented French with capitals, numbered so that no two entries are alike.
std::vector<HistoryEntry> french_entries() {
    const std::string source = "À l'École du Château, les Élèves étudient déjà la forêt près de l'Étang; Noël approche. ";
    const std::string translation = "Là-bas, Hélène et Anaïs ÉCRIVENT à leur sœur aînée qu'il fait très froid en Février. ";
    const auto text = [](const std::string& sentence, std::size_t entry) {
        std::string out;
        for (std::size_t n = 0; out.size() < search_text_bytes; ++n) out += fmt::format("{}{}-{} ", sentence, entry, n);
        return out;
    };
    std::vector<HistoryEntry> entries;
    for (std::size_t i = 0; i < entry_count; ++i) {
        HistoryEntry entry;
        entry.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        entry.source_text = text(source, i);
        entry.translated_text = text(translation, i);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::size_t held_bytes(const std::optional<std::string>& text) { return text ? text->capacity() : 0; }

void BM_HistorySearchKey(benchmark::State& state) {
    toolkit::Headless headless({}, {800, 640});
    App app(headless.context(), nullptr, bench::quiet_start(), bench::quiet_services());
    app.view_state.screen = Screen::History;
    HistoryView& history = app.view_state.history;
    history.entries = french_entries();
    history.search = "zèbre";
    app::history_matches(history);
    const auto pass = [&app](toolkit::Ui& ui) { app.update(ui.ctx()); };
    // A focus is asked for within a frame, before the field is drawn.
    (void)headless.frame([&](toolkit::Ui& ui) {
        ui.ctx().request_focus(widgets::text_input_id("history-search"));
        pass(ui);
    });
    (void)headless.settle(pass, 20);
    // Typed and taken back in turn: each key changes the search, which matches nothing.
    bool typed = false;
    const auto type_or_take_back = [&] {
        std::vector<toolkit::InputEvent> key;
        if (typed) {
            key.emplace_back(toolkit::KeyEvent{toolkit::Key::Backspace, {}, true, false});
        } else {
            key.emplace_back(toolkit::TextEvent{"s"});
        }
        (void)headless.frame(pass, std::move(key));
        typed = !typed;
    };
    type_or_take_back();
    if (history.search != "zèbres") {
        state.SkipWithError("the keys did not reach the search");
        return;
    }
    type_or_take_back();
    for (auto _ : state) {
        type_or_take_back();
        benchmark::ClobberMemory();
    }
    std::size_t texts = 0;
    std::size_t folded = 0;
    for (std::size_t i = 0; i < history.entries.size(); ++i) {
        texts += history.entries[i].source_text.size() + history.entries[i].translated_text.size();
        folded += held_bytes(history.folded[i].source) + held_bytes(history.folded[i].translated);
    }
    state.counters["matches"] = static_cast<double>(history.matches.size());
    state.counters["text_MB"] = static_cast<double>(texts) / 1e6;
    state.counters["folded_per_text_byte"] = static_cast<double>(folded) / static_cast<double>(texts);
}
BENCHMARK(BM_HistorySearchKey)->Unit(benchmark::kMillisecond);

void BM_HistoryListFolding(benchmark::State& state) {
    const std::vector<HistoryEntry> entries = french_entries();
    for (auto _ : state) {
        std::vector<FoldedHistoryTexts> folded;
        app::fold_history(entries, folded);
        benchmark::DoNotOptimize(folded.data());
    }
}
BENCHMARK(BM_HistoryListFolding)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumary
