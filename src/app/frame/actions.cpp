/*
 * Turns the rows of ACTIONS and their shortcuts into key handling, display text, search words and
 * availability. A key press goes from take_shortcut() through find() and is_press_of(), and
 * matching events leave the input log, so the first caller to ask gets them. For the palette,
 * keywords() prepares folded text that matches() later searches as it stands. available() decides
 * from the facts it is given and keeps nothing between calls.
 */
#include "src/app/frame/actions.h"

#include <algorithm>
#include <variant>

#include "core/i18n/i18n.h"
#include "core/picker/normalize.h"

namespace vellumary::actions {

namespace label {
// Each call asks i18n::tr() anew, so no translated text is stored here.
std::string_view translate_btn() { return i18n::tr("TranslateBtn"); }
std::string_view improve_btn() { return i18n::tr("ImproveBtn"); }
std::string_view copy_btn() { return i18n::tr("CopyBtn"); }
std::string_view save_translation_tooltip() { return i18n::tr("SaveTranslationTooltip"); }
std::string_view save_btn() { return i18n::tr("SaveBtn"); }
std::string_view swap_texts() { return i18n::tr("SwapTexts"); }
std::string_view clear_btn() { return i18n::tr("ClearBtn"); }
std::string_view model_picker_title() { return i18n::tr("ModelPickerTitle"); }
std::string_view history_btn() { return i18n::tr("HistoryBtn"); }
std::string_view usage_btn() { return i18n::tr("UsageBtn"); }
std::string_view open_file_tooltip() { return i18n::tr("OpenFileTooltip"); }
std::string_view command_speak() { return i18n::tr("CommandSpeak"); }
std::string_view command_dictate() { return i18n::tr("CommandDictate"); }
std::string_view theme_pearl() { return i18n::tr("ThemePearl"); }
std::string_view theme_label() { return i18n::tr("ThemeLabel"); }
std::string_view theme_light() { return i18n::tr("ThemeLight"); }
std::string_view theme_graphite() { return i18n::tr("ThemeGraphite"); }
std::string_view theme_dark() { return i18n::tr("ThemeDark"); }
std::string_view command_hide() { return i18n::tr("CommandHide"); }
std::string_view tray_preferences() { return i18n::tr("TrayPreferences"); }
std::string_view tray_show() { return i18n::tr("TrayShow"); }
std::string_view tray_quit() { return i18n::tr("TrayQuit"); }
}  // namespace label

// The pointer leads into ACTIONS itself; an unknown id gives null, which callers must test.
const ActionRow* find(std::string_view id) {
    for (const ActionRow& row : ACTIONS) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

bool is_press_of(const toolkit::KeyEvent& event, const Shortcut& shortcut) {
    if (!event.pressed || event.key != shortcut.key) return false;
    const toolkit::Modifiers& held = event.modifiers;
    // Alt and Shift must match exactly, so Ctrl+Shift+S does not set off a shortcut for Ctrl+S.
    if (held.alt != shortcut.alt || held.shift != shortcut.shift) return false;
    // Here the super key is required and Ctrl must match exactly; the command flag is not looked
    // at.
    if (shortcut.mac_command) return held.super_key && held.ctrl == shortcut.ctrl;
    // A shortcut without Ctrl or command is refused while either is held, so a plain key does not
    // fire inside a combination.
    if (!shortcut.ctrl && !shortcut.command) return !held.ctrl && !held.command();
    // Only the modifiers asked for are tested. An extra one does not refuse the press: a shortcut
    // with command alone still matches when Ctrl is held too.
    return (!shortcut.ctrl || held.ctrl) && (!shortcut.command || held.command());
}

bool take_shortcut(toolkit::InputLog& input, std::string_view id, bool allow_repeat) {
    const ActionRow* row = find(id);
    if (row == nullptr || !row->shortcut) return false;
    const Shortcut& shortcut = *row->shortcut;
    bool first_press = false;
    // All matching events are taken out at once, repeats included, even when repeats are not
    // allowed. Otherwise a held key would stay in the log for a later reader.
    const std::size_t taken = input.consume_if([&](const toolkit::InputEvent& event) {
        const auto* key = std::get_if<toolkit::KeyEvent>(&event);
        if (key == nullptr || !is_press_of(*key, shortcut)) return false;
        first_press = first_press || !key->repeat;
        return true;
    });
    // Several presses in one log still give a single true. If the log holds only a repeat, taken
    // is 1 and first_press is false, so the answer depends on allow_repeat.
    return first_press || (allow_repeat && taken > 0);
}

bool take_shortcut(toolkit::Context& context, std::string_view id, bool allow_repeat) {
    return take_shortcut(context.input(), id, allow_repeat);
}

namespace {

// Punctuation keys show as their character, every other key by the toolkit's name.
[[nodiscard]] std::string_view key_text(toolkit::Key key) {
    switch (key) {
        case toolkit::Key::Comma: return ",";
        case toolkit::Key::Minus: return "-";
        case toolkit::Key::Period: return ".";
        case toolkit::Key::Equals: return "=";
        default: return toolkit::key_name(key);
    }
}

}  // namespace

std::string shortcut_text(const Shortcut& shortcut) {
    std::string text;
    // Both flags show as one "Ctrl", and the modifiers follow in a fixed order: command with Shift
    // and Comma gives "Ctrl+Shift+,".
    if (shortcut.command || shortcut.ctrl) {
        text = "Ctrl";
        if (shortcut.shift) text += "+Shift";
        if (shortcut.alt) text += "+Alt";
    } else if (shortcut.shift) {
        text = "Shift";
        if (shortcut.alt) text += "+Alt";
    } else if (shortcut.alt) {
        text = "Alt";
    }
    // A key without modifiers gets no leading plus.
    if (!text.empty()) text += "+";
    text += key_text(shortcut.key);
    return text;
}

std::string keywords(const ActionRow& row) {
    std::string text;
    for (const Label extra : row.extra_labels) {
        // The space keeps the labels apart, so a search word without spaces cannot match across
        // the end of one and the start of the next.
        if (!text.empty()) text.push_back(' ');
        text += picker::normalize(extra());
    }
    return text;
}

// Gives the first position from "from" up to but not including "to" whose entry contains all the
// words. The words must already be folded by the caller, because they are compared byte for byte.
// Without words the first position in the range matches; an empty range gives nullopt.
std::optional<std::size_t> matches(std::span<const PaletteEntry> entries, std::size_t from, std::size_t to,
                                   std::span<const std::string> words) {
    to = std::min(to, entries.size());
    for (std::size_t position = from; position < to; ++position) {
        const PaletteEntry& entry = entries[position];
        const std::string folded_label = picker::normalize(entry.label);
        bool all = true;
        for (const std::string& word : words) {
            // Each word may be found in either text, so of two words one can come from the label
            // and the other from the keywords.
            if (folded_label.find(word) == std::string::npos && entry.keywords.find(word) == std::string::npos) {
                all = false;
                break;
            }
        }
        if (all) return position;
    }
    return std::nullopt;
}

bool available(uint8_t rule, const AvailabilityFacts& facts) {
    const bool main = facts.main_screen_shown;
    switch (rule) {
        case 0: return true;
        case 1: return main;
        case 2:
            // An ongoing recording keeps this rule true even when dictation_can_run is false;
            // transcribing or reading aloud turns it off.
            return main && (facts.dictation_can_run || facts.recording) && !facts.transcribing && !facts.reading_aloud;
        case 3: return main && facts.result_present;
        case 4: return main && !facts.save_dialog_open && !facts.request_running && facts.result_present;
        // Likewise, reading aloud in progress is enough here without read_aloud_can_run, but a
        // result must still be present.
        case 5: return main && (facts.read_aloud_can_run || facts.reading_aloud) && facts.result_present;
        case 6: return main && !facts.request_running && facts.result_present;
        case 7: return main && !facts.request_running && facts.source_has_text && facts.active_provider_usable;
        // Every number above 7 ends here, and this is the one case besides 0 that does not ask for
        // the main screen.
        default: return !facts.assistant_shown;
    }
}

}  // namespace vellumary::actions
