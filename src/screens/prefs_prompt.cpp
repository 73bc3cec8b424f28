/*
 * Draws the two prompt cards and edits the App's working prompts in place. Each card passes one
 * string through prompt_section, where the editor changes it first and the reset button then
 * compares it with the built-in text. No flag records whether a prompt was changed; the comparison
 * is made afresh each frame. The tone drop-down sits in the translation card.
 */
#include "src/screens/prefs_prompt.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/i18n/i18n.h"
#include "core/settings/settings.h"
#include "src/app/state/app.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/text_field.h"
#include "src/screens/prefs_view.h"

namespace vellumary::prefs_view {

namespace {

using toolkit::Rect;

constexpr float extra_space = 8;  // between the reset row and the tone
// The tone is stored as an index into this list, from 0 for ToneDefault to 4 for ToneLiterary, so
// reordering the keys would change what a stored number means.
constexpr std::array<std::string_view, 5> tone_keys{"ToneDefault", "ToneFormal", "ToneCasual", "ToneTechnical",
                                                    "ToneLiterary"};

void tone_dropdown(toolkit::Ui& content, std::uint64_t& tone) {
    const std::string_view name = i18n::tr("ToneLabel");
    (void)field_label(content, name);
    std::array<std::string_view, tone_keys.size()> items;
    std::ranges::transform(tone_keys, items.begin(), i18n::tr);
    // Without a pick the tone keeps its value, even one beyond the list; a picked index is stored
    // only if it is below 5.
    if (const auto picked = dropdown(content, name, tone, items); picked && *picked < items.size()) tone = *picked;
}

// One prompt: its heading, the editor and the reset row, the label of the reset button being the
// heading and the button's text.
void prompt_section(toolkit::Ui& content, std::string_view heading_key, std::string_view id_name, std::string& text,
                    std::string_view built_in) {
    const std::string_view heading = i18n::tr(heading_key);
    (void)widgets::section_heading(content, heading);
    prompt_editor(content, id_name, text, heading);
    const std::string label = std::string(heading) + ' ' + std::string(i18n::tr("ResetToDefault"));
    // Evaluated after the editor has run, so a character typed in this frame already counts.
    reset_button(content, reset_enabled(text, built_in), label, text, built_in);
}

}  // namespace

bool reset_enabled(std::string_view prompt, std::string_view built_in) { return prompt != built_in; }

void prompt_editor(toolkit::Ui& ui, std::string_view id_name, std::string& text, std::string_view accessible_label) {
    const Rect rect = Rect::from_min_size(ui.cursor(), {std::max(ui.available_size().x, 1.0f), PROMPT_EDITOR_HEIGHT});
    (void)widgets::text_editor(ui, rect, id_name, text, "", accessible_label, tab_scroll_bar());
}

void reset_button(toolkit::Ui& ui, bool enabled, std::string_view accessible_label, std::string& text,
                  std::string_view built_in) {
    // A child area of its own confines disable() to this button; on the parent it would reach
    // whatever is drawn after it.
    toolkit::Ui row = ui.child(ui.available_rect(), toolkit::Direction::TopDown);
    if (!enabled) row.disable();
    // The flag is tested again beside the click, so the text stays as it is when disabled,
    // whatever the button reports.
    if (secondary_button(row, i18n::tr("ResetToDefault"), accessible_label).clicked && enabled) text = built_in;
    ui.advance_past(Rect{row.max_rect().min, {row.max_rect().max.x, row.content_bottom()}});
}

void prompt_tab(toolkit::Ui& column, App& app) {
    PromptsView& prompts = app.view_state.settings.prompts;
    (void)card(column, [&](toolkit::Ui& content) {
        // The two sections need different id names, since each editor is identified by its own.
        prompt_section(content, "TranslationPrompt", "prefs-system-prompt", prompts.system_prompt, default_system_prompt);
        content.add_space(extra_space);
        tone_dropdown(content, prompts.tone);
    });
    (void)card(column, [&](toolkit::Ui& content) {
        prompt_section(content, "ImprovePromptLabel", "prefs-improve-prompt", prompts.improve_prompt,
                       default_improve_prompt);
    });
}

}  // namespace vellumary::prefs_view
