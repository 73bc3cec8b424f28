// The project's own URL parser: the part of the WHATWG URL rules that the program relies on.
// Scheme and host are lower-cased, an empty special path becomes "/", IPv4 numbers in any of
// their forms and IPv6 literals are written canonically, international host names go through
// UTS 46 (ICU), a scheme's default port is dropped. Relative references resolve against a base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::url {

class Url {
public:
    // The serialised form ("href").
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    [[nodiscard]] const std::string& username() const { return username_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    // The host as written in the URL: an IPv6 address stands in brackets. None without authority.
    [[nodiscard]] const std::optional<std::string>& host() const { return host_; }
    // The explicit port; a scheme's default port is never kept.
    [[nodiscard]] std::optional<uint16_t> port() const { return port_; }
    [[nodiscard]] std::optional<uint16_t> port_or_default() const;
    [[nodiscard]] std::string path() const;
    // Without the leading "?" or "#"; present but empty for a bare "?" or "#".
    [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
    [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }
    [[nodiscard]] bool is_special() const;
    [[nodiscard]] bool has_opaque_path() const { return opaque_path_.has_value(); }
    // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" for every other URL.
    [[nodiscard]] std::string origin() const;

    // Replaces the query with `query` percent-encoded by the query rules; none removes it.
    void set_query(std::optional<std::string_view> query);
    void clear_fragment();
    // For a URL with a hierarchical path: drops a last segment that is empty ("/v1/" -> "/v1"),
    // then appends `segment` with the path-segment encoding ("/" becomes "%2F"). False for an
    // opaque path, which has no segments.
    [[nodiscard]] bool push_segment(std::string_view segment);

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    friend class Parser;
    void serialise();

    std::string text_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<uint16_t> port_;
    std::vector<std::string> segments_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// None when the text is not a URL (relative to the base when one is given).
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

[[nodiscard]] std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace vellumary::url
