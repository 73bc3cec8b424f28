// The provider cards' working state: one row per catalogue provider, the local Ollama server's
// address, check and download, and the rules that turn a row into a request's provider settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/secret_string.h"
#include "core/providers/catalog.h"
#include "core/providers/ollama_report.h"
#include "core/providers/probe.h"
#include "core/settings/settings.h"
#include "src/app/settings/provider_view.h"

namespace vellumary {

// Why a model listing failed, as a card shows it.
struct ProbeFailure {
    std::string excerpt;
    ProviderError::Kind kind = ProviderError::Kind::Unreadable;
    std::optional<uint16_t> status;
    KeyTestOutcome::Verdict verdict = KeyTestOutcome::Verdict::Failed;
    friend bool operator==(const ProbeFailure&, const ProbeFailure&) = default;
};

struct KeyTestState {
    struct Untested {
        friend bool operator==(const Untested&, const Untested&) = default;
    };
    struct Testing {
        uint64_t request = 0;
        friend bool operator==(const Testing&, const Testing&) = default;
    };
    struct Tested {
        KeyTestOutcome outcome;
        friend bool operator==(const Tested&, const Tested&) = default;
    };
    // A model listing that served as the test (keyless providers): the number of models or why not.
    struct Listed {
        std::expected<std::size_t, ProbeFailure> result;
        friend bool operator==(const Listed&, const Listed&) = default;
    };
    using Value = std::variant<Untested, Testing, Tested, Listed>;
};

struct ModelListState {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Loading {
        uint64_t request = 0;
        friend bool operator==(const Loading&, const Loading&) = default;
    };
    // The listed ids are the row's `models`, kept across a later Loading or Failed.
    struct Loaded {
        friend bool operator==(const Loaded&, const Loaded&) = default;
    };
    struct Failed {
        ProbeFailure failure;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using Value = std::variant<Idle, Loading, Loaded, Failed>;
};

// Shown on the card: 0 nothing to report, 1 saving, 2 stored, 3 failed.
enum class KeyState : uint8_t { None = 0, Saving = 1, Stored = 2, Failed = 3 };

struct ProviderRow {
    SecretString key_text;           // as typed or loaded from the key store
    std::string model_text;          // the model edit field
    std::optional<std::string> model;  // the chosen model; none: the provider's default
    std::string base_url_text;       // as typed; trimmed and non-blank it is `base_url`
    SecretString listing_key;        // the key the last model listing was sent with
    std::optional<std::string> key_host;  // the origin the stored key belongs to
    std::vector<std::string> models;  // the ids of the last listing that succeeded
    KeyTestState::Value test;
    ModelListState::Value model_list;
    bool key_edited = false;   // edited and not yet handed to the key store
    bool has_api_key = false;  // = has_key = key_stored
    bool key_missing = false;  // = key_for_other_host: the stored key belongs to another address, or is gone
    bool key_shown = false;      // the key field shows the key in clear
    bool server_invalid = false;  // the custom endpoint's address failed the address check
    KeyState key_state = KeyState::None;  // = key_save

    friend bool operator==(const ProviderRow&, const ProviderRow&) = default;
};

// The local server check: NotChecked, Checking(request id) or the server's answer.
struct OllamaCheckState {
    struct NotChecked {
        friend bool operator==(const NotChecked&, const NotChecked&) = default;
    };
    struct Checking {
        uint64_t request = 0;
        friend bool operator==(const Checking&, const Checking&) = default;
    };
    struct Checked {
        OllamaCheck report;  // models, version or its failure code, installed flag, request id
        friend bool operator==(const Checked&, const Checked&) = default;
    };
    using Value = std::variant<NotChecked, Checking, Checked>;

    Value value;

    // Different states differ; Checking by id; Checked by every member of the report.
    [[nodiscard]] static bool eq(const OllamaCheckState& a, const OllamaCheckState& b) { return a == b; }
    friend bool operator==(const OllamaCheckState&, const OllamaCheckState&) = default;
};

// The model download: one at a time, from Running until the engine reports its end.
struct OllamaPullState {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Running {
        std::string model;
        std::optional<std::string> status;
        std::optional<uint8_t> percent;
        uint64_t request = 0;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Done {
        std::string model;
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using Value = std::variant<Idle, Running, Done, Cancelled, Failed>;
};

struct ProvidersView {
    std::vector<ProviderRow> rows;  // one per catalogue provider, in catalogue order
    std::string provider_id;        // the working copy of `default_provider`
    std::string ollama_server_text;  // the address field
    std::string ollama_server_url;   // the address in use
    std::string suggested_ollama_model;  // = ollama_default_model
    bool ollama_server_invalid = false;  // the last address entered failed the check; the one in use stays
    OllamaCheckState ollama_check;
    OllamaPullState::Value ollama_pull;
    uint64_t request_counter = 0;  // raised before each key test, listing, check and download

    friend bool operator==(const ProvidersView&, const ProvidersView&) = default;
};

// A key the user edited, to be stored before the program ends.
struct PendingKeySave {
    SecretString key;  // trimmed; empty removes the stored key
    std::size_t provider_index = 0;
    std::optional<std::string> key_host;
    friend bool operator==(const PendingKeySave&, const PendingKeySave&) = default;
};

// The key store's answer to a save: stored (true) or removed (false), or a failure text.
using KeySaveOutcome = std::expected<bool, std::string>;

}  // namespace vellumary

namespace vellumary::app {

[[nodiscard]] ProvidersView providers_view(const Settings& settings,
                                           const catalog::MemoryProbe& memory = catalog::installed_memory);

// The provider settings a request for the row at `index` uses; empty past the last row.
[[nodiscard]] ProviderConfig provider_row(std::span<const ProviderRow> rows, std::size_t index);

// The Ollama model to download: the Ollama row's model, trimmed, when not blank; else the suggestion.
[[nodiscard]] std::string chosen_model(const ProvidersView& providers);

void apply_key_save(std::span<ProviderRow> rows, std::size_t index, std::optional<std::string> key_host,
                    KeySaveOutcome outcome);

// The part of the provider state that the settings bridge compares and saves.
[[nodiscard]] ProviderView providers_record(const ProvidersView& providers);

// From `next` on: the next row whose key was edited, with `next` moved past it; none at the end.
[[nodiscard]] std::optional<PendingKeySave> next_pending_key_save(std::span<const ProviderRow> rows, std::size_t& next,
                                                                 std::string_view ollama_server_url);

}  // namespace vellumary::app
