// Interface texts of the first-launch assistant's key test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::onboarding {

// The kinds of a provider failure, in the order of the provider error taxonomy. The error type
// itself lives with the provider access; only its kind chooses a text here.
enum class ProviderErrorKind : uint8_t {
    KeyRejected,
    AccessDenied,
    NoKey,
    NotFound,
    RateLimited,
    QuotaExhausted,
    ProviderFailed,
    UnexpectedStatus,
    Net,
    Timeout,
    Cancelled,
    Truncated,
    Unreadable,
};

// The interface-text key that tells the user about a failure of this kind, when there is one.
[[nodiscard]] std::optional<std::string_view> key_test_key(ProviderErrorKind kind);

// That key's text filled with the provider's display name, or nothing for the other kinds.
[[nodiscard]] std::optional<std::string> key_test_text(ProviderErrorKind kind, std::string_view name);

}  // namespace vellumary::onboarding
