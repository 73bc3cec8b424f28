/*
 * Converts hotkey chords between text and a key with modifier bits, and hotkey actions to and from
 * their words. Reading splits the text at its last "+", resolves the key first and then ORs in
 * each modifier; writing walks the four modifier bits in a fixed order and appends the key name.
 * The key and action tables serve both directions, so one row covers reading and writing. Text
 * that does not fit gives none instead of a partial chord. There is no mutable state and no
 * required order of calls.
 */
#include "core/hotkeys/hotkeys.h"

#include <array>
#include <utility>

namespace vellumary::hotkeys {

namespace {

struct NamedKey {
    HotkeyKeyKind kind;
    std::string_view name;
};

// One row for each kind other than Letter, Digit and Function, whose text comes from the key's
// value. A new kind needs a row here, or key_name returns an empty text for it and the chord ends
// in "+".
constexpr std::array named_keys = {
    NamedKey{HotkeyKeyKind::Space, "Space"},       NamedKey{HotkeyKeyKind::Enter, "Enter"},
    NamedKey{HotkeyKeyKind::Esc, "Esc"},           NamedKey{HotkeyKeyKind::Tab, "Tab"},
    NamedKey{HotkeyKeyKind::Backspace, "Backspace"}, NamedKey{HotkeyKeyKind::Delete, "Delete"},
    NamedKey{HotkeyKeyKind::Insert, "Insert"},     NamedKey{HotkeyKeyKind::Home, "Home"},
    NamedKey{HotkeyKeyKind::End, "End"},           NamedKey{HotkeyKeyKind::PageUp, "PageUp"},
    NamedKey{HotkeyKeyKind::PageDown, "PageDown"}, NamedKey{HotkeyKeyKind::Up, "Up"},
    NamedKey{HotkeyKeyKind::Down, "Down"},         NamedKey{HotkeyKeyKind::Left, "Left"},
    NamedKey{HotkeyKeyKind::Right, "Right"},       NamedKey{HotkeyKeyKind::Minus, "-"},
    NamedKey{HotkeyKeyKind::Equal, "="},           NamedKey{HotkeyKeyKind::Period, "."},
};

struct ModifierWord {
    std::string_view word;
    uint8_t bit;
};

// The words must stay in lower case, because parse_modifier lowers its input before comparing.
// Several words share a bit, so a chord read as "cmd+A" is written back as "Super+A".
constexpr std::array modifier_words = {
    ModifierWord{"ctrl", modifier::Ctrl},   ModifierWord{"control", modifier::Ctrl},
    ModifierWord{"shift", modifier::Shift}, ModifierWord{"alt", modifier::Alt},
    ModifierWord{"option", modifier::Alt},  ModifierWord{"super", modifier::Super},
    ModifierWord{"win", modifier::Super},   ModifierWord{"cmd", modifier::Super},
    ModifierWord{"command", modifier::Super}, ModifierWord{"meta", modifier::Super},
};

constexpr std::array<std::pair<HotkeyAction, std::string_view>, 3> action_words = {{
    {HotkeyAction::Translate, "translate"},
    {HotkeyAction::Improve, "improve"},
    {HotkeyAction::TranslateAndReplace, "replace"},
}};

constexpr uint8_t max_function_key = 24;

// Letters are accepted in upper case alone: "a" gives none, so "Ctrl+a" is refused although
// "ctrl+A" is read.
std::optional<HotkeyKey> parse_single_character(char c) {
    if (c >= 'A' && c <= 'Z') return HotkeyKey::letter(c);
    if (c >= '0' && c <= '9') return HotkeyKey::digit(c);
    if (c == '-') return HotkeyKey::named(HotkeyKeyKind::Minus);
    if (c == '=') return HotkeyKey::named(HotkeyKeyKind::Equal);
    if (c == '.') return HotkeyKey::named(HotkeyKeyKind::Period);
    return std::nullopt;
}

// "F" and 1-24 in plain decimal: no sign, no leading zero.
std::optional<HotkeyKey> parse_function_key(std::string_view piece) {
    // The length limit leaves at most two digits, so the number cannot exceed 99 and fits the
    // later cast to uint8_t.
    if (piece.size() < 2 || piece.size() > 3 || piece[0] != 'F' || piece[1] == '0') return std::nullopt;
    unsigned number = 0;
    for (char c : piece.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    // "F24" builds 2, then 24, and passes; "F25" is refused.
    if (number < 1 || number > max_function_key) return std::nullopt;
    return HotkeyKey::function(static_cast<uint8_t>(number));
}

// One-character pieces are settled first, so "F" is the letter while "F1" reaches the function
// keys. Names are compared exactly: "Space" matches, "space" does not.
std::optional<HotkeyKey> parse_key(std::string_view piece) {
    if (piece.size() == 1) return parse_single_character(piece[0]);
    if (auto function = parse_function_key(piece)) return function;
    for (const auto& named : named_keys) {
        // The rows "-", "=" and "." are matched by parse_single_character when reading; here they
        // matter to key_name.
        if (named.name == piece && named.name.size() > 1) return HotkeyKey::named(named.kind);
    }
    return std::nullopt;
}

// An empty piece matches no word, which is how parse refuses "+A" and "Ctrl++A".
std::optional<uint8_t> parse_modifier(std::string_view piece) {
    std::string lowered(piece);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& entry : modifier_words) {
        if (entry.word == lowered) return entry.bit;
    }
    return std::nullopt;
}

// Each word brings its own "+", so the key follows without a further separator. Modifiers 9 (Ctrl
// 1 and Super 8) with F9 give "Ctrl+Super+F9" or "Ctrl+Win+F9", depending on super_word. Bits
// outside the four are ignored.
std::string chord_text(const Hotkey& hotkey, std::string_view super_word) {
    std::string text;
    const std::array<std::pair<uint8_t, std::string_view>, 4> order = {{
        {modifier::Ctrl, "Ctrl"}, {modifier::Shift, "Shift"}, {modifier::Alt, "Alt"}, {modifier::Super, super_word},
    }};
    for (const auto& [bit, word] : order) {
        if ((hotkey.modifiers & bit) == 0) continue;
        text += word;
        text += '+';
    }
    return text + key_name(hotkey.key);
}

}  // namespace

std::optional<Hotkey> parse(std::string_view text) {
    // Everything after the last "+" is the key, so "+" itself cannot be one: "Ctrl+" leaves an
    // empty key and gives none. Spaces are not trimmed, so "Ctrl + A" fails on the key " A".
    const auto last_plus = text.rfind('+');
    const std::string_view key_piece = last_plus == std::string_view::npos ? text : text.substr(last_plus + 1);
    if (key_piece.empty()) return std::nullopt;
    const auto key = parse_key(key_piece);
    if (!key) return std::nullopt;

    Hotkey hotkey{*key, 0};
    if (last_plus == std::string_view::npos) return hotkey;
    std::string_view modifiers = text.substr(0, last_plus);
    while (true) {
        const auto plus = modifiers.find('+');
        // On the last piece `plus` is npos, and substr then takes the whole remainder. For
        // "Ctrl+Shift+F9" the loop reads "Ctrl" (1) and "Shift" (2), giving modifiers 3.
        const auto bit = parse_modifier(modifiers.substr(0, plus));
        if (!bit) return std::nullopt;
        // With OR, a repeated modifier has no further effect: "Ctrl+Control+A" equals "Ctrl+A".
        hotkey.modifiers |= *bit;
        if (plus == std::string_view::npos) break;
        modifiers.remove_prefix(plus + 1);
    }
    return hotkey;
}

std::string key_name(HotkeyKey key) {
    switch (key.kind) {
        case HotkeyKeyKind::Letter:
        case HotkeyKeyKind::Digit:
            // The value holds the character code, so 65 becomes "A"; the function number below is
            // written as a decimal instead.
            return std::string(1, static_cast<char>(key.value));
        case HotkeyKeyKind::Function:
            return "F" + std::to_string(key.value);
        default:
            break;
    }
    for (const auto& named : named_keys) {
        if (named.kind == key.kind) return std::string(named.name);
    }
    return {};
}

std::string_view action_word(HotkeyAction action) {
    for (const auto& [candidate, word] : action_words) {
        if (candidate == action) return word;
    }
    return {};
}

std::optional<HotkeyAction> action_from_word(std::string_view word) {
    for (const auto& [action, candidate] : action_words) {
        if (candidate == word) return action;
    }
    return std::nullopt;
}

}  // namespace vellumary::hotkeys

namespace vellumary {

// Both forms can be read back by parse, since "super" and "win" stand for the same bit.
std::string Hotkey::to_text() const { return hotkeys::chord_text(*this, "Super"); }
std::string Hotkey::display_text() const { return hotkeys::chord_text(*this, "Win"); }

}  // namespace vellumary
