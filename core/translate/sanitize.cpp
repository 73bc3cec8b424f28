/*
 * Prepares source text for a request. A left-to-right scanner copies plain text and decides at
 * each '<' whether to drop a construct, keep its content or keep the bracket itself. The helpers
 * pass byte offsets into one unchanged text, and npos from the stripping steps ends the copying.
 * prepared_text chains the markup check, stripping, entity decoding and trimming; no state is kept
 * between calls.
 */
#include "core/translate/sanitize.h"

#include "core/translate/lang.h"
#include "core/translate/utf8_walk.h"
#include "core/base/unicode.h"

#include <unicode/uchar.h>

#include <array>
#include <optional>

namespace vellumary::sanitize {

namespace {

constexpr std::string_view comment_open = "!--";
constexpr std::string_view comment_close = "-->";

enum class ContentRule : uint8_t { Normal, Drop, Verbatim };

struct ElementRule {
    std::string_view name;
    ContentRule content;
};

// Names must be lower case here, because content_rule compares exactly and read_tag_name hands it
// a lowered name.
constexpr std::array<ElementRule, 4> element_rules{{
    {"script", ContentRule::Drop},
    {"style", ContentRule::Drop},
    {"title", ContentRule::Verbatim},
    {"textarea", ContentRule::Verbatim},
}};

[[nodiscard]] ContentRule content_rule(std::string_view name) {
    for (const auto& rule : element_rules) {
        if (rule.name == name) return rule.content;
    }
    return ContentRule::Normal;
}

[[nodiscard]] bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
}

[[nodiscard]] bool is_white_space_at(std::string_view text, std::size_t at) {
    return unicode::is_white_space(utf8_walk::at(text, at).code_point);
}

// Strips one element's opening tag at `open` ('<' followed by a letter) and, by the element's
// rule, its content. Gives where copying goes on, or npos when the rest of the text is dropped.
[[nodiscard]] std::size_t strip_element(std::string_view text, std::size_t open, std::string& out) {
    const std::size_t close = find_tag_end(text, open + 1);
    if (close == std::string_view::npos) return close;
    const std::string name = read_tag_name(text, open + 1);
    const ContentRule rule = content_rule(name);
    if (rule == ContentRule::Normal) return close + 1;
    // The content is searched for its own end tag only, so other brackets in it open nothing: in
    // "<script>a<b</script>c" the opening tag ends at 7, the end tag spans 11 to 20, and copying
    // resumes at 'c'.
    const auto end_tag = find_end_tag(text, close + 1, name);
    if (!end_tag) return std::string_view::npos;
    if (rule == ContentRule::Verbatim) out.append(text.substr(close + 1, end_tag->start - close - 1));
    return end_tag->end;
}

// Handles the '<' at `open`. Gives where copying goes on, or npos to drop the rest.
[[nodiscard]] std::size_t strip_at(std::string_view text, std::size_t open, std::string& out) {
    const std::size_t next = open + 1;
    // A '<' as the last byte is literal text; leaving here also keeps text[next] below in range.
    if (next == text.size()) {
        out.push_back('<');
        return next;
    }
    if (text.substr(next, comment_open.size()) == comment_open) {
        // The search starts at the "!--" itself, so its dashes may also serve the closing mark:
        // "<!-->" is a complete, empty comment.
        const std::size_t close = text.find(comment_close, next);
        return close == std::string_view::npos ? close : close + comment_close.size();
    }
    const char c = text[next];
    // These end at the first '>' even inside quotes, unlike opening tags, which go through
    // find_tag_end.
    if (c == '!' || c == '/' || c == '?') {
        const std::size_t close = text.find('>', next);
        return close == std::string_view::npos ? close : close + 1;
    }
    // Any Unicode letter opens a tag, while "a < b" and "1 <2" keep their bracket. A non-ASCII
    // first letter gives an empty tag name, which falls under the Normal rule.
    if (u_isUAlphabetic(static_cast<UChar32>(utf8_walk::at(text, next).code_point))) {
        return strip_element(text, open, out);
    }
    // Only the bracket is consumed, so the next character is examined afresh: "<<b>" yields "<".
    out.push_back('<');
    return next;
}

}  // namespace

std::string read_tag_name(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_name_byte(text[end])) ++end;
    return lang::ascii_lower(text.substr(at, end - at));
}

std::size_t find_tag_end(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '>') return i;
        if (c == '"' || c == '\'') {
            // Jumps to the matching quote, and the loop's ++i then steps past it. In <a
            // title="x>y"> the '>' at 11 is skipped and 14 is returned. A quote without a partner
            // means the tag has no end.
            i = text.find(c, i + 1);
            if (i == std::string_view::npos) return i;
        }
    }
    return std::string_view::npos;
}

std::optional<EndTag> find_end_tag(std::string_view text, std::size_t from, std::string_view name) {
    for (std::size_t at = text.find("</", from); at != std::string_view::npos; at = text.find("</", at + 2)) {
        // A later "</" lies further on, so once the name runs past the end nothing can match.
        const std::size_t after_name = at + 2 + name.size();
        if (after_name >= text.size()) return std::nullopt;
        if (!lang::equal_ignoring_ascii_case(text.substr(at + 2, name.size()), name)) continue;
        const char next = text[after_name];
        // Rejects longer names that merely begin alike, such as "</titles>" when looking for
        // "title".
        if (next != '>' && next != '/' && !is_white_space_at(text, after_name)) continue;
        const std::size_t close = text.find('>', after_name);
        // An end tag without '>' still counts and swallows the rest of the text, so title content
        // before it is kept.
        return EndTag{at, close == std::string_view::npos ? text.size() : close + 1};
    }
    return std::nullopt;
}

uint64_t utf16_length(std::string_view text) {
    // Counted in blocks whose count fits a byte (two units at most per byte), so that the
    // compiler adds sixteen bytes per step without widening each one.
    constexpr std::size_t block_bytes = 112;
    uint64_t units = 0;
    for (std::size_t at = 0; at < text.size(); at += block_bytes) {
        // Reaches at most 112 * 2 = 224, so it cannot wrap; a larger block_bytes must keep twice
        // its value within 255.
        uint8_t block_units = 0;
        // Without branches, so that the compiler counts many bytes at once.
        for (const char c : text.substr(at, block_bytes)) {
            const auto byte = static_cast<unsigned char>(c);
            const bool first = (byte & 0xC0) != 0x80;  // every sequence's first byte
            const bool pair = byte >= 0xF0;            // a four-byte sequence is a surrogate pair
            // For F0 9F 98 80 the first byte adds 1 + 1 and the three continuation bytes add 0,
            // giving two units.
            block_units = static_cast<uint8_t>(block_units + first + pair);
        }
        units += block_units;
    }
    return units;
}

bool has_markup(std::string_view text) {
    for (std::size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
        const std::size_t close = text.find('>', open + 1);
        // With no '>' after this '<', no later '<' can have one either, so the search can stop.
        if (close == std::string_view::npos) return false;
        if (close != open + 1) return true;
    }
    return false;
}

std::string strip_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('<', at);
        out.append(text.substr(at, open == std::string_view::npos ? open : open - at));
        if (open == std::string_view::npos) break;
        // strip_at returns an offset past `open` or npos, so the loop always advances and npos
        // ends it.
        at = strip_at(text, open, out);
    }
    return out;
}

std::string normalize_newlines(std::string_view text) {
    if (text.find('\r') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        // Skips the LF of a CR LF pair, whose line end is already written: "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

std::string prepared_text(std::string_view text, bool strip) {
    if (unicode::trim(text).empty()) return std::string(text);
    // Entities are decoded only along with stripping, so text without markup keeps a literal
    // "&amp;".
    if (!strip || !has_markup(text)) return std::string(unicode::trim(text));
    // Decoding must follow stripping, or the escaped brackets in "<p>&lt;b&gt;</p>" would turn
    // into a tag and vanish. Trimming comes last because both earlier steps can expose white space
    // at the ends.
    return std::string(unicode::trim(decode_entities(strip_markup(text))));
}

}  // namespace vellumary::sanitize
