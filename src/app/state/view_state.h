// The App's view state: the first-launch assistant, the working view of the settings, the result
// area's record and the members of the panes and screens, with their start values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/memo.h"
#include "core/base/secret_string.h"
#include "core/base/time_text.h"
#include "core/history/history_entry.h"
#include "core/hotkeys/hotkeys.h"
#include "core/providers/ollama_report.h"
#include "core/settings/settings.h"
#include "core/usage/report.h"
#include "core/usage/usage_records.h"
#include "src/app/state/default_view.h"
#include "src/app/settings/preferences_view.h"
#include "src/app/settings/provider_rows.h"
#include "src/display/toolkit/geometry.h"

namespace vellumary {

enum class JobState : uint8_t { Empty = 0, Translating = 1, ReadingImage = 2, Done = 3, Cancelled = 4, Failed = 5 };

enum class Screen : uint8_t { Main = 0, Preferences = 1, History = 2, Usage = 3, Assistant = 4 };

// The figures of a finished translation; absent while a job runs and after a failure.
struct JobStats {
    uint8_t usage_reported = 0;  // 1: the provider reported the token usage
    uint64_t output_tokens = 0;
    std::optional<uint64_t> cost_micros;
    uint64_t first_word_ms = 0;
    float words_per_second = 0;  // a NaN never compares equal
    uint32_t word_count = 0;
    bool usage_estimated = false;
    bool price_local = false;
    uint8_t price_source = 2;  // 0 the price table, 1 the provider's listing, 2 none

    friend bool operator==(const JobStats&, const JobStats&) = default;
};

// The counts of each flag matter only while the flag is set.
struct JobProgress {
    bool document_batch = false;
    uint64_t part_index = 0;
    uint64_t part_count = 0;
    bool scanned_pages = false;
    uint64_t page_index = 0;
    uint64_t page_count = 0;

    friend bool operator==(const JobProgress& a, const JobProgress& b);
};

// The notice above the cards; kind 0 to 3, and only kind 2 carries the second text.
struct StatusNotice {
    uint8_t kind = 0;
    std::string text;
    std::string second_text;

    friend bool operator==(const StatusNotice& a, const StatusNotice& b);
};

// The result area's record. It is copyable: a copy is the deep copy the App keeps for a save stash.
struct ResultState {
    JobProgress job_progress;
    std::optional<JobStats> job_stats;
    std::optional<StatusNotice> notice;
    std::optional<std::string> detected_language;
    std::optional<std::string> effective_target;
    std::optional<std::string> job_model;
    bool result_was_improvement = false;
    bool direction_guessed = false;
    bool result_saved = false;
    VisionSupport job_model_vision = VisionSupport::Undetermined;  // whether `job_model` reads images
    JobState job_state = JobState::Empty;

    [[nodiscard]] static bool eq(const ResultState& a, const ResultState& b) { return a == b; }
    friend bool operator==(const ResultState&, const ResultState&) = default;
};

// The first-launch assistant's steps, as `AssistantState::step` holds them.
enum class AssistantStep : uint8_t { Provider = 0, Key = 1, Keyless = 2, KeyTest = 3 };

// The chosen card's key as it stood before the assistant first changed it.
struct HeldCardKey {
    SecretString text;
    bool edited = false;
    friend bool operator==(const HeldCardKey&, const HeldCardKey&) = default;
};

// The first-launch assistant.
struct AssistantState {
    uint8_t step = 0;
    SecretString key;
    std::optional<std::size_t> provider;  // a catalogue index
    bool saving = false;                  // the key is with the key store
    std::optional<std::string> message;   // the assistant's last message line
    std::optional<HeldCardKey> card_key;  // given back to the chosen card unless the assistant's key is stored

    friend bool operator==(const AssistantState&, const AssistantState&) = default;
};

// The working view of the settings that the panes and the preferences edit.
struct SettingsView {
    PreferencesView general;
    uint8_t recording_slot = 255;  // the hot-key slot being recorded; 255 none
    PromptsView prompts;
    ProvidersView providers;
    BackupView backup;
    SpeechSettings speech;
    uint8_t prefs_tab = 0;  // the first tab
    bool keys_requested = false;  // the stored keys were asked for, on the Providers tab's first frame

    friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

struct ModelPickerState {
    bool open = false;
    bool focus_search = false;  // the search field takes the focus at the next frame
    std::string query;
    std::size_t selected = 0;  // the highlighted row among the matches
    // The control the popup opens from (the result pane's model label); none: the screen's top.
    std::optional<toolkit::Rect> anchor;
    friend bool operator==(const ModelPickerState&, const ModelPickerState&) = default;
};

// (palette and preferences)
// The command palette: what was typed, the highlighted match, and the focus it gives back.
struct PaletteState {
    std::string query;
    std::size_t selected = 0;      // among the matching rows
    std::uint64_t return_focus = 0;  // the widget focused when it opened; 0 none
    bool open = false;
    bool focus_search = false;   // the search field takes the focus at its next drawing
    bool restore_focus = false;  // `return_focus` gets the focus back at the end of the pass
    Screen opened_on = Screen::Main;
    friend bool operator==(const PaletteState&, const PaletteState&) = default;
};

inline constexpr uint8_t no_recording_slot = 255;  // `SettingsView::recording_slot` records nothing

// A chord not taken for `slot`: `holder` is the slot that already holds it, none when the
// application keeps it for copy and paste.
struct HotkeyRefusal {
    Hotkey chord;
    std::optional<uint8_t> holder;
    uint8_t slot = 0;
    friend bool operator==(const HotkeyRefusal&, const HotkeyRefusal&) = default;
};

// A chord taken for `slot` that another program is known to use; `description` names that use.
struct HotkeyConflict {
    std::string description;
    Hotkey chord;
    uint8_t slot = 0;
    friend bool operator==(const HotkeyConflict&, const HotkeyConflict&) = default;
};

// The outcome of the last assigned hot-key chord, by slots 0 translate, 1 improve, 2 replace;
// the slot being recorded is `SettingsView::recording_slot`.
struct HotkeyEditor {
    std::optional<HotkeyRefusal> conflict_slot;  // the chord refused
    std::optional<HotkeyConflict> warning_slot;  // the chord taken, with its known conflict
    friend bool operator==(const HotkeyEditor&, const HotkeyEditor&) = default;
};

// A newer release offered by the update check; its link passed the download-host check.
struct UpdateNotice {
    std::string version;
    std::string running_version;
    std::optional<std::string> notes;
    std::optional<std::string> link;

    friend bool operator==(const UpdateNotice&, const UpdateNotice&) = default;
};

// (history, usage and assistant)
// A deleted history entry kept for its undo, with the place it held in the list.
struct DeletedEntry {
    HistoryEntry entry;
    std::size_t position = 0;
};

// An entry's texts in Unicode lower case for the search, folded once when its list arrives; none
// where a text is its own lower case, so that such a text is held once.
struct FoldedHistoryTexts {
    std::string id;  // the entry's, to keep the folding while the entry stays in the list
    std::optional<std::string> source;
    std::optional<std::string> translated;
};

// The history screen: the list of the last history answer (newest first) and what it shows of it.
struct HistoryView {
    std::vector<HistoryEntry> entries;
    // Beside `entries`, position for position; `app::history_matches` keeps them in step.
    std::vector<FoldedHistoryTexts> folded;
    std::vector<std::size_t> matches;  // positions in `entries` that the list shows, in list order
    std::string search;
    std::optional<std::size_t> selected;  // a position in `entries`
    bool clear_armed = false;             // "Clear all" waits for its second click
    std::optional<DeletedEntry> last_deleted;  // for the undo of a deletion
};

// What the usage screen's report was built from.
struct UsageReportKey {
    uint64_t snapshot = 0;
    UsagePeriod period = UsagePeriod::All;
    CalendarDay today{};

    friend bool operator==(const UsageReportKey&, const UsageReportKey&) = default;
};

// What the since line was built from: its date is the reset's day in the time zone of the moment
// and its words are the language's.
struct UsageSinceKey {
    uint64_t snapshot = 0;
    std::optional<CalendarDay> reset_day;
    uint8_t language = 0;

    friend bool operator==(const UsageSinceKey&, const UsageSinceKey&) = default;
};

// The usage screen: the last usage snapshot with the listed prices it came with. Whether one has
// arrived and the day taken as today are the App's `usage_loaded` and `usage_day`.
struct UsageView {
    std::vector<UsageBucket> buckets;
    std::optional<UtcTime> reset_on;
    listed::ListedPrices listed_prices;  // held as the price lookup reads it, so no frame copies it
    // Raised by whatever assigns the three above, so that what the screen built from them is built again.
    uint64_t snapshot = 0;
    bool stale = false;  // a fresher snapshot is on its way
    // (history, usage and assistant)
    UsagePeriod period = UsagePeriod::Last30Days;  // not saved
    bool reset_armed = false;                      // "Reset counter" waits for its second click
    // Kept between frames: a steady frame rebuilds neither.
    Memo<UsageReportKey, UsageSummary> shown_report;
    Memo<UsageSinceKey, std::optional<std::string>> shown_since;
};

struct ViewState {
    AssistantState assistant;
    SettingsView settings;
    ResultState result;
    std::string source_text;
    std::vector<std::string> result_paragraphs;  // = App.result_lines
    std::optional<std::string> result_full_text;  // = App.result_text
    ModelPickerState model_picker;
    PaletteState palette;         // (palette and preferences)
    HotkeyEditor hotkey_editor;   // (palette and preferences)
    std::optional<UpdateNotice> update_notice;
    HistoryView history;
    UsageView usage;
    std::optional<std::string> document_caption;
    std::optional<std::string> import_name;  // = App.reading_document
    std::optional<std::string> import_note;  // = App.import_warning
    std::size_t source_choice = 0;     // 0 detection, k: row k - 1 of the languages
    std::size_t target_choice = 0;     // a row of the languages
    std::size_t interface_choice = 0;  // a row of the languages
    float recording_level = 0;
    bool recording = false;
    bool recording_ending = false;
    bool transcribing = false;
    bool speaking = false;
    bool dictation_available = false;
    bool read_aloud_available = false;
    bool result_cached = false;  // = App::from_cache
    bool saving = false;
    Screen screen = Screen::Main;
    std::string version_text;
};

}  // namespace vellumary

namespace vellumary::app {

// The editable copies of the settings that the window starts with.
[[nodiscard]] SettingsView initial_state(const Settings& settings,
                                         const catalog::MemoryProbe& memory = catalog::installed_memory);
// The same from the default settings, before any settings file is read.
[[nodiscard]] SettingsView initial_state(const catalog::MemoryProbe& memory = catalog::installed_memory);

// The whole view state at start: the settings view above, the language rows and sample lines of
// the start-up defaults, everything else at its start value.
[[nodiscard]] ViewState default_view_state(const DefaultView& defaults,
                                           const catalog::MemoryProbe& memory = catalog::installed_memory);

}  // namespace vellumary::app
