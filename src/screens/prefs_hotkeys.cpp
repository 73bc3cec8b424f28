/*
 * Draws the hotkey card and turns its clicks into changes of the working settings. Chords are
 * stored as text and parsed at each use; text that does not parse counts as no chord.
 * hotkey_section draws all slots from one unchanged state, gathers the clicks in a HotkeyClicks,
 * and only then lets apply_clicks change anything. A chord is stored through assign_hotkey, which
 * checks it first. The slot being recorded lives in SettingsView, while the latest refusal and
 * conflict live in HotkeyEditor, from which slot_warnings makes its lines in the next frame.
 */
#include "src/screens/prefs_hotkeys.h"

#include <algorithm>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/widgets/buttons.h"
#include "src/screens/hotkey_warning.h"
#include "src/screens/prefs_view.h"

namespace vellumary::prefs_view {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

// Indexed by slot number, so the order must stay translate, improve, replace.
constexpr std::array<std::string_view, HOTKEY_SLOTS> slot_label_keys = {"HotkeyTranslateLabel", "HotkeyImproveLabel",
                                                                       "HotkeyReplaceLabel"};
constexpr uint8_t translate_slot = 0;
constexpr uint8_t replace_slot = 2;
constexpr float row_spacing = 8;
constexpr float chord_button_min_width = 170;
constexpr float presets_gap = 8;  // the extra space before the presets' label

// Kept by the application for its own copy and paste: C or V with Ctrl alone or Super alone.
bool is_reserved(const Hotkey& chord) {
    const bool c_or_v = chord.key.kind == HotkeyKeyKind::Letter && (chord.key.value == 'C' || chord.key.value == 'V');
    // The modifiers must match exactly: Ctrl+C is kept back, while Ctrl+Shift+C passes here and
    // only meets the list of known conflicts.
    return c_or_v && (chord.modifiers == modifier::Ctrl || chord.modifiers == modifier::Super);
}

std::string joined(std::string_view first, std::string_view second) {
    std::string out(first);
    out += ' ';
    out += second;
    return out;
}

// Warnings are also reported as labels, so that what the card warns about can be read back.
void warning_line(toolkit::Ui& ui, std::string_view text) {
    ui.ctx().access().report(warning(ui, text), toolkit::AccessRole::Label, text);
}

// The opposite of the test in slot_warnings, so a problem is never shown both at the top of the
// card and under a slot.
bool concerns_all_slots(const app::HotkeyProblem& problem) { return !problem.concerns_one_slot(); }

}  // namespace

const std::string& slot_chord(const PreferencesView& general, uint8_t slot) {
    // A number other than 0 and 2 ends at the improve chord, even one out of range, so callers
    // check the range before writing. The overload below must keep the same mapping.
    if (slot == translate_slot) return general.hotkey;
    return slot == replace_slot ? general.replace_hotkey : general.improve_hotkey;
}

std::string& slot_chord(PreferencesView& general, uint8_t slot) {
    if (slot == translate_slot) return general.hotkey;
    return slot == replace_slot ? general.replace_hotkey : general.improve_hotkey;
}

// A slot above 2 is clamped to the last label, which keeps the index inside the array.
std::string_view slot_label(uint8_t slot) { return i18n::tr(slot_label_keys[std::min<uint8_t>(slot, replace_slot)]); }

std::string hotkey_button_text(const SettingsView& settings, uint8_t slot) {
    // Recording is tested first, so a slot that already has a chord still shows the prompt while
    // it waits for a new one.
    if (settings.recording_slot == slot) return std::string(i18n::tr("HotkeyPress"));
    if (const auto chord = hotkeys::parse(slot_chord(settings.general, slot))) return chord->display_text();
    return std::string(i18n::tr("HotkeyNone"));
}

std::vector<std::string> card_warnings(std::span<const app::HotkeyProblem> problems) {
    std::vector<std::string> lines;
    for (const auto& problem : problems) {
        if (concerns_all_slots(problem)) lines.push_back(widgets::hotkey_warning(problem));
    }
    return lines;
}

std::vector<std::string> slot_warnings(const HotkeyEditor& editor, std::span<const app::HotkeyProblem> problems,
                                       uint8_t slot) {
    std::vector<std::string> lines;
    if (const auto& refused = editor.conflict_slot; refused && refused->slot == slot) {
        const std::string chord = refused->chord.display_text();
        // The holder tells the two refusals apart. F9 chosen for Improve while Translate has it
        // names Translate as the holder; Ctrl+C has no holder and gives the reserved text.
        lines.push_back(refused->holder ? i18n::tr_args("HotkeyDuplicateWarning", {chord, slot_label(*refused->holder)})
                                        : i18n::tr_args("HotkeyReservedWarning", {chord}));
    }
    if (const auto& conflict = editor.warning_slot; conflict && conflict->slot == slot) {
        lines.push_back(i18n::tr_args("HotkeyConflictWarning", {conflict->chord.display_text(), conflict->description}));
    }
    for (const auto& problem : problems) {
        if (problem.concerns_one_slot() && static_cast<uint8_t>(problem.slot) == slot) {
            lines.push_back(widgets::hotkey_warning(problem));
        }
    }
    return lines;
}

void assign_hotkey(SettingsView& settings, HotkeyEditor& editor, std::uint8_t slot, const Hotkey& chord) {
    // Recording ends and the old notices go before any check, so a refused chord also ends the
    // recording and the notices describe the latest attempt only. With a slot out of range, this
    // is all the call does.
    settings.recording_slot = no_recording_slot;
    editor.conflict_slot.reset();
    editor.warning_slot.reset();
    if (slot >= HOTKEY_SLOTS) return;
    if (is_reserved(chord)) {
        editor.conflict_slot = HotkeyRefusal{chord, std::nullopt, slot};
        return;
    }
    for (uint8_t other = 0; other < HOTKEY_SLOTS; ++other) {
        // The slot itself is passed over, so choosing the chord it already holds is accepted.
        if (other == slot) continue;
        // Compares parsed chords, not their texts; a slot without a readable chord gives an empty
        // optional, which equals no chord.
        if (hotkeys::parse(slot_chord(settings.general, other)) == chord) {
            editor.conflict_slot = HotkeyRefusal{chord, other, slot};
            return;
        }
    }
    std::string& stored = slot_chord(settings.general, slot);
    // Stored before the list is searched, because a known conflict only warns: Ctrl+Shift+T is
    // kept and gets the "Reopen closed tab" notice. The search compares whole texts, so the list's
    // entries must be spelled just as to_text writes them.
    stored = chord.to_text();
    const auto known = std::ranges::find(KnownShortcutConflicts, std::string_view(stored), &KnownShortcut::chord);
    if (known != KnownShortcutConflicts.end()) {
        editor.warning_slot = HotkeyConflict{std::string(known->description), chord, slot};
    }
}

// Later steps override earlier ones: if a chord button and a preset were clicked in one frame,
// assign_hotkey would end the recording that the first step began.
void apply_clicks(SettingsView& settings, HotkeyEditor& editor, const HotkeyClicks& clicks) {
    if (clicks.chord) {
        // A click on the slot already recording keeps it recording.
        settings.recording_slot = *clicks.chord;
        // A new recording drops the notices of every slot, not just of the one clicked.
        editor.conflict_slot.reset();
        editor.warning_slot.reset();
    }
    if (const auto slot = clicks.clear) {
        slot_chord(settings.general, *slot).clear();
        // Clearing touches this slot only; a recording or notice that belongs to another slot
        // stays.
        if (settings.recording_slot == *slot) settings.recording_slot = no_recording_slot;
        if (editor.conflict_slot && editor.conflict_slot->slot == *slot) editor.conflict_slot.reset();
        if (editor.warning_slot && editor.warning_slot->slot == *slot) editor.warning_slot.reset();
    }
    if (clicks.preset) assign_hotkey(settings, editor, translate_slot, *clicks.preset);
}

std::optional<HotkeyRowClick> hotkey_row(toolkit::Ui& ui, uint8_t slot, std::string_view button_text,
                                         const std::optional<Hotkey>& chord) {
    const Vec2 top = ui.cursor();
    // The slot is part of the id, which keeps the three rows' child areas apart.
    toolkit::Ui row = ui.child_with_id(Rect{top, {ui.max_rect().max.x, top.y + widgets::BUTTON_HEIGHT}},
                                       toolkit::Direction::LeftToRight, ui.id().with("hotkey-row").with(slot));
    row.set_item_spacing({row_spacing, row_spacing});
    const std::string_view label = slot_label(slot);
    std::optional<HotkeyRowClick> click;
    if (widgets::button(row, button_text, joined(label, button_text), widgets::ButtonStyle::Secondary,
                        chord_button_min_width, SECONDARY_BUTTON_PADDING)
            .clicked) {
        click = HotkeyRowClick::Chord;
    }
    // Translate gets no Clear button, so on this card its chord can be replaced but not emptied.
    if (slot != translate_slot && chord) {
        const std::string_view clear = i18n::tr("HotkeyClear");
        if (secondary_button(row, clear, joined(clear, label)).clicked) {
            click = HotkeyRowClick::Clear;
        }
    }
    // The cursor stands one spacing past the last button, so that spacing is taken off again. From
    // x = 20, a button 170 wide leaves the cursor at 198 and the row ends at 190.
    ui.advance_past(Rect{top, {std::max(top.x, row.cursor().x - row_spacing), top.y + widgets::BUTTON_HEIGHT}});
    return click;
}

std::optional<Hotkey> hotkey_presets(toolkit::Ui& ui) {
    const std::string_view presets_label = i18n::tr("HotkeyPresetsLabel");
    toolkit::Ui row = ui.child_with_id(ui.available_rect(), toolkit::Direction::LeftToRightWrapping,
                                       ui.id().with("hotkey-presets"));
    row.set_item_spacing({row_spacing, row_spacing});
    std::optional<Hotkey> picked;
    for (const Hotkey& preset : HOTKEY_PRESETS) {
        const std::string text = preset.display_text();
        // The loop goes on after a click, so that the remaining buttons are still drawn in this
        // frame.
        if (secondary_button(row, text, joined(presets_label, text)).clicked) picked = preset;
    }
    // The height is known only once the buttons have wrapped, so the room is taken after they are
    // drawn.
    ui.advance_past(Rect{row.max_rect().min, {row.max_rect().max.x, row.content_bottom()}});
    return picked;
}

void hotkey_section(toolkit::Ui& ui, App& app) {
    SettingsView& settings = app.view_state.settings;
    HotkeyEditor& editor = app.view_state.hotkey_editor;
    const std::span<const app::HotkeyProblem> problems = app.hotkey_state.problems;
    (void)widgets::section_heading(ui, i18n::tr("ActivationHotkey"));
    for (const std::string& line : card_warnings(problems)) warning_line(ui, line);
    HotkeyClicks clicks;
    for (uint8_t slot = 0; slot < HOTKEY_SLOTS; ++slot) {
        field_label(ui, slot_label(slot));
        // Parsed from the same text as the button's caption, so Clear shows only beside a chord
        // that can be displayed.
        const auto chord = hotkeys::parse(slot_chord(settings.general, slot));
        const auto click = hotkey_row(ui, slot, hotkey_button_text(settings, slot), chord);
        if (click == HotkeyRowClick::Chord) clicks.chord = slot;
        if (click == HotkeyRowClick::Clear) clicks.clear = slot;
        for (const std::string& line : slot_warnings(editor, problems, slot)) warning_line(ui, line);
        if (slot == replace_slot) help_text(ui, i18n::tr("HotkeyReplaceHelp"));
    }
    help_text(ui, i18n::tr("HotkeySuperKeyHelp"));
    ui.add_space(presets_gap);
    field_label(ui, i18n::tr("HotkeyPresetsLabel"));
    clicks.preset = hotkey_presets(ui);
    // Must stay last: applied earlier, a click would let the rows of one frame show different
    // states.
    apply_clicks(settings, editor, clicks);
}

}  // namespace vellumary::prefs_view
