/*
 * Keeps one frame's events in order and flags them as taken instead of erasing them, so indices
 * stay valid while widgets read. Key and paste readers go through consume, which sets the flag and
 * tells the hook; replace tells it of a live event it swaps out. Wiping typed text bypasses the
 * hook. Pointers handed out lead into the log itself, so use them before it is next reset,
 * appended to or replaced.
 */
#include "src/display/toolkit/input.h"

#include <array>
#include <utility>

#include "core/base/secret_string.h"

namespace vellumary::toolkit {

std::string_view key_name(Key key) {
    static constexpr std::array<std::string_view, static_cast<std::size_t>(Key::Count)> names = {
        "",      "A",      "B",         "C",          "D",       "E",         "F",        "G",     "H",      "I",
        "J",     "K",      "L",         "M",          "N",       "O",         "P",        "Q",     "R",      "S",
        "T",     "U",      "V",         "W",          "X",       "Y",         "Z",        "0",     "1",      "2",
        "3",     "4",      "5",         "6",          "7",       "8",         "9",        "F1",    "F2",     "F3",
        "F4",    "F5",     "F6",        "F7",         "F8",      "F9",        "F10",      "F11",   "F12",
        "F13",   "F14",    "F15",       "F16",        "F17",     "F18",       "F19",      "F20",   "F21",    "F22",
        "F23",   "F24",    "Tab",
        "Left",  "Right",  "Up",        "Down",       "PageUp",  "PageDown",  "Home",     "End",   "Insert", "Delete",
        "Backspace", "Space", "Enter",  "Escape",     "Comma",   "Minus",     "Period",   "Equals", "Plus", "Slash", "Semicolon",
        "Paste", "Copy", "Cut"};
    // The table follows the order of Key, so a new key needs its name at the same position.
    // Key::Count itself falls outside and gives an empty name.
    auto i = static_cast<std::size_t>(key);
    return i < names.size() ? names[i] : std::string_view{};
}

void InputLog::reset(std::vector<InputEvent> events) {
    entries_.clear();
    entries_.reserve(events.size());
    for (auto& e : events) entries_.push_back({std::move(e), false});
}

void InputLog::consume(std::size_t index) {
    if (index >= entries_.size() || entries_[index].consumed) return;
    // Flagged before the hook runs, so a hook that rebuilds its view from the log already finds
    // this event gone. The early return above keeps the hook to one call per event.
    entries_[index].consumed = true;
    if (hook_) hook_(entries_[index].event);
}

void InputLog::replace(std::size_t index, InputEvent event) {
    if (index >= entries_.size()) return;
    Entry& entry = entries_[index];
    // An event consumed earlier was reported to the hook then, so only a live one is reported
    // below.
    const bool was_live = !entry.consumed;
    InputEvent old = std::exchange(entry.event, std::move(event));
    entry.consumed = false;
    // Withdrawn after the swap, so that the library's view is rebuilt without the old event.
    if (was_live && hook_) hook_(old);
}

void InputLog::append(InputEvent event) { entries_.push_back({std::move(event), false}); }

std::size_t InputLog::consume_if(const std::function<bool(const InputEvent&)>& accept) {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].consumed && accept(entries_[i].event)) {
            consume(i);
            ++taken;
        }
    }
    return taken;
}

std::size_t InputLog::consume_key(Key key, Modifiers modifiers, bool allow_repeat) {
    // Captured by value: small enough for the callback's own room, so that a check allocates none.
    return consume_if([key, modifiers, allow_repeat](const InputEvent& e) {
        const auto* k = std::get_if<KeyEvent>(&e);
        // Modifiers must match exactly: Ctrl+Shift+C does not count as Ctrl+C.
        return k && k->pressed && k->key == key && k->modifiers == modifiers && (allow_repeat || !k->repeat);
    });
}

void InputLog::wipe_text() {
    // Consumed entries are wiped too, since consuming leaves their characters in place.
    for (auto& entry : entries_) {
        if (auto* t = std::get_if<TextEvent>(&entry.event)) {
            wipe_bytes(t->text.data(), t->text.capacity());
            t->text.clear();
            entry.consumed = true;
        }
    }
}

const std::string* InputLog::paste_text() const {
    for (const auto& entry : entries_) {
        // An empty paste still gives a pointer, to an empty string; null means there is no paste
        // left.
        if (const auto* p = std::get_if<PasteEvent>(&entry.event); p && !entry.consumed) return &p->text;
    }
    return nullptr;
}

const std::string* InputLog::take_paste() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        auto* p = std::get_if<PasteEvent>(&entries_[i].event);
        if (p == nullptr || entries_[i].consumed) continue;
        // Consuming only sets the flag, so the text p points to is still there to return. A second
        // paste in the frame is left for the next call.
        consume(i);
        return &p->text;
    }
    return nullptr;
}

}  // namespace vellumary::toolkit
