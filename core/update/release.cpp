/*
 * Turns the body of an update answer into a Release, orders version numbers and checks links
 * against the maker's host. read_release walks the JSON through read_release_field and
 * read_changelog, and one member of the wrong kind discards the whole answer.
 * Release::is_newer_than compares through parse_version, where a version that cannot be parsed
 * counts as not newer. The links are stored as they came, so a caller has to pass one through
 * is_trusted_download_url before offering it. UpdateError::debug gives the failure of a check as
 * one line of text.
 */
#include "core/update/release.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/net/url.h"
#include "core/base/unicode.h"

namespace vellumary {

namespace {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string UpdateError::debug() const {
    struct Form {
        std::string operator()(const NoRelease&) const { return "NoRelease"; }
        std::string operator()(const Http& http) const { return fmt::format("Http({})", http.status); }
        std::string operator()(const Timeout&) const { return "Timeout"; }
        std::string operator()(const Network& network) const {
            return fmt::format("Network({})", debug_quoted(network.text));
        }
        std::string operator()(const Unreadable&) const { return "Unreadable"; }
    };
    // std::visit needs an overload in Form for each alternative of Value, so a new kind of failure
    // without one does not compile.
    return std::visit(Form{}, value);
}

bool Release::is_newer_than(std::string_view running) const {
    if (!update_available) return false;
    auto latest = update::parse_version(latest_version);
    auto current = update::parse_version(running);
    if (!latest || !current) return false;
    const size_t length = std::max(latest->size(), current->size());
    // Zeros fill the shorter list, so 1.15 equals 1.15.0 and is not newer. The lists compare
    // number by number from the left, which puts 1.10 above 1.9.
    latest->resize(length, 0);
    current->resize(length, 0);
    return *latest > *current;
}

}  // namespace vellumary

namespace vellumary::update {

namespace {

// The position of a name is the field number that read_release_field switches on, so the two have
// to change together.
constexpr std::array<std::string_view, 5> release_members = {"latestVersion", "updateAvailable", "changelog",
                                                             "blogPageUrl", "downloadUrl"};
constexpr std::array<std::string_view, 2> changelog_members = {"version", "text"};

// A null counts as empty text, not as an error. An empty latest_version gives parse_version
// nothing to read, so such a release is not newer.
std::expected<std::string, json::Error> string_or_empty(const json::Value& value) {
    if (value.is_null()) return std::string();
    return json::read_string(value);
}

std::expected<Changelog, json::Error> read_changelog(const json::Value& value) {
    Changelog changelog;
    auto done = json::read_record(value, "struct Changelog", changelog_members,
                                  [&](size_t field, const json::Value& member) -> std::expected<void, json::Error> {
                                      auto text = string_or_empty(member);
                                      if (!text) return std::unexpected(text.error());
                                      (field == 0 ? changelog.version : changelog.text) = std::move(*text);
                                      return {};
                                  });
    if (!done) return std::unexpected(done.error());
    return changelog;
}

std::expected<void, json::Error> read_release_field(Release& release, size_t field, const json::Value& value) {
    switch (field) {
        case 0: {
            auto text = string_or_empty(value);
            if (!text) return std::unexpected(text.error());
            release.latest_version = std::move(*text);
            return {};
        }
        case 1: {
            // A null leaves update_available false, which alone makes is_newer_than answer false.
            if (value.is_null()) return {};
            auto flag = json::read_bool(value);
            if (!flag) return std::unexpected(flag.error());
            release.update_available = *flag;
            return {};
        }
        case 2: {
            if (value.is_null()) return {};
            auto changelog = read_changelog(value);
            if (!changelog) return std::unexpected(changelog.error());
            release.changelog = std::move(*changelog);
            return {};
        }
        default: {
            auto link = json::read_optional_string(value);
            if (!link) return std::unexpected(link.error());
            (field == 3 ? release.blog_page_url : release.download_url) = std::move(*link);
            return {};
        }
    }
}

bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
    text = unicode::trim(text);
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    // The build data is cut off before the search for a hyphen, so 2.1.0+build-7 reads as 2.1.0
    // while 2.1.0-beta gives none.
    text = text.substr(0, text.find('+'));
    if (text.empty() || text.find('-') != std::string_view::npos) return std::nullopt;
    std::vector<uint64_t> numbers;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // An empty piece rejects 1..2 as well as a dot at the end, as in 1.2.
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // A number too large for uint64_t makes from_chars report an error, so the version gives
        // none instead of a wrapped value.
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        numbers.push_back(value);
        if (numbers.size() > 4) return std::nullopt;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers;
}

std::optional<Release> read_release(std::string_view body) {
    auto release = json::read(body, [](const json::Value& root) -> std::expected<Release, json::Error> {
        Release read;
        auto done = json::read_record(root, "struct Release", release_members,
                                      [&](size_t field, const json::Value& value) {
                                          return read_release_field(read, field, value);
                                      });
        if (!done) return std::unexpected(done.error());
        return read;
    });
    if (!release) return std::nullopt;
    return std::move(*release);
}

std::optional<std::string> is_trusted_download_url(std::string_view link, std::string_view maker_host) {
    const auto url = url::parse(unicode::trim(link));
    if (!url || !url->host()) return std::nullopt;
    const std::string& host = *url->host();
    // Only lower-case ASCII letters, digits, hyphens and dots pass, so a host with any other
    // character is refused before it is compared.
    if (host.empty() || !std::ranges::all_of(host, is_host_character)) return std::nullopt;
    // A host of digits and dots only is an address, not a name.
    if (host.find_first_not_of("0123456789.") == std::string::npos) return std::nullopt;
    // A subdomain needs the dot right before the maker's host: with orbenfeld.com,
    // dl.orbenfeld.com passes and notorbenfeld.com does not. The size test comes first so that the
    // index of that dot cannot fall below zero.
    const bool ours = host == maker_host || (host.size() > maker_host.size() && host.ends_with(maker_host) &&
                                             host[host.size() - maker_host.size() - 1] == '.');
    if (!ours) return std::nullopt;
    if (!url->username().empty() || !url->password().empty() || url->port()) return std::nullopt;
    if (url->scheme() != "https") return std::nullopt;
    // The text of the parsed link is returned, not the input, so the caller uses the same link
    // that was checked.
    return url->text();
}

}  // namespace vellumary::update
