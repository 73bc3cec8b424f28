/*
 * Turns the raw key events of a frame into clipboard actions and keeps at most one clipboard read
 * under way. A frame first delivers the worker's answer, then filters the keys, and last sends a
 * new read if the filter asked for one. Delivery comes first because it clears the pending flag,
 * so a paste chord in the same frame can already start the next read. PasteChord carries the
 * pending flag, the key and the modifiers from one frame to the next.
 */
#include "src/app/frame/clipboard_keys.h"

#include "core/base/log.h"
#include "src/app/state/app.h"

namespace vellumary::app {

namespace {

using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

// The command modifier without Alt and Shift: the plain Ctrl+letter chords.
bool command_only(Modifiers m) { return m.command() && !m.alt && !m.shift; }

// Ctrl+V counts without Alt and Shift, so Ctrl+Shift+V stays an ordinary key event; the dedicated
// Paste key counts with any modifiers.
bool is_paste_chord(const KeyEvent& key) {
    return key.key == Key::Paste || (key.key == Key::Insert && key.modifiers.shift) ||
           (key.key == Key::V && command_only(key.modifiers));
}

bool is_cut_chord(const KeyEvent& key) {
    return key.key == Key::Cut || (key.key == Key::Delete && key.modifiers.shift) ||
           (key.key == Key::X && command_only(key.modifiers));
}

// Ctrl+Shift+Insert never gets here: it is a paste.
bool is_copy_chord(const KeyEvent& key) {
    return key.key == Key::Copy || (key.key == Key::Insert && key.modifiers.ctrl) ||
           (key.key == Key::C && command_only(key.modifiers));
}

}  // namespace

bool normalize_clipboard_keys(toolkit::InputEvent& event, PasteChord& state, bool& start_read) {
    const auto* key = std::get_if<KeyEvent>(&event);
    if (key == nullptr) return true;
    // The release that belongs to a removed paste press is removed too, once; other releases pass.
    if (!key->pressed) {
        if (!state.paste_key || *state.paste_key != key->key) return true;
        state.paste_key.reset();
        return false;
    }
    if (is_paste_chord(*key)) {
        // While a read is pending, a further chord, such as a key repeat, is removed without a
        // second read, and the modifiers stay those of the chord that asked.
        if (!state.paste_pending) {
            start_read = true;
            state.pending_paste_modifiers = key->modifiers;
        }
        state.paste_key = key->key;
        return false;
    }
    if (is_cut_chord(*key)) {
        // The modifiers are copied out before the assignment destroys the key event that `key`
        // points into; `key` must not be used after this.
        event = toolkit::CutEvent{key->modifiers};
        return true;
    }
    if (is_copy_chord(*key)) {
        event = toolkit::CopyEvent{key->modifiers};
        return true;
    }
    // A plain V after Ctrl+V reaches the widgets, so its release must reach them as well.
    if (state.paste_key == key->key) state.paste_key.reset();
    return true;
}

bool normalize_clipboard_input(toolkit::InputLog& input, PasteChord& state) {
    bool start_read = false;
    for (std::size_t i = 0; i < input.entries().size(); ++i) {
        const auto& entry = input.entries()[i];
        const auto* key = std::get_if<KeyEvent>(&entry.event);
        if (entry.consumed || key == nullptr) continue;
        // The filter works on a copy; the log is written back only when the event has changed its
        // type.
        toolkit::InputEvent event = *key;
        if (!normalize_clipboard_keys(event, state, start_read)) {
            input.consume(i);
        } else if (!std::holds_alternative<KeyEvent>(event)) {
            input.replace(i, std::move(event));
        }
    }
    return start_read;
}

}  // namespace vellumary::app

namespace vellumary {

namespace {

constexpr std::string_view keys_log_target = "Vellumary::app";
// What a sender sees of a worker whose receiving end is gone.
constexpr std::string_view closed_channel = "the request channel is closed";

}  // namespace

void App::raw_input_hook(toolkit::InputLog& input) {
    if (!clipboard_keys_on) return;
    deliver_paste(input);
    if (app::normalize_clipboard_input(input, paste_chord)) ask_for_paste(input);
}

void App::deliver_paste(toolkit::InputLog& input) {
    // The modifiers go with an answer for the frame that delivers it only.
    paste_chord_modifiers.reset();
    if (!paste_chord.paste_pending || !clipboard_worker) return;
    std::vector<PasteContent> answers = clipboard_worker->contents->take();
    if (!answers.empty()) {
        // Only the newest content counts; older answers were overtaken by a later chord.
        paste_chord.paste_pending = false;
        paste_chord_modifiers = paste_chord.pending_paste_modifiers;
        app::push_paste_event(input, std::move(answers.back()));
        return;
    }
    // No answer from a living worker means the read is still running, so the chord stays pending
    // for a later frame.
    if (clipboard_worker->requests.connected()) return;
    log::warn(keys_log_target, "the clipboard's thread died with a paste unanswered");
    clipboard_worker.reset();
    // Left set, this flag would make every later paste chord vanish without starting a read.
    paste_chord.paste_pending = false;
}

void App::ask_for_paste(toolkit::InputLog& input) {
    app::ClipboardWorker* worker = read_clipboard();
    if (worker == nullptr) {
        // The chord has already been taken out of the input, so an empty paste event stands in for
        // the answer that cannot come.
        input.append(toolkit::PasteEvent{});
        return;
    }
    if (!worker->requests.send(ClipboardRequest{ClipboardRequest::ReadContent{}})) {
        log::warn(keys_log_target, "the clipboard's thread is gone ({})", closed_channel);
        clipboard_worker.reset();
        paste_chord.paste_pending = false;
        input.append(toolkit::PasteEvent{});
        return;
    }
    paste_chord.paste_pending = true;
}

}  // namespace vellumary
