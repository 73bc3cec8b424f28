// The verdict of a key test and the short error detail shown with it, in which the key never
// appears.
#pragma once

#include "core/providers/token_usage.h"
#include "core/providers/provider_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

struct KeyTestOutcome {
    enum class Verdict : uint8_t { Works, KeyRejected, AccessDenied, Unreachable, Limited, ModelNotFound, Failed };

    std::optional<TokenUsage> usage;  // filled in by the engine
    Verdict kind = Verdict::Failed;
    std::string model;
    std::optional<std::string> answer;  // Works only: the test translation, trimmed
    std::optional<std::string> detail;  // Failed only
    bool status_present = false;        // Failed only
    uint16_t status = 0;

    bool operator==(const KeyTestOutcome&) const = default;
};

namespace probe {

[[nodiscard]] KeyTestOutcome::Verdict classify_body(ProviderError::Kind kind, std::string_view text);

// `detail` is "HTTP {status}: {body}" for an error status, else the ProviderError's text.
[[nodiscard]] KeyTestOutcome outcome_from_error(ProviderError::Kind kind, uint16_t status, std::string_view detail,
                                                std::string_view api_key, std::string model);
[[nodiscard]] KeyTestOutcome outcome_from_answer(std::string_view answer, std::string model);
[[nodiscard]] KeyTestOutcome failed_outcome(std::string_view message, std::string model);
[[nodiscard]] KeyTestOutcome unreachable_outcome(std::string model);

// The first non-blank line of a server's text, fit for the log and the user: the sent key
// masked as "***" (as given and trimmed, ASCII case ignored), control characters dropped,
// at most 120 characters. None when nothing is left.
[[nodiscard]] std::optional<std::string> error_excerpt(std::string_view text, std::string_view api_key);

}  // namespace probe

}  // namespace vellumary
