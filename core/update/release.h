// The update service's answer, the failures of one check, the version rules and the rule that
// decides whether a link of the answer may be offered to the user.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary {

struct Changelog {
    std::string version;
    std::string text;
    friend bool operator==(const Changelog&, const Changelog&) = default;
};

struct Release {
    std::string latest_version;
    bool update_available = false;
    std::optional<Changelog> changelog;
    std::optional<std::string> blog_page_url;
    std::optional<std::string> download_url;

    // True only when the service says so and `latest_version` is greater than `running`.
    [[nodiscard]] bool is_newer_than(std::string_view running) const;

    friend bool operator==(const Release&, const Release&) = default;
};

struct UpdateError {
    struct NoRelease {
        friend bool operator==(const NoRelease&, const NoRelease&) = default;
    };
    struct Http {
        uint16_t status = 0;
        friend bool operator==(const Http&, const Http&) = default;
    };
    struct Timeout {
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    struct Network {
        std::string text;
        friend bool operator==(const Network&, const Network&) = default;
    };
    struct Unreadable {
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    using Value = std::variant<NoRelease, Http, Timeout, Network, Unreadable>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    UpdateError(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    // "NoRelease", "Http(503)", "Timeout", "Network(\"text\")", "Unreadable".
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const UpdateError&, const UpdateError&) = default;

    Value value;
};

}  // namespace vellumary

namespace vellumary::update {

// The answer body is read up to this many bytes.
inline constexpr size_t max_body_bytes = 65'536;

// One to four dotted unsigned numbers after an optional "v", build data after "+" ignored.
[[nodiscard]] std::optional<std::vector<uint64_t>> parse_version(std::string_view text);

// A JSON object of the five members, or an array of up to five values in member order.
[[nodiscard]] std::optional<Release> read_release(std::string_view body);

// The link in normalised form when it is an https link, without user, password or port, to
// `maker_host` or one of its subdomains; none otherwise.
[[nodiscard]] std::optional<std::string> is_trusted_download_url(std::string_view link, std::string_view maker_host);

}  // namespace vellumary::update
