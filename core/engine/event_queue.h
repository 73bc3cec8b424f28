// Events from background threads to the UI thread, and the queue that carries them.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/job_results.h"
#include "core/engine/token_usage.h"
#include "core/history/history_entry.h"
#include "core/hotkeys/hotkeys.h"
#include "core/providers/adapter.h"
#include "core/providers/ollama_report.h"
#include "core/providers/probe.h"
#include "core/replace/replace_report.h"
#include "core/base/time_text.h"
#include "core/translate/errors.h"
#include "core/update/release.h"
#include "core/usage/usage_records.h"

#include <map>
#include <memory>

namespace vellumary {

// One event for the application. The variants keep their fixed order (the index is the
// variant's number). Shared payloads compare by identity: two separate errors that read alike
// are two events.
struct AppEvent {
    struct ShowWindow {
        friend bool operator==(const ShowWindow&, const ShowWindow&) = default;
    };
    struct OpenPreferences {
        friend bool operator==(const OpenPreferences&, const OpenPreferences&) = default;
    };
    struct Quit {
        friend bool operator==(const Quit&, const Quit&) = default;
    };
    struct JobProgress {
        uint64_t job_id = 0;
        friend bool operator==(const JobProgress&, const JobProgress&) = default;
    };
    struct JobDone {
        FinishReason finish_reason;
        std::optional<engine::TokenUsage> usage;
        uint64_t job_id = 0;
        friend bool operator==(const JobDone&, const JobDone&) = default;
    };
    struct JobFailed {
        std::shared_ptr<const JobError> error;
        uint64_t job_id = 0;
        friend bool operator==(const JobFailed&, const JobFailed&) = default;
    };
    struct DocumentPartDone {
        PageOutcome outcome;
        uint64_t job_id = 0;
        uint64_t page = 0;
        friend bool operator==(const DocumentPartDone&, const DocumentPartDone&) = default;
    };
    struct DocumentEnded {
        uint64_t job_id = 0;
        std::shared_ptr<const JobError> error;  // none: the batch ended without a fatal failure
        friend bool operator==(const DocumentEnded&, const DocumentEnded&) = default;
    };
    struct ModelsListed {
        std::string provider;
        std::shared_ptr<const ModelListResult> result;
        uint64_t request = 0;
        friend bool operator==(const ModelsListed&, const ModelsListed&) = default;
    };
    struct KeyTested {
        KeyTestOutcome outcome;
        std::string provider;
        uint64_t request = 0;
        friend bool operator==(const KeyTested&, const KeyTested&) = default;
    };
    using OllamaChecked = OllamaCheck;
    using OllamaPullProgress = OllamaPullStep;
    struct OllamaPullEnded {
        PullOutcome outcome;
        uint64_t request = 0;
        friend bool operator==(const OllamaPullEnded&, const OllamaPullEnded&) = default;
    };
    struct UpdateChecked {
        Release release;
        friend bool operator==(const UpdateChecked&, const UpdateChecked&) = default;
    };
    struct CacheStats {
        uint64_t entries = 0;
        uint64_t bytes = 0;
        uint64_t request = 0;
        friend bool operator==(const CacheStats&, const CacheStats&) = default;
    };
    struct HistoryChanged {
        std::vector<HistoryEntry> entries;  // newest first
        uint64_t request = 0;
        friend bool operator==(const HistoryChanged&, const HistoryChanged&) = default;
    };
    // Listed prices as the listed-prices file holds them, by two text keys.
    using ListedPrices = std::map<std::string, std::map<std::string, std::vector<Listed>>>;
    struct UsageChanged {
        std::vector<UsageBucket> buckets;
        std::optional<UtcTime> reset_on;
        uint64_t request = 0;
        ListedPrices listed;
        friend bool operator==(const UsageChanged&, const UsageChanged&) = default;
    };
    struct RunAction {
        HotkeyAction action = HotkeyAction::Translate;
        friend bool operator==(const RunAction&, const RunAction&) = default;
    };
    struct SelectionCaptured {
        SelectionResult result;
        HotkeyAction action = HotkeyAction::Translate;
        friend bool operator==(const SelectionCaptured&, const SelectionCaptured&) = default;
    };
    struct ReplaceEnded {
        ReplaceReport report;
        friend bool operator==(const ReplaceEnded&, const ReplaceEnded&) = default;
    };

    using Value = std::variant<ShowWindow, OpenPreferences, Quit, JobProgress, JobDone, JobFailed, DocumentPartDone,
                               DocumentEnded, ModelsListed, KeyTested, OllamaChecked, OllamaPullProgress,
                               OllamaPullEnded, UpdateChecked, CacheStats, HistoryChanged, UsageChanged, RunAction,
                               SelectionCaptured, ReplaceEnded>;

    Value value;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    AppEvent(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    template <typename Variant>
    [[nodiscard]] const Variant* get_if() const { return std::get_if<Variant>(&value); }

    // Same variant and equal payload; shared payloads compare by identity.
    friend bool operator==(const AppEvent&, const AppEvent&) = default;
};

// The mutex-guarded queue of pending events: any thread posts, the UI thread drains once a frame.
// Its lock is the innermost of the program: nothing else is locked while it is held.
class EventQueue {
public:
    using Wake = std::function<void(const AppEvent&)>;

    explicit EventQueue(Wake wake);

    // Appends the event unless an equal one is pending, then calls the wake callback (both cases).
    void post(AppEvent event);

    // Every pending event in arrival order; the queue is empty afterwards.
    [[nodiscard]] std::vector<AppEvent> drain();

private:
    const Wake wake_;
    std::mutex mutex_;
    std::deque<AppEvent> pending_;
};

}  // namespace vellumary
