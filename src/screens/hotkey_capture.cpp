/*
 * Turns the window's next key press into the chord of the hotkey slot being recorded. run drives
 * one step: take_press consumes the frame's presses and keeps one, decide classifies it, and the
 * result either ends the recording, goes to prefs_view::assign_hotkey or is dropped, which leaves
 * the slot recording for the next frame. Clipboard events count as presses and are translated back
 * into the key they stand for. Modifiers for a paste come from app.paste_chord_modifiers, which
 * run empties on every call.
 */
#include "src/screens/hotkey_capture.h"

#include <array>
#include <utility>

#include "src/app/state/app.h"
#include "src/screens/prefs_hotkeys.h"

namespace vellumary::hotkey_capture {

namespace {

using toolkit::Key;

constexpr std::array<uint32_t, 2> super_keys{0xFFEB, 0xFFEC};  // Super_L, Super_R

bool shift_only(toolkit::Modifiers m) { return m.shift && !m.alt && !m.ctrl; }

// With Shift alone the clipboard chords were Shift+Insert and Shift+Delete.
Key clipboard_key(const toolkit::InputEvent& event, toolkit::Modifiers m) {
    // shift_only does not look at Super, hence the second test: a copy event with Shift and Super
    // reads as C, not Insert.
    const bool shifted = shift_only(m) && !m.super_key;
    if (std::holds_alternative<toolkit::CopyEvent>(event)) return shifted ? Key::Insert : Key::C;
    if (std::holds_alternative<toolkit::CutEvent>(event)) return shifted ? Key::Delete : Key::X;
    // Image events end up here along with pastes, so a pasted picture also records as V or Insert.
    return shifted ? Key::Insert : Key::V;
}

bool is_clipboard_event(const toolkit::InputEvent& event) {
    return std::holds_alternative<toolkit::CopyEvent>(event) || std::holds_alternative<toolkit::CutEvent>(event) ||
           std::holds_alternative<toolkit::PasteEvent>(event) || std::holds_alternative<toolkit::ImageEvent>(event);
}

// Copy and cut carry their chord's modifiers; a paste's were kept apart when its chord was taken.
toolkit::Modifiers clipboard_modifiers(const toolkit::InputEvent& event, toolkit::Modifiers paste_modifiers) {
    if (const auto* copy = std::get_if<toolkit::CopyEvent>(&event)) return copy->modifiers;
    if (const auto* cut = std::get_if<toolkit::CutEvent>(&event)) return cut->modifiers;
    return paste_modifiers;
}

// Compares enumerator values, so the runs that chord_key asks for must be declared in order and
// without gaps.
bool in_range(Key key, Key first, Key last) {
    return static_cast<int>(key) >= static_cast<int>(first) && static_cast<int>(key) <= static_cast<int>(last);
}

uint8_t offset(Key key, Key first) { return static_cast<uint8_t>(static_cast<int>(key) - static_cast<int>(first)); }

std::optional<HotkeyKeyKind> named_key(Key key) {
    using K = HotkeyKeyKind;
    switch (key) {
        case Key::ArrowDown: return K::Down;
        case Key::ArrowLeft: return K::Left;
        case Key::ArrowRight: return K::Right;
        case Key::ArrowUp: return K::Up;
        case Key::Escape: return K::Esc;
        case Key::Tab: return K::Tab;
        case Key::Backspace: return K::Backspace;
        case Key::Enter: return K::Enter;
        case Key::Space: return K::Space;
        case Key::Insert: return K::Insert;
        case Key::Delete: return K::Delete;
        case Key::Home: return K::Home;
        case Key::End: return K::End;
        case Key::PageUp: return K::PageUp;
        case Key::PageDown: return K::PageDown;
        case Key::Minus: return K::Minus;
        case Key::Period: return K::Period;
        // Both toolkit keys give the same chord key, so a chord recorded with either one is the
        // same.
        case Key::Plus:
        case Key::Equals: return K::Equal;
        default: return std::nullopt;
    }
}

uint8_t modifier_set(toolkit::Modifiers m, bool super) {
    return static_cast<uint8_t>((m.ctrl ? modifier::Ctrl : 0) | (m.shift ? modifier::Shift : 0) |
                                (m.alt ? modifier::Alt : 0) | (super ? modifier::Super : 0));
}

}  // namespace

std::optional<Press> take_press(toolkit::InputLog& input, toolkit::Modifiers paste_modifiers) {
    std::optional<Press> first;
    const auto& entries = input.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].consumed) continue;
        const toolkit::InputEvent& event = entries[i].event;
        if (const auto* key = std::get_if<toolkit::KeyEvent>(&event)) {
            if (!key->pressed) continue;
            // A repeat is consumed below but not kept, so a key already held when recording starts
            // is not captured by its repeats.
            if (!first && !key->repeat) first = Press{key->key, key->modifiers};
        } else if (is_clipboard_event(event)) {
            if (!first) {
                const toolkit::Modifiers held = clipboard_modifiers(event, paste_modifiers);
                first = Press{clipboard_key(event, held), held};
            }
        } else {
            continue;
        }
        input.consume(i);
    }
    return first;
}

std::optional<HotkeyKey> chord_key(Key key) {
    // The offset within the run picks the character or number: Key::C is 2 past A and gives 'C',
    // F12 is 11 past F1 and gives 12.
    if (in_range(key, Key::A, Key::Z)) return HotkeyKey::letter(static_cast<char>('A' + offset(key, Key::A)));
    if (in_range(key, Key::Num0, Key::Num9)) return HotkeyKey::digit(static_cast<char>('0' + offset(key, Key::Num0)));
    if (in_range(key, Key::F1, Key::F24)) return HotkeyKey::function(static_cast<uint8_t>(1 + offset(key, Key::F1)));
    if (auto named = named_key(key)) return HotkeyKey::named(*named);
    return std::nullopt;
}

Decision decide(const Press& press, const std::function<bool()>& super_held) {
    const toolkit::Modifiers m = press.modifiers;
    // Escape with a modifier goes on and can become a chord. Super counts here only if the event
    // itself reports it.
    if (press.key == Key::Escape && !m.alt && !m.ctrl && !m.shift && !m.super_key) return Cancel{};
    const bool super = m.super_key || (super_held && super_held());
    const auto key = chord_key(press.key);
    if (!key) return Ignore{};
    const Hotkey chord{*key, modifier_set(m, super)};
    // A function key may stand alone, other keys need a modifier: F5 is a chord, A is ignored,
    // Shift+A is a chord.
    if (key->kind == HotkeyKeyKind::Function || chord.modifiers != 0) return chord;
    return Ignore{};
}

bool super_keys_held(keys::KeyBackend& backend) { return backend.any_held(super_keys); }

void run(toolkit::InputLog& input, App& app) {
    // Emptied before the slot check, so modifiers left from a paste outside a recording cannot
    // attach to a later one.
    const std::optional<toolkit::Modifiers> chord_modifiers = std::exchange(app.paste_chord_modifiers, std::nullopt);
    SettingsView& settings = app.view_state.settings;
    const uint8_t slot = settings.recording_slot;
    if (slot == no_recording_slot) return;
    const auto press = take_press(input, chord_modifiers.value_or(input.modifiers()));
    if (!press) return;
    const std::function<bool()> super_held =
        app.super_held ? app.super_held : std::function<bool()>([] { return super_keys_held(keys::system_backend()); });
    const Decision decision = decide(*press, super_held);
    if (std::holds_alternative<Cancel>(decision)) {
        settings.recording_slot = no_recording_slot;
        app.view_state.hotkey_editor.conflict_slot.reset();
    } else if (const auto* chord = std::get_if<Hotkey>(&decision)) {
        prefs_view::assign_hotkey(settings, app.view_state.hotkey_editor, slot, *chord);
    }
}

}  // namespace vellumary::hotkey_capture
