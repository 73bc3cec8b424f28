// The former hot keys' key codes and modifier masks as chord texts.
#include <algorithm>

#include "core/legacy/legacy.h"

namespace vellumary::legacy {

namespace {

// Builds a chord text from a key code and a modifier mask: the words of the set modifiers in table
// order, each followed by "+", then the key. A code without a text gives an empty chord, whatever
// the modifiers.
std::optional<std::string> key_text(uint16_t code) {
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return std::string(1, static_cast<char>(code));
    // 112 gives "F1", 123 gives "F12".
    if (code >= 112 && code <= 123) return "F" + std::to_string(code - 111);
    const auto* named = std::ranges::find(former_named_keys, code, &FormerNamedKey::code);
    if (named != former_named_keys.end()) return std::string(named->text);
    return std::nullopt;
}

}  // namespace

std::string former_chord_text(uint16_t key_code, uint16_t modifiers) {
    const auto key = key_text(key_code);
    if (!key) return {};
    std::string chord;
    for (const FormerModifier& modifier : former_modifiers) {
        if ((modifiers & modifier.mask) == 0) continue;
        chord += modifier.word;
        chord += '+';
    }
    return chord + *key;
}

}  // namespace vellumary::legacy
