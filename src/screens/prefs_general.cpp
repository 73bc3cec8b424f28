/*
 * Draws the General tab's cards and translates between stored language codes and positions in the
 * drop-downs. The controls write straight into the app's view state, and changes that need work
 * elsewhere, such as the language, the theme or the dictation choice, are also queued as messages.
 * general_tab draws the interface card first, so a language picked there already applies to the
 * cards below it. The item and code functions form pairs around the language table, and each pair
 * must agree on whether item 0 is an extra entry.
 */
#include "src/screens/prefs_general.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/bidi.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/segmented.h"
#include "src/display/widgets/toggles.h"
#include "src/screens/main_window_source.h"
#include "src/screens/prefs_hotkeys.h"
#include "src/screens/prefs_view.h"
#include "src/screens/prefs_voice.h"

namespace vellumary::prefs_view {

namespace {

using toolkit::Rect;

constexpr float extra_space = 8;  // the "space" between groups of rows inside a card
constexpr float minimized_indent = 20;
// The bound for drop-down positions that are used as rows of the language table.
constexpr std::size_t language_count = i18n::LANGUAGE_ROWS.size();

// The comparison is exact; a code in another spelling or letter case gives nullopt.
std::optional<std::size_t> row_of(std::string_view code) {
    for (std::size_t i = 0; i < language_count; ++i) {
        if (i18n::LANGUAGE_ROWS[i].code == code) return i;
    }
    return std::nullopt;
}

// A row past the end gives the English code instead of reading outside the table.
std::string code_of(std::size_t row) { return std::string(i18n::LANGUAGE_ROWS[row < language_count ? row : i18n::english_index].code); }

void interface_card(toolkit::Ui& column, App& app, std::vector<UiMessage>& messages) {
    (void)card(column, [&](toolkit::Ui& content) {
        (void)widgets::section_heading(content, i18n::tr("SectionInterface"));
        const std::string_view name = i18n::tr("InterfaceLang");
        (void)field_label(content, name);
        std::size_t& choice = app.view_state.interface_choice;
        // The position picked among the native names is used as a row of LANGUAGE_ROWS, so both
        // lists must have the same order.
        const auto picked = dropdown(content, name, choice, main_window::NATIVE_NAMES);
        // Picking the language already in use queues nothing, and the range is checked before the
        // position is stored or used as an index.
        if (picked && *picked != choice && *picked < language_count) {
            choice = *picked;
            // The rest of this frame already draws in the new language.
            i18n::set_language(i18n::LANGUAGE_ROWS[choice].code);
            messages.push_back(UiMessage{UiMessage::SetLanguage{choice}});
        }
        content.add_space(extra_space);
        (void)field_label(content, i18n::tr("ThemeLabel"));
        theme_selector(content, messages);
    });
}

// Each drop-down is given the item for the stored code and turns the pick back into a code. Source
// and secondary lists have one extra item at the front, the target list has none, so their
// positions are not interchangeable.
void languages(toolkit::Ui& content, PreferencesView& general) {
    const std::string_view source_name = i18n::tr("DefaultSourceLang");
    (void)field_label(content, source_name);
    const auto source_items = main_window::source_items();
    if (const auto picked = dropdown(content, source_name, source_item(general.source_language), source_items);
        picked && *picked < source_items.size()) {
        general.source_language = source_code(*picked);
    }
    content.add_space(extra_space);

    const std::string_view target_name = i18n::tr("DefaultTargetLang");
    (void)field_label(content, target_name);
    if (const auto picked = dropdown(content, target_name, target_item(general.target_language), main_window::NATIVE_NAMES);
        picked && *picked < language_count) {
        general.target_language = code_of(*picked);
    }
    content.add_space(extra_space);

    const std::string_view secondary_name = i18n::tr("SecondaryLangLabel");
    (void)field_label(content, secondary_name);
    const std::size_t secondary = secondary_item(general.secondary_language);
    const auto secondary_items = main_window::native_names_after(i18n::tr("SecondaryLangDisabled"));
    // Picking the shown item again changes nothing. This keeps a stored code that the table does
    // not know, which shows as item 0, from being overwritten by a pick of that same item.
    if (const auto picked = dropdown(content, secondary_name, secondary, secondary_items);
        picked && *picked != secondary && *picked < secondary_items.size()) {
        general.secondary_language = secondary_code(*picked);
    }
    (void)help_text(content, i18n::tr("SecondaryLangHelp"));
}

void size_limit(toolkit::Ui& content, std::uint32_t& limit) {
    (void)field_label(content, i18n::tr("MaxTextSizeLabel"));
    // Made before the stepper runs, so the number shown in this frame is the one before the press.
    const std::string shown = std::to_string(limit);
    const std::string value = i18n::tr_args("MaxTextSizeValue", {std::string_view(shown)});
    const std::string widest = i18n::tr_args("MaxTextSizeValue", {std::string_view("2000")});
    if (const auto step = widgets::stepper(content, value, widest, i18n::tr("MaxTextSizeLess"), i18n::tr("MaxTextSizeMore"))) {
        limit = stepped_limit(limit, *step);
    }
}

void behavior_card(toolkit::Ui& column, App& app) {
    PreferencesView& general = app.view_state.settings.general;
    (void)card(column, [&](toolkit::Ui& content) {
        (void)widgets::section_heading(content, i18n::tr("SectionBehavior"));
        (void)widgets::checkbox(content, general.auto_start_with_os, i18n::tr("StartWithOS"));
        // Comes after the start-up checkbox and takes its fresh value, so the row is enabled or
        // disabled in the same frame as the click.
        start_minimized_row(content, general.auto_start_with_os, general.start_minimized);
        // No failure here means a mounted volume: every kind reads as a refusal.
        if (app.autostart_sync && app.autostart_sync->failure()) (void)warning(content, i18n::tr("AutoStartFailed"));
        (void)widgets::checkbox(content, general.auto_translate_on_clipboard, i18n::tr("AutoTranslateClipboard"));
        (void)widgets::checkbox(content, general.strip_html_xml_tags, i18n::tr("StripHtmlXml"));
        (void)widgets::checkbox(content, general.auto_copy_translation, i18n::tr("AutoCopyTranslation"));
        (void)widgets::checkbox(content, general.auto_copy_on_hotkey, i18n::tr("AutoCopyOnHotkey"));
        (void)widgets::checkbox(content, general.preconnect, i18n::tr("PreconnectLabel"));
        (void)widgets::checkbox(content, general.translate_while_typing, i18n::tr("TranslateWhileTyping"));
        (void)help_text(content, i18n::tr("TranslateWhileTypingHelp"));
        content.add_space(extra_space);
        languages(content, general);
        content.add_space(extra_space);
        size_limit(content, general.clipboard_max_size_kb);
    });
}

void voice_card(toolkit::Ui& column, App& app, std::vector<UiMessage>& messages) {
    SpeechSettings& speech = app.view_state.settings.speech;
    // Set inside the card and read after it, so the message is queued once the card is done. Only
    // a dictation change is reported; the result for reading aloud is dropped.
    bool dictation_changed = false;
    (void)card(column, [&](toolkit::Ui& content) {
        (void)widgets::section_heading(content, i18n::tr("SectionVoice"));
        dictation_changed = voice_section(content, SpeechKind::Dictation, speech);
        content.add_space(extra_space);
        (void)voice_section(content, SpeechKind::ReadAloud, speech);
    });
    if (dictation_changed) messages.push_back(UiMessage{UiMessage::DictationChoiceChanged{}});
}

}  // namespace

// Outside the range a step goes to the nearer end if it points that way, and otherwise leaves the
// value alone. Inside it, the step is cut at the ends: a limit half a LIMIT_STEP above
// LIMIT_LOWEST, lowered once, lands on LIMIT_LOWEST.
std::uint32_t stepped_limit(std::uint32_t limit, std::int8_t step) {
    if (limit < LIMIT_LOWEST) return step > 0 ? LIMIT_LOWEST : limit;
    if (limit > LIMIT_HIGHEST) return step < 0 ? LIMIT_HIGHEST : limit;
    // Both factors are widened to signed 64 bits, so a downward step can pass below zero before
    // the clamp instead of wrapping.
    const std::int64_t moved = static_cast<std::int64_t>(limit) + static_cast<std::int64_t>(LIMIT_STEP) * step;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, LIMIT_LOWEST, LIMIT_HIGHEST));
}

// Table row 2 is item 3, because item 0 stands for automatic detection. A code missing from the
// table also gives 0.
std::size_t source_item(std::string_view code) {
    const auto row = row_of(code);
    return row ? *row + 1 : 0;
}

// The reverse of source_item for codes in the table: item 3 goes back to row 2, and item 0 gives
// "auto".
std::string source_code(std::size_t item) { return item == 0 ? std::string("auto") : code_of(item - 1); }

// There is no extra item here, so the row is the item. FALLBACK_TARGET must be in the table: its
// row is looked up and dereferenced on every call, even when the given code was found.
std::size_t target_item(std::string_view code) { return row_of(code).value_or(*row_of(FALLBACK_TARGET)); }

// No stored code and a code the table does not know both show as item 0, the disabled entry.
std::size_t secondary_item(const std::optional<std::string>& code) {
    if (!code) return 0;
    const auto row = row_of(*code);
    return row ? *row + 1 : 0;
}

// Item 0 gives a string without a code rather than nullopt, so after such a pick the optional
// setting still holds a value.
std::string secondary_code(std::size_t item) { return item == 0 ? std::string() : code_of(item - 1); }

// The interface card must stay first: it switches the language at once, and cards drawn before it
// would keep the old texts for that frame.
void general_tab(toolkit::Ui& column, App& app, std::vector<UiMessage>& messages) {
    interface_card(column, app, messages);
    behavior_card(column, app);
    (void)card(column, [&](toolkit::Ui& content) { hotkey_section(content, app); });
    voice_card(column, app, messages);
}

void theme_selector(toolkit::Ui& ui, std::vector<UiMessage>& messages) {
    const std::array<std::string_view, 2> labels{i18n::tr("ThemePearl"), i18n::tr("ThemeGraphite")};
    // Runs parallel to the labels: the picked position selects the theme, so both lists must be
    // reordered together.
    constexpr std::array<ThemeValue, 2> values{ThemeValue::Light, ThemeValue::Dark};
    const float segment = widgets::segment_width(ui.ctx().fonts(), labels);
    // Pearl is selected while the light palette shows, Graphite while the dark one does.
    const std::size_t selected = ui.ctx().dark_mode() ? 1 : 0;
    // Only a message is queued; the selection follows the context's dark mode and moves once that
    // has changed.
    if (const auto picked = widgets::segmented(ui, segment, labels, selected); picked && *picked < values.size()) {
        messages.push_back(UiMessage{UiMessage::SetTheme{values[*picked]}});
    }
}

void start_minimized_row(toolkit::Ui& ui, bool start_with_os, bool& start_minimized) {
    const std::string_view label = i18n::tr("StartMinimized");
    // Indented on the side where the box stands: the right one for a right-to-left label.
    Rect area = ui.available_rect();
    if (bidi::starts_right_to_left(label)) {
        area.max.x -= minimized_indent;
    } else {
        area.min.x += minimized_indent;
    }
    toolkit::Ui row = ui.child(area, toolkit::Direction::LeftToRight);
    row.set_item_spacing({0, 0});
    // The row is disabled but the setting is not cleared, so the earlier choice is still there
    // when starting with the system is turned on again.
    if (!start_with_os) row.disable();
    (void)widgets::checkbox(row, start_minimized, label);
    // The row is a child with its own cursor; this moves the parent below what the checkbox really
    // used.
    ui.advance_past(Rect{row.max_rect().min, {row.max_rect().max.x, row.content_bottom()}});
}

}  // namespace vellumary::prefs_view
