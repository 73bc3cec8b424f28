// Request preparation: a source text, a target and an action become the engine's
// TranslationRequest (prompts, parts, key) and the application's RequestSummary (languages,
// cache key, fingerprint). Runs on its caller's thread; no I/O, no lock, no log line.
#pragma once

#include "core/providers/adapter.h"
#include "core/providers/catalog.h"
#include "core/base/secret_string.h"
#include "core/settings/settings.h"
#include "core/translate/chunker.h"
#include "core/translate/errors.h"
#include "core/translate/pair.h"
#include "core/translate/prompt.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary {

struct RequestSummary {
    std::string source_text;  // the prepared text
    std::string provider_id;
    std::string target_language;
    std::string model;
    std::string cache_key;           // 64 lower-case hexadecimal digits
    std::string source_fingerprint;  // 32 lower-case hexadecimal digits
    std::optional<std::string> pair_language;    // only in pair mode
    std::optional<std::string> output_language;  // pair mode with a known source language
    std::optional<std::string> source_language;  // never for improve
    uint64_t job_id = 0;
    bool improve = false;

    friend bool operator==(const RequestSummary&, const RequestSummary&) = default;
};

// Builds the request of each part of a long text; once an answer named its language, later
// parts name that source and a fixed direction instead of the detection rule.
class PartPrompter {
public:
    struct State {
        std::string template_text;  // with the glossary block
        std::string model;
        std::string target_language;
        std::string prompt_target;
        std::optional<std::string> tone;
        std::optional<std::string> pair_language;
        std::optional<std::string> output_language;
        std::optional<std::string> source_language;
        std::string_view provider_id;  // the catalogue's own text
        bool improve = false;

        friend bool operator==(const State&, const State&) = default;
    };

    explicit PartPrompter(State state) : state_(std::move(state)) {}

    [[nodiscard]] ChatRequest first_part(std::string_view text) const;
    // `detected`: the tag an earlier answer of the same request gave, if any.
    [[nodiscard]] ChatRequest next_part(std::string_view text, std::optional<std::string_view> detected) const;
    [[nodiscard]] pair::TagRead read_answer(std::string_view answer) const;

    [[nodiscard]] const State& state() const { return state_; }

private:
    [[nodiscard]] PromptParams params(std::string_view text) const;

    State state_;
};

namespace translate {

// The text of one answer is cut here: far above any honest translation of the longest source
// the settings allow, so that only a runaway or hostile stream reaches it.
inline constexpr std::size_t answer_cap_floor = std::size_t{16} << 20;
[[nodiscard]] std::size_t answer_cap(const Settings& settings);

}  // namespace translate

struct TranslationRequest {
    ProviderInfo provider;
    std::string ollama_server_url;
    ChatRequest chat;  // the whole text; sent unchanged when it is one part
    std::vector<DocumentPart> parts;
    ProviderConfig provider_config;
    std::optional<SecretString> api_key;  // wiped whenever the request is released
    uint64_t job_id = 0;
    std::optional<PartPrompter> part_prompter;  // only with two or more parts
    bool improve = false;
    std::size_t answer_cap = translate::answer_cap_floor;  // bytes of text, every part together
};

struct PreparedRequest {
    TranslationRequest request;
    RequestSummary summary;
};

struct PrepareInput {
    std::optional<SecretString> api_key;  // moved into the request; wiped when preparation fails
    const Settings& settings;
    const ProviderInfo& provider;
    std::string_view source_text;
    std::string target_language;  // for improve, the language of the text
    uint64_t job_id = 0;
    bool improve = false;
    catalog::MemoryProbe memory = catalog::installed_memory;  // chooses the local server's default model
};

namespace translate {

// Fails with SourceTooLong (lengths in UTF-16 units) or NoModel (the provider's shown name).
[[nodiscard]] std::expected<PreparedRequest, TranslateError> prepare_request(PrepareInput input);

}  // namespace translate

}  // namespace vellumary
