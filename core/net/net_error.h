// The failure of one HTTP exchange or of the address rules before one, with its fixed texts.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vellumary {

// The alternative held in `value` is both the kind of failure and its data. Equality compares the
// two together, so two Network errors with different texts are unequal.
struct NetError {
    struct InvalidUrl {
        friend bool operator==(const InvalidUrl&, const InvalidUrl&) = default;
    };
    struct UnsupportedScheme {
        std::string scheme;
        friend bool operator==(const UnsupportedScheme&, const UnsupportedScheme&) = default;
    };
    struct HostNotAllowed {
        std::string host;
        friend bool operator==(const HostNotAllowed&, const HostNotAllowed&) = default;
    };
    struct CredentialsOverHttp {
        std::string host;
        friend bool operator==(const CredentialsOverHttp&, const CredentialsOverHttp&) = default;
    };
    struct ClientUnavailable {
        std::string text;
        friend bool operator==(const ClientUnavailable&, const ClientUnavailable&) = default;
    };
    struct Network {
        std::string text;
        friend bool operator==(const Network&, const Network&) = default;
    };
    struct NoAnswer {
        std::chrono::nanoseconds after;
        friend bool operator==(const NoAnswer&, const NoAnswer&) = default;
    };
    struct Stalled {
        std::chrono::nanoseconds after;
        friend bool operator==(const Stalled&, const Stalled&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    // Equality takes in all four fields while the text shows only the status and the body size, so
    // two errors that read alike may still differ.
    struct Status {
        uint16_t status = 0;
        std::string body;  // the first bytes of the answer body, at most 65,536
        bool body_cut = false;
        std::optional<std::string> retry_after;
        friend bool operator==(const Status&, const Status&) = default;
    };

    // In the fixed tag order.
    enum class Kind : uint8_t {
        // Must list the same names in the same order as Value, since kind() casts the variant's
        // index: HostNotAllowed is 2 in both.
        InvalidUrl, UnsupportedScheme, HostNotAllowed, CredentialsOverHttp, ClientUnavailable,
        Network, NoAnswer, Stalled, Cancelled, Status,
    };
    using Value = std::variant<InvalidUrl, UnsupportedScheme, HostNotAllowed, CredentialsOverHttp, ClientUnavailable,
                               Network, NoAnswer, Stalled, Cancelled, Status>;

    // Lets a function return NetError::Cancelled{} where a NetError is expected. The constraint
    // keeps this template from taking a non-const NetError, which would otherwise fit it better
    // than the copy constructor.
    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    NetError(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(value.index()); }
    template <typename Variant>
    [[nodiscard]] const Variant* get_if() const {
        // Null when another alternative is held. The pointer leads into this object, so it must
        // not outlive it or a change of `value`.
        return std::get_if<Variant>(&value);
    }

    friend bool operator==(const NetError&, const NetError&) = default;

    Value value;
};

namespace errors {

[[nodiscard]] std::string net_error_text(const NetError& error);

}  // namespace errors

}  // namespace vellumary

template <>
struct fmt::formatter<vellumary::NetError> : fmt::formatter<std::string_view> {
    // The base formatter parses the format spec, so width and fill apply to the whole text: {:>12}
    // puts three spaces before "cancelled".
    auto format(const vellumary::NetError& error, fmt::format_context& context) const {
        return fmt::formatter<std::string_view>::format(vellumary::errors::net_error_text(error), context);
    }
};
