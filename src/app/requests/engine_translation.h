// The blocking translation of the in-place replacement: on the replacement's own thread it
// prepares the request, sends it to an engine of its own, waits for that request's end and
// finishes the answer as a translation made in the window is finished.
#pragma once

#include "core/engine/engine.h"
#include "core/providers/catalog.h"
#include "core/replace/replace_gate.h"
#include "core/base/secret_string.h"
#include "core/settings/settings.h"
#include "core/translate/errors.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vellumary {

class HistoryStore;
class KeyStore;
class MemoryCache;

// What the translation step gives instead of a text.
struct ReplaceFailure {
    enum class Kind : uint8_t {
        Echoed,           // the answer only repeats the source
        Cancelled,        // cancelled while waiting, or the job ended cancelled
        TranslateFailed,  // any other failure, with the error to show
    };
    Kind kind = Kind::TranslateFailed;
    std::optional<TranslateError> error;  // TranslateFailed only

    friend bool operator==(const ReplaceFailure&, const ReplaceFailure&) = default;
};

using ReplaceTranslation = std::expected<std::string, ReplaceFailure>;

namespace engine_translation {

inline constexpr std::string_view log_target = "Vellumary::app::engine_translation";
inline constexpr std::chrono::milliseconds poll_interval{20};

// Empty, a key the application already loaded, or a failure it found before the start.
using KeySlot = std::variant<std::monostate, SecretString, TranslateError>;

// Suspends the waiting thread between two looks at the engine's events.
using Wait = std::function<void(std::chrono::milliseconds)>;

// One replacement's translation: everything the call needs, built by the application.
struct Context {
    KeySlot key;
    ProviderInfo provider;  // the active provider's catalogue entry
    Settings settings;      // a snapshot: languages, prompts, provider entries, backup, server address
    uint64_t request_id = 1;
    std::unique_ptr<Engine> engine;  // made for this replacement, on an event queue of its own
    std::shared_ptr<KeyStore> key_store;
    std::shared_ptr<MemoryCache> cache;     // optional
    std::shared_ptr<HistoryStore> history;  // optional
    // The application's own engine, which stores the finished translation (cache, backup,
    // history): the engine above ends with the replacement, and its events reach no window.
    std::function<void(EngineCommand)> record;  // empty: nothing is stored
    Wait wait;                                  // empty: the thread sleeps
};

// The translated text, or why there is none. Blocks until the request ends or `cancel` is raised
// (looked at once per 20 ms round); no time limit of its own. A finished answer is stored through
// `record`.
[[nodiscard]] ReplaceTranslation translate_blocking(std::unique_ptr<Context> context, std::string_view source,
                                                    const ReplaceGate::CancelFlag& cancel);

// Whether a stored key may be sent to the provider as configured now: not blank, and stored for
// the provider's current origin (or, with no origin stored, for a provider of fixed address).
[[nodiscard]] bool key_fits(const ProviderInfo& provider, const Settings& settings, std::string_view key);

}  // namespace engine_translation

}  // namespace vellumary
