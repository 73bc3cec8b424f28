/*
 * Turns URL text into separate, already encoded components and joins them again into one
 * normalised string. The input is first stripped of stray whitespace, then Parser picks a route by
 * scheme and base; each route fills url_ from left to right and ends in finish(), which builds the
 * text. Hosts of special schemes are percent-decoded, mapped to ASCII and, when they end in a
 * number, read as IPv4. The mutators of Url change one component and must rebuild the text
 * afterwards, because it is stored and not computed on demand.
 */
#include "core/net/url.h"

#include "core/net/ip_address.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vellumary::url {

namespace {

// "file" is listed because it follows the special parsing rules, yet it has no default port; a
// lookup for it gives the same nullopt as an unknown scheme.
constexpr std::array<std::pair<std::string_view, std::optional<uint16_t>>, 6> special_schemes{{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

[[nodiscard]] bool is_special_scheme(std::string_view scheme) {
    return std::ranges::any_of(special_schemes, [&](const auto& row) { return row.first == scheme; });
}

[[nodiscard]] bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
[[nodiscard]] bool is_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), to_lower);
    return out;
}

enum class EncodeSet : uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, PathSegment, Userinfo };

// Control bytes, DEL and everything that is not ASCII are encoded in every set; the sets differ
// only in printable characters. Only PathSegment holds '%', so under the other sets an escape
// already in the text passes through instead of being encoded twice.
[[nodiscard]] bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return any_of(" \"<>`");
        case EncodeSet::Query: return any_of(" \"#<>");
        case EncodeSet::SpecialQuery: return any_of(" \"#<>'");
        case EncodeSet::Path: return any_of(" \"#<>?`{}");
        case EncodeSet::PathSegment: return any_of(" \"#<>?`{}/%\\");
        case EncodeSet::Userinfo: return any_of(" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

[[nodiscard]] std::string percent_encode(std::string_view text, EncodeSet set) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the cast a byte such as 0xC3 could be negative and index outside the hex table;
        // as unsigned it gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

[[nodiscard]] std::optional<int> hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    c = to_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

// Decodes in a single pass and never looks at its own output again: "%2541" becomes "%41", not
// "A". A '%' without two hex digits after it is copied as it stands, so decoding cannot fail.
[[nodiscard]] std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto high = hex_digit(text[i + 1]);
            const auto low = hex_digit(text[i + 2]);
            if (high && low) {
                out += static_cast<char>(*high * 16 + *low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
[[nodiscard]] std::string preprocess(std::string_view input) {
    // Compared as unsigned, so that UTF-8 bytes do not count as negative values and get trimmed
    // with the controls.
    auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && outer(input.front())) input.remove_prefix(1);
    while (!input.empty() && outer(input.back())) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

[[nodiscard]] bool is_forbidden_host_char(char c) {
    // The length is given because the list begins with a NUL, which would otherwise end the string
    // at once.
    return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

// Applied to a host that was already decoded, so a '%' still present here is a literal one and is
// refused.
[[nodiscard]] bool is_forbidden_domain_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_char(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// An IPv4 number in decimal, octal (leading 0) or hexadecimal (leading 0x); values past
// 2^32 are clamped there, which every caller refuses.
[[nodiscard]] std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        // Dropping the prefix leaves a lone "0" decimal and makes "010" equal 8. A bare "0x" has
        // no digits left and counts as 0, while "08" fails on its 8.
        text.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const auto digit = hex_digit(c);
        if (!digit || *digit >= radix) return std::nullopt;
        // Capping after each digit keeps the product far below 64-bit overflow however long the
        // text is. The cap of 2^33 still lies above the largest limit in parse_ipv4_host, which is
        // 2^32, so a capped number is refused there.
        value = std::min<uint64_t>(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(*digit), uint64_t{1} << 33);
    }
    return value;
}

// The result holds at least one label, even for an empty host, which is why callers may use back()
// unchecked. The labels are views into `host` and must not outlive it.
[[nodiscard]] std::vector<std::string_view> split_labels(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            parts.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    }
    // One trailing dot is dropped: "1.2." gives two labels. "1.." keeps an empty second label,
    // which is no number.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

[[nodiscard]] bool ends_in_number(std::string_view host) {
    const auto parts = split_labels(host);
    const std::string_view last = parts.back();
    if (last.empty()) return false;
    if (std::ranges::all_of(last, is_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

[[nodiscard]] std::optional<uint32_t> parse_ipv4_host(std::string_view host) {
    const auto parts = split_labels(host);
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills all the bytes the earlier ones leave. "127.1" has two numbers, so the
    // last may go up to 2^24 - 1, and the address is 127 * 2^24 + 1, that is 127.0.0.1. The check
    // for more than four parts above keeps the shift from going negative.
    const uint64_t last_limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= last_limit) return std::nullopt;
    uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(address);
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process: ICU's UTS 46 object is immutable and safe to share.
[[nodiscard]] const UIDNA* idna() {
    // Initialised once, even when several threads arrive together. A failed open is kept as null
    // for the life of the process, and domain_to_ascii then refuses each name that needs the
    // converter.
    static const std::unique_ptr<UIDNA, IdnaCloser> converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? made : nullptr);
    }();
    return converter.get();
}

// Hyphen placement and DNS lengths are not checked by URL parsing.
constexpr uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Plain ASCII names skip ICU and are only lowercased. "xn--" is searched for anywhere and in any
// case, so "XN--" is found too; a match in the middle of a label merely costs a conversion.
[[nodiscard]] bool needs_idna(std::string_view domain) {
    if (std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return true;
    return lower_ascii(domain).find("xn--") != std::string::npos;
}

[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (!needs_idna(domain)) return lower_ascii(domain);
    const UIDNA* converter = idna();
    // The bound keeps the sizes below within int32_t: 2^20 * 4 + 64 is 4194368.
    if (converter == nullptr || domain.size() > 1 << 20) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(converter, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // ICU reports faults in the name through info.errors and not through status, so both need a
    // look. Output too long for the buffer is a failing status, hence the resize below only
    // shortens.
    if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

[[nodiscard]] std::optional<std::string> parse_opaque_host(std::string_view input) {
    // Checked before encoding, on the text as written: nothing is decoded for these schemes, and
    // '%' is let through.
    if (std::ranges::any_of(input, is_forbidden_host_char)) return std::nullopt;
    return percent_encode(input, EncodeSet::C0Control);
}

[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        const auto address = ip::parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return "[" + ip::format_ipv6(*address) + "]";
    }
    if (!special) return parse_opaque_host(input);
    // The forbidden characters are looked for after decoding and mapping, since either step can
    // produce one: "a%2Fb" becomes "a/b" and is refused.
    const auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii || ascii->empty() || std::ranges::any_of(*ascii, is_forbidden_domain_char)) return std::nullopt;
    if (!ends_in_number(*ascii)) return ascii;
    const auto address = parse_ipv4_host(*ascii);
    if (!address) return std::nullopt;
    return ip::format_ipv4(*address);
}

[[nodiscard]] bool is_single_dot(std::string_view segment) {
    // The escaped forms count as dots because path segments are never decoded; without this
    // "%2e%2e" would stay in the path as an ordinary segment.
    return segment == "." || lower_ascii(segment) == "%2e";
}

[[nodiscard]] bool is_double_dot(std::string_view segment) {
    const std::string lower = lower_ascii(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

// Builds a Url from the preprocessed input, one component after the other.
class Parser {
public:
    // `base` may be null and is only borrowed. A parser serves one run, because finish() moves
    // url_ out.
    explicit Parser(const Url* base) : base_(base) {}

    [[nodiscard]] std::optional<Url> run(std::string_view input) {
        const auto scheme_end = scheme_length(input);
        if (!scheme_end) return without_scheme(input);
        url_.scheme_ = lower_ascii(input.substr(0, *scheme_end));
        special_ = is_special_scheme(url_.scheme_);
        std::string_view rest = input.substr(*scheme_end + 1);
        const bool base_same_scheme = base_ != nullptr && base_->scheme_ == url_.scheme_;
        if (url_.scheme_ == "file") return file(rest, base_same_scheme);
        if (special_) {
            if (base_same_scheme && !starts_with_two_slashes(rest)) return relative(rest);
            while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
            return after_authority(rest);
        }
        // Other schemes take the slashes literally: two begin an authority, one begins a path
        // without a host, and none, as in "mailto:a@b", gives an opaque path.
        if (rest.starts_with("//")) return after_authority(rest.substr(2));
        if (rest.starts_with('/')) return path_then_rest(rest.substr(1));
        return opaque(rest);
    }

private:
    // Returns the index of the colon, which is also the length of the scheme. A character that no
    // scheme may hold ends the search, so "a/b:c" has no scheme, but "host:80" has the scheme
    // "host".
    [[nodiscard]] static std::optional<std::size_t> scheme_length(std::string_view input) {
        if (input.empty() || !is_alpha(input.front())) return std::nullopt;
        for (std::size_t i = 1; i < input.size(); ++i) {
            const char c = input[i];
            if (c == ':') return i;
            if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        }
        return std::nullopt;
    }

    // Depends on special_, which therefore has to be set before any path or authority is read.
    [[nodiscard]] bool is_separator(char c) const { return c == '/' || (special_ && c == '\\'); }

    [[nodiscard]] bool starts_with_two_slashes(std::string_view text) const {
        return text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]);
    }

    [[nodiscard]] std::optional<Url> finish() {
        url_.serialise();
        return std::move(url_);
    }

    [[nodiscard]] std::optional<Url> without_scheme(std::string_view input) {
        if (base_ == nullptr) return std::nullopt;
        if (base_->has_opaque_path()) {
            // An opaque path has no segments to resolve against, so only a new fragment can be
            // applied; even an empty input is refused.
            if (!input.starts_with('#')) return std::nullopt;
            url_ = *base_;
            url_.fragment_ = percent_encode(input.substr(1), EncodeSet::Fragment);
            return finish();
        }
        url_.scheme_ = base_->scheme_;
        special_ = is_special_scheme(url_.scheme_);
        if (url_.scheme_ == "file") return file(input, true);
        return relative(input);
    }

    void copy_base_authority() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    // What is kept of the base depends on how the reference begins: "//" keeps only the scheme,
    // "/" also the authority, "?" also the path, and "#" or nothing the query as well. The base's
    // fragment is never taken over.
    [[nodiscard]] std::optional<Url> relative(std::string_view rest) {
        if (!rest.empty() && is_separator(rest.front())) {
            if (starts_with_two_slashes(rest)) {
                rest.remove_prefix(2);
                while (special_ && !rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
                return after_authority(rest);
            }
            copy_base_authority();
            return path_then_rest(rest.substr(1));
        }
        copy_base_authority();
        url_.segments_ = base_->segments_;
        if (rest.empty() || rest.front() == '?' || rest.front() == '#') {
            if (rest.empty() || rest.front() == '#') url_.query_ = base_->query_;
            return query_and_fragment(rest);
        }
        // The last segment of the base is replaced. Against /a/b/c, "../d" first leaves a and b,
        // then ".." removes b, which gives /a/d.
        if (!url_.segments_.empty()) url_.segments_.pop_back();
        return path_then_rest(rest);
    }

    [[nodiscard]] std::optional<Url> file(std::string_view rest, bool base_is_file) {
        // Empty but present, so that serialise() writes the "//" even when no host is named.
        url_.host_ = std::string();
        if (starts_with_two_slashes(rest)) {
            rest.remove_prefix(2);
            // find_first_of gives npos, the largest size_t, when nothing matches; min turns that
            // into the end of the text. The whole stretch goes to parse_host, so a user name or
            // port in a file URL fails on its '@' or ':'.
            const std::size_t end = std::min(rest.find_first_of("/\\?#"), rest.size());
            const std::string_view host_text = rest.substr(0, end);
            if (!host_text.empty()) {
                auto host = parse_host(host_text, true);
                if (!host) return std::nullopt;
                url_.host_ = (*host == "localhost") ? std::string() : std::move(*host);
            }
            return path_start(rest.substr(end));
        }
        if (base_is_file) {
            if (!rest.empty() && is_separator(rest.front())) {
                url_.host_ = base_->host_;
                return path_then_rest(rest.substr(1));
            }
            // No separator leads the rest at this point, so relative() does not enter its
            // authority branches.
            return relative(rest);
        }
        return path_start(rest);
    }

    [[nodiscard]] std::optional<Url> after_authority(std::string_view rest) {
        const std::size_t end = std::min(rest.find_first_of(special_ ? "/\\?#" : "/?#"), rest.size());
        if (!authority(rest.substr(0, end))) return std::nullopt;
        return path_start(rest.substr(end));
    }

    [[nodiscard]] bool authority(std::string_view text) {
        // The last '@' ends the user info; earlier ones belong to it and are encoded, so "a@b@h"
        // gives the user "a%40b" and the host h.
        const std::size_t at = text.rfind('@');
        if (at != std::string_view::npos) {
            const std::string_view userinfo = text.substr(0, at);
            const std::size_t colon = userinfo.find(':');
            url_.username_ = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos) {
                url_.password_ = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
            }
            text.remove_prefix(at + 1);
            if (text.empty()) return false;
        }
        // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" the port's colon is
        // the one at index 5.
        std::size_t colon = std::string_view::npos;
        bool in_brackets = false;
        for (std::size_t i = 0; i < text.size() && colon == std::string_view::npos; ++i) {
            if (text[i] == '[') in_brackets = true;
            if (text[i] == ']') in_brackets = false;
            if (text[i] == ':' && !in_brackets) colon = i;
        }
        const std::string_view host_text = text.substr(0, colon);
        if (host_text.empty() && (special_ || colon != std::string_view::npos)) return false;
        auto host = host_text.empty() ? std::optional<std::string>(std::string()) : parse_host(host_text, special_);
        if (!host) return false;
        url_.host_ = std::move(host);
        return colon == std::string_view::npos || port(text.substr(colon + 1));
    }

    [[nodiscard]] bool port(std::string_view text) {
        // A colon with nothing after it is accepted and leaves the port unset.
        if (text.empty()) return true;
        uint32_t value = 0;
        for (const char c : text) {
            if (!is_digit(c)) return false;
            value = value * 10 + static_cast<uint32_t>(c - '0');
            // Checked after each digit, so value never exceeds 655359 and cannot wrap, whatever
            // the number of digits. Leading zeros are harmless.
            if (value > 65535) return false;
        }
        if (default_port(url_.scheme_) != value) url_.port_ = static_cast<uint16_t>(value);
        return true;
    }

    [[nodiscard]] std::optional<Url> path_start(std::string_view rest) {
        if (special_) {
            if (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
            // Runs even on an empty rest and then adds one empty segment, so a special URL has at
            // least the path "/".
            return path_then_rest(rest);
        }
        if (rest.empty() || rest.front() == '?' || rest.front() == '#') return query_and_fragment(rest);
        // after_authority stopped at '/', '?' or '#', and the last two are handled above, so the
        // character dropped is the '/'.
        return path_then_rest(rest.substr(1));
    }

    // The path from just after a separator up to "?" or "#"; "." and ".." segments are applied.
    [[nodiscard]] std::optional<Url> path_then_rest(std::string_view rest) {
        std::size_t position = 0;
        while (true) {
            std::size_t end = position;
            while (end < rest.size() && !is_separator(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
            const std::string_view segment = rest.substr(position, end - position);
            const bool last = end == rest.size() || !is_separator(rest[end]);
            if (is_double_dot(segment)) {
                // At the root there is nothing to remove and ".." is ignored. As the last segment
                // it leaves an empty one behind, which keeps the closing slash: "/a/b/.." becomes
                // "/a/".
                if (!url_.segments_.empty()) url_.segments_.pop_back();
                if (last) url_.segments_.emplace_back();
            } else if (is_single_dot(segment)) {
                if (last) url_.segments_.emplace_back();
            } else {
                url_.segments_.push_back(percent_encode(segment, EncodeSet::Path));
            }
            if (last) return query_and_fragment(rest.substr(end));
            position = end + 1;
        }
    }

    [[nodiscard]] std::optional<Url> opaque(std::string_view rest) {
        const std::size_t end = std::min(rest.find_first_of("?#"), rest.size());
        url_.opaque_path_ = percent_encode(rest.substr(0, end), EncodeSet::C0Control);
        return query_and_fragment(rest.substr(end));
    }

    // The rest begins with "?", "#" or is empty.
    [[nodiscard]] std::optional<Url> query_and_fragment(std::string_view rest) {
        if (rest.starts_with('?')) {
            const std::size_t end = std::min(rest.find('#'), rest.size());
            // A lone "?" stores an empty query, which differs from none: serialise() writes the
            // '?' again.
            url_.query_ = percent_encode(rest.substr(1, end - 1), special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
            rest.remove_prefix(end);
        }
        if (rest.starts_with('#')) url_.fragment_ = percent_encode(rest.substr(1), EncodeSet::Fragment);
        return finish();
    }

    const Url* base_;
    Url url_;
    bool special_ = false;
};

std::optional<uint16_t> default_port(std::string_view scheme) {
    for (const auto& [name, port] : special_schemes) {
        if (name == scheme) return port;
    }
    return std::nullopt;
}

std::optional<uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Each segment brings its own leading slash: no segments give "", one empty segment gives "/", and
// "a" with an empty one gives "/a/".
std::string Url::path() const {
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const auto& segment : segments_) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::origin() const {
    if (!is_special() || scheme_ == "file" || !host_) return "null";
    std::string out = scheme_ + "://" + *host_;
    // Only a port other than the default is stored by the parser, so equal origins compare equal
    // as text.
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

// nullopt removes the query, while an empty string keeps a bare "?". A '#' in the value is encoded
// and cannot start a fragment; '%' is left alone, so escapes must already be in place.
void Url::set_query(std::optional<std::string_view> query) {
    if (query) {
        query_ = percent_encode(*query, is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    } else {
        query_.reset();
    }
    serialise();
}

void Url::clear_fragment() {
    fragment_.reset();
    serialise();
}

bool Url::push_segment(std::string_view segment) {
    if (opaque_path_) return false;
    // The empty segment behind a closing slash is replaced: adding "b" to "/a/" gives "/a/b", not
    // "/a//b".
    if (!segments_.empty() && segments_.back().empty()) segments_.pop_back();
    // Encodes '/' and '%' too, so the text stays one segment: "x/y" is stored as "x%2Fy".
    segments_.push_back(percent_encode(segment, EncodeSet::PathSegment));
    serialise();
    return true;
}

// Has to run after every change to a component, or text_ keeps the old URL.
void Url::serialise() {
    text_ = scheme_ + ":";
    if (host_) {
        text_ += "//";
        if (!username_.empty() || !password_.empty()) {
            text_ += username_;
            if (!password_.empty()) text_ += ":" + password_;
            text_ += "@";
        }
        text_ += *host_;
        if (port_) text_ += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && segments_.size() > 1 && segments_.front().empty()) {
        // Without a host, a path that starts with an empty segment would print as "//" and be read
        // back as an authority. "foo:/..//x" is therefore written "foo:/.//x", and parsing that
        // drops the "." and yields the same segments.
        text_ += "/.";
    }
    text_ += path();
    if (query_) text_ += "?" + *query_;
    if (fragment_) text_ += "#" + *fragment_;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
    // Named so that it outlives the run, which works on views into it; the resulting Url owns its
    // strings.
    const std::string cleaned = preprocess(input);
    return Parser(base).run(cleaned);
}

}  // namespace vellumary::url
