/*
 * Splits pastes from ordinary typing in one walk over the input log, where true leaves an entry to
 * the editor and false has it consumed. The first paste of a pass fills the caller's take, and
 * later ones are consumed with their content dropped. The key flags outlive the pass, so a press
 * in one frame can be matched with a release in a later one.
 */
#include "src/app/frame/main_window_paste.h"

namespace vellumary::main_window {

namespace {

using toolkit::Key;

bool nothing_taken(const PasteTake& take) { return !take.taken_text && !take.image_taken; }

// The keys whose press a paste chord may have started with.
bool is_paste_key(Key key) { return key == Key::Insert || key == Key::V || key == Key::Paste; }

bool take_key(const toolkit::KeyEvent& key, PasteKeys& keys, PasteTake& take) {
    if (!is_paste_key(key.key)) return true;
    if (key.pressed) {
        keys.paste_key_down = true;
        if (key.key != Key::Paste) return true;  // typing a V still reaches the editor
        if (nothing_taken(take)) {
            // An empty text that is present still counts as taken, so a later paste event in the
            // same pass does not replace it.
            take.taken_text = std::string();
            keys.paste_seen = true;
        }
        return false;
    }
    // V pressed and then released finds paste_key_down set and asks for nothing; a lone release
    // with both flags false sets the request.
    if (!keys.paste_key_down && !keys.paste_seen) take.read_request = true;
    keys.paste_key_down = false;
    keys.paste_seen = false;
    return false;
}

}  // namespace

bool take_paste_events(const toolkit::InputEvent& event, PasteKeys& keys,
                       std::shared_ptr<const ColorImage>& pasted_image, PasteTake& take) {
    if (const auto* paste = std::get_if<toolkit::PasteEvent>(&event)) {
        if (nothing_taken(take)) {
            take.taken_text = paste->text;
            keys.paste_seen = true;
        }
        return false;
    }
    if (const auto* image = std::get_if<toolkit::ImageEvent>(&event)) {
        if (nothing_taken(take)) {
            take.image_taken = true;
            keys.paste_seen = true;
            pasted_image = image->image;
        }
        return false;
    }
    if (const auto* key = std::get_if<toolkit::KeyEvent>(&event)) return take_key(*key, keys, take);
    return true;
}

PasteTake take_paste_input(toolkit::InputLog& input, PasteKeys& keys, std::shared_ptr<const ColorImage>& pasted_image) {
    PasteTake take;
    for (std::size_t i = 0; i < input.entries().size(); ++i) {
        const auto& entry = input.entries()[i];
        if (entry.consumed) continue;
        if (!take_paste_events(entry.event, keys, pasted_image, take)) input.consume(i);
    }
    return take;
}

}  // namespace vellumary::main_window
