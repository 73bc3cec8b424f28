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

#include "core/hotkeys.h"
#include "core/providers/ollama_report.h"
#include "core/update/release.h"

namespace vellumary {

// One event for the application. The variants keep their fixed order; variants whose payload
// types belong to later modules are added in their place when those modules exist.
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
    struct OllamaChecked {
        std::vector<InstalledModel> models;
        std::expected<std::string, VersionFailure> version = std::unexpected(VersionFailure::Failed);
        bool installed = false;  // the Ollama program file was found
        uint64_t request = 0;
        friend bool operator==(const OllamaChecked&, const OllamaChecked&) = default;
    };
    struct OllamaPullProgress {
        std::string status;
        std::optional<uint8_t> percent;
        uint64_t request = 0;
        friend bool operator==(const OllamaPullProgress&, const OllamaPullProgress&) = default;
    };
    struct OllamaPullEnded {
        PullOutcome outcome;
        uint64_t request = 0;
        friend bool operator==(const OllamaPullEnded&, const OllamaPullEnded&) = default;
    };
    struct CacheStats {
        uint64_t entries = 0;
        uint64_t bytes = 0;
        uint64_t request = 0;
        friend bool operator==(const CacheStats&, const CacheStats&) = default;
    };
    struct RunAction {
        HotkeyAction action = HotkeyAction::Translate;
        friend bool operator==(const RunAction&, const RunAction&) = default;
    };
    struct UpdateChecked {
        Release release;
        friend bool operator==(const UpdateChecked&, const UpdateChecked&) = default;
    };

    using Value = std::variant<ShowWindow, OpenPreferences, Quit, JobProgress, OllamaChecked, OllamaPullProgress,
                               OllamaPullEnded, CacheStats, RunAction, UpdateChecked>;

    Value value;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    AppEvent(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    template <typename Variant>
    [[nodiscard]] const Variant* get_if() const { return std::get_if<Variant>(&value); }

    // Same variant and equal payload; shared payloads (added later) compare by identity.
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
