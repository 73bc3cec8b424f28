// The frame's input as a log of events that widgets and shortcuts read and may consume.
// A consumed event is withdrawn from the GUI library's view for the rest of the frame.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/color_image.h"
#include "src/display/toolkit/geometry.h"

namespace vellumary::toolkit {

enum class Key : std::uint16_t {
    None,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Tab, ArrowLeft, ArrowRight, ArrowUp, ArrowDown, PageUp, PageDown, Home, End, Insert, Delete,
    Backspace, Space, Enter, Escape, Comma, Minus, Period, Equals, Plus, Slash, Semicolon,
    // The dedicated keys some keyboards have.
    Paste, Copy, Cut,
    Count
};

// The key's name as shortcut texts show it ("Enter", "C", "F9").
[[nodiscard]] std::string_view key_name(Key key);

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool super_key = false;
    // The platform's command modifier: Ctrl on this desktop.
    [[nodiscard]] bool command() const { return ctrl; }
    friend bool operator==(Modifiers, Modifiers) = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

struct KeyEvent {
    Key key = Key::None;
    Modifiers modifiers;
    bool pressed = true;
    bool repeat = false;
};
struct TextEvent {
    std::string text;
};
// Text pasted into the window (possibly empty); the focused text edit inserts it.
struct PasteEvent {
    std::string text;
};
// A picture pasted into the window.
struct ImageEvent {
    std::shared_ptr<const ColorImage> image;
};
// The focused text edit copies or cuts its selection. The modifiers are those held with the
// chord's key, for a reader that needs the chord itself after the keys were released.
struct CopyEvent {
    Modifiers modifiers;
};
struct CutEvent {
    Modifiers modifiers;
};
struct PointerMovedEvent {
    Vec2 pos;
};
struct PointerButtonEvent {
    Vec2 pos;
    PointerButton button = PointerButton::Primary;
    bool pressed = true;
    Modifiers modifiers;
};
struct PointerGoneEvent {};
struct ScrollEvent {
    Vec2 delta;
};
struct FocusEvent {
    bool focused = true;
};
struct DroppedFileEvent {
    std::string path;
};
// The input method's text being composed (empty when the composition ended); the focused text
// edit shows it at the caret until the committed text arrives as a text event.
struct CompositionEvent {
    std::string text;
};

using InputEvent = std::variant<KeyEvent, TextEvent, PasteEvent, ImageEvent, CopyEvent, CutEvent, PointerMovedEvent,
                                PointerButtonEvent, PointerGoneEvent, ScrollEvent, FocusEvent, DroppedFileEvent,
                                CompositionEvent>;

class InputLog {
public:
    struct Entry {
        InputEvent event;
        bool consumed = false;
    };

    void reset(std::vector<InputEvent> events);
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] Modifiers modifiers() const { return modifiers_; }
    void set_modifiers(Modifiers m) { modifiers_ = m; }
    // Withdraws the event at index; the GUI library no longer sees it this frame.
    void consume(std::size_t index);
    // Puts another event in the place of the one at index, withdrawing the old one from the GUI
    // library as consume does; the new one is unconsumed and keeps the place in the order.
    void replace(std::size_t index, InputEvent event);
    // Adds an event after the others. The GUI library's own key and text state never sees it:
    // it is for the program's widgets (a paste, an image).
    void append(InputEvent event);
    // Consumes every unconsumed event the predicate accepts; gives how many it took.
    std::size_t consume_if(const std::function<bool(const InputEvent&)>& accept);
    // Consumes the presses of key with exactly these modifiers; repeats only when asked.
    std::size_t consume_key(Key key, Modifiers modifiers, bool allow_repeat);
    // Consumes every text event and overwrites its characters, for typing a secret took; the
    // GUI library's own queue is the caller's to wipe.
    void wipe_text();
    // The text of the frame's unconsumed paste, or none.
    [[nodiscard]] const std::string* paste_text() const;
    // The same paste, consumed as it is handed out, so that it is inserted only once.
    [[nodiscard]] const std::string* take_paste();
    void on_consume(std::function<void(const InputEvent&)> hook) { hook_ = std::move(hook); }

private:
    std::vector<Entry> entries_;
    Modifiers modifiers_;
    std::function<void(const InputEvent&)> hook_;
};

}  // namespace vellumary::toolkit
