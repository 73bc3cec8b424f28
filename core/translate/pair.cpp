/*
 * Splits a leading [xx] tag from an answer, either from the whole text or while it streams.
 * TagGate gathers pieces until the tag and some text behind it have arrived, or until more is held
 * than a tag could explain. Once decided, push passes pieces straight through, and release empties
 * the gate at the end.
 */
#include "core/translate/pair.h"

#include "core/translate/lang.h"
#include "core/base/unicode.h"

#include <utility>

namespace vellumary::pair {

namespace {

// Undecided held text of more characters than this has no tag to wait for.
constexpr std::size_t gate_hold_limit = 10;
constexpr std::size_t tag_length = 4;

[[nodiscard]] bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

[[nodiscard]] bool starts_with_tag(std::string_view text) {
    return text.size() >= tag_length && text[0] == '[' && is_ascii_letter(text[1]) && is_ascii_letter(text[2]) &&
           text[3] == ']';
}

[[nodiscard]] std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes (10xxxxxx) are skipped, so "é" counts once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

TagPrefix tag_prefix(std::string_view text) {
    if (!starts_with_tag(text)) return {false, text.size()};
    const std::string_view rest = unicode::trim_start(text.substr(tag_length));
    return {true, text.size() - rest.size()};
}

TagRead read_tag(std::string_view answer) {
    if (!starts_with_tag(answer)) return {std::string(answer), std::nullopt};
    return {std::string(unicode::trim_start(answer.substr(tag_length))), lang::ascii_lower(answer.substr(1, 2))};
}

std::string TagGate::push(std::string_view piece) {
    if (decided) return std::string(piece);
    held += piece;
    const TagPrefix prefix = tag_prefix(held);
    if (prefix.found) {
        // White space behind the tag may continue in the next piece, so the gate stays closed.
        if (prefix.rest == held.size()) return {};
        decided = true;
        std::string shown = held.substr(prefix.rest);
        held.clear();
        return shown;
    }
    // Ten characters without a tag are still held; the eleventh releases them all.
    if (scalar_count(held) <= gate_hold_limit) return {};
    decided = true;
    return std::exchange(held, {});
}

std::string TagGate::release() {
    decided = true;
    const TagPrefix prefix = tag_prefix(held);
    std::string shown = held.substr(prefix.found ? prefix.rest : 0);
    held.clear();
    return shown;
}

}  // namespace vellumary::pair
