// The provider error taxonomy: what went wrong with one provider exchange, and the status rule
// every dialect starts from.
#pragma once

#include "core/net/net_error.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vellumary {

struct ProviderError {
    struct KeyRejected { uint16_t status; bool operator==(const KeyRejected&) const = default; };
    struct AccessDenied { uint16_t status; bool operator==(const AccessDenied&) const = default; };
    struct NoKey { bool operator==(const NoKey&) const = default; };
    struct NotFound { bool operator==(const NotFound&) const = default; };
    struct RateLimited {
        std::optional<std::chrono::nanoseconds> retry_after;
        bool operator==(const RateLimited&) const = default;
    };
    struct QuotaExhausted { bool operator==(const QuotaExhausted&) const = default; };
    struct ProviderFailed { uint16_t status; bool operator==(const ProviderFailed&) const = default; };
    struct UnexpectedStatus { uint16_t status; bool operator==(const UnexpectedStatus&) const = default; };
    struct Net { NetError error; bool operator==(const Net&) const = default; };
    struct Timeout { bool operator==(const Timeout&) const = default; };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };
    struct Truncated { bool operator==(const Truncated&) const = default; };
    // The reason names what could not be read ("an API key not valid in a header").
    struct Unreadable { std::string reason; bool operator==(const Unreadable&) const = default; };

    enum class Kind : uint8_t {
        KeyRejected, AccessDenied, NoKey, NotFound, RateLimited, QuotaExhausted, ProviderFailed,
        UnexpectedStatus, Net, Timeout, Cancelled, Truncated, Unreadable,
    };
    using Value = std::variant<KeyRejected, AccessDenied, NoKey, NotFound, RateLimited, QuotaExhausted, ProviderFailed,
                               UnexpectedStatus, Net, Timeout, Cancelled, Truncated, Unreadable>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    ProviderError(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(value.index()); }
    template <typename Variant>
    [[nodiscard]] const Variant* get_if() const {
        return std::get_if<Variant>(&value);
    }
    // The status payload of KeyRejected, AccessDenied, ProviderFailed and UnexpectedStatus; 0 otherwise.
    [[nodiscard]] uint16_t status() const;

    bool operator==(const ProviderError&) const = default;

    Value value;
};

namespace errors {

[[nodiscard]] bool mentions_quota(std::string_view body);
[[nodiscard]] ProviderError classify_status(uint16_t status, std::string_view body);
[[nodiscard]] ProviderError from_net_error(NetError error);
// A rate limit takes its delay from the answer's "retry-after" header (seconds or an HTTP date).
[[nodiscard]] ProviderError with_retry_after(ProviderError error, const NetError::Status& status);
[[nodiscard]] std::string provider_error_text(const ProviderError& error);

}  // namespace errors

}  // namespace vellumary

template <>
struct fmt::formatter<vellumary::ProviderError> : fmt::formatter<std::string_view> {
    auto format(const vellumary::ProviderError& error, fmt::format_context& context) const {
        return fmt::formatter<std::string_view>::format(vellumary::errors::provider_error_text(error), context);
    }
};
