/*
 * Draws the body of the preferences for the current tab. show() opens a child column, hands it to
 * the function of the tab stored in the settings, then moves the outer cursor by the height that
 * tab turned out to need. Inside a tab, CardFrame works the same way: the content is drawn first,
 * and closing the frame measures it and paints the background behind it. Controls edit the view
 * state in place and queue messages for work that is done elsewhere. The small text and button
 * helpers keep sizes and colours alike across the tabs.
 */
#include "src/screens/prefs_view.h"

#include <algorithm>
#include <array>

#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "src/app/state/app.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/dropdown.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"
#include "src/screens/main_window.h"
#include "src/screens/prefs_backup.h"
#include "src/screens/prefs_general.h"
#include "src/screens/prefs_glossary.h"
#include "src/screens/prefs_prompt.h"
#include "src/screens/providers_view.h"

namespace vellumary::prefs_view {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

const widgets::Palette& palette_of(toolkit::Ui& ui) { return widgets::current_palette(ui.ctx()); }

// The nine shown names in catalogue order, made once: they are the same in every language.
std::span<const std::string> provider_names() {
    // Static because the caller gets a span: the strings must outlive the call.
    static const std::array<std::string, catalog::PROVIDERS.size()> names = [] {
        std::array<std::string, catalog::PROVIDERS.size()> out;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::string(catalog::PROVIDERS[i].display_name);
        return out;
    }();
    return names;
}

void default_provider_card(toolkit::Ui& column, ProvidersView& providers) {
    (void)card(column, [&](toolkit::Ui& content) {
        const std::string_view name = i18n::tr("DefaultProvider");
        (void)field_label(content, name);
        // An id that is not a catalogue id (compared exactly) shows the first row and stays as
        // written until a row is picked.
        const ProviderInfo* entry = catalog::find(providers.provider_id);
        // A null entry selects row 0 for display only; provider_id is written by a pick alone.
        const std::size_t selected = entry != nullptr ? catalog::index_of(*entry) : 0;
        const auto picked = dropdown(content, name, selected, provider_names());
        if (picked && *picked < catalog::PROVIDERS.size()) providers.provider_id = std::string(catalog::PROVIDERS[*picked].id);
    });
}

}  // namespace

toolkit::ScrollBarStyle tab_scroll_bar() { return main_window::body_scroll_bar(); }

void panel(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages) {
    // Set here and not in show(), so a direct call of show() leaves the area's scroll bar as it
    // was.
    ui.set_scroll_bar(tab_scroll_bar());
    show(ui, width, app, messages);
}

void show(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages) {
    const Vec2 top = ui.cursor();
    // A negative width becomes 0. The height is only a large bound; the real height is read from
    // content_bottom() after the tab is drawn.
    toolkit::Ui column = ui.child(Rect::from_min_size(top, {std::max(width, 0.0f), COLUMN_HEIGHT}), toolkit::Direction::TopDown);
    column.set_item_spacing({column.item_spacing().x, COLUMN_SPACING});
    // The stored value is cast unchecked, and a value that matches no case draws no tab.
    switch (static_cast<PrefsTab>(app.view_state.settings.prefs_tab)) {
        case PrefsTab::General: general_tab(column, app, messages); break;
        case PrefsTab::Providers: providers_tab(column, app, messages); break;
        case PrefsTab::Prompt: prompt_tab(column, app); break;
        case PrefsTab::Glossary: glossary_tab(column, app); break;
        case PrefsTab::Backup: backup_tab(column, app, messages); break;
    }
    // With the top at 100 and the content ending at 540, this adds 540 - 100 + 12 = 452.
    ui.add_space(column.content_bottom() - top.y + COLUMN_END);
}

// Members are initialised in the order the class declares them, and content_ reads origin_ and
// width_, so those must stay declared before it. The slot is reserved before any content is drawn,
// which keeps the background behind it. A column 600 wide gives a content area of 600 - 38 = 562;
// one 30 wide gives 0.
CardFrame::CardFrame(toolkit::Ui& column)
    : column_(&column),
      origin_(column.cursor()),
      width_(std::max(column.available_size().x, 0.0f)),
      slot_(column.painter().reserve_background()),
      content_(column.child(Rect::from_min_size({origin_.x + CARD_INSET, origin_.y + CARD_INSET},
                                                {std::max(width_ - 2 * CARD_INSET, 0.0f), COLUMN_HEIGHT}),
                            toolkit::Direction::TopDown)) {
    content_.set_item_spacing({content_.item_spacing().x, CARD_SPACING});
}

// Call it once, after the content is drawn, as card() does: only here is the slot filled and the
// column moved on. Content 100 tall makes a card 100 + 38 = 138 tall.
Rect CardFrame::close() {
    const float used = std::max(content_.content_bottom() - content_.max_rect().min.y, 0.0f);
    const Rect rect = Rect::from_min_size(origin_, {width_, used + 2 * CARD_INSET});
    toolkit::Painter spill = widgets::spill_painter(*column_, rect);
    slot_.fill(spill, widgets::raised_card_shapes(palette_of(*column_), rect, CARD_ELEVATION));
    column_->advance_past(rect);
    (void)column_->interact(rect, column_->next_auto_id(), toolkit::Sense::hover());
    return rect;
}

toolkit::Response field_label(toolkit::Ui& ui, std::string_view text) {
    return widgets::label(ui, text, widgets::regular(FIELD_LABEL_SIZE), palette_of(ui).text_secondary);
}

toolkit::Response help_text(toolkit::Ui& ui, std::string_view text) {
    return widgets::label(ui, text, widgets::regular(HELP_SIZE), palette_of(ui).text_secondary);
}

toolkit::Response note(toolkit::Ui& ui, std::string_view text) {
    return widgets::label(ui, text, widgets::regular(NOTE_SIZE), palette_of(ui).text_muted);
}

toolkit::Response warning(toolkit::Ui& ui, std::string_view text) {
    return widgets::label(ui, text, widgets::strong(WARNING_SIZE), palette_of(ui).text);
}

toolkit::Response value_text(toolkit::Ui& ui, std::string_view text, float size) {
    return widgets::label(ui, text, widgets::regular(size), palette_of(ui).text);
}

toolkit::Response secondary_button(toolkit::Ui& ui, std::string_view label, std::string_view accessible_label) {
    return widgets::button(ui, label, accessible_label, widgets::ButtonStyle::Secondary, 0, SECONDARY_BUTTON_PADDING);
}

// The negative case is raised to 0 before the cap applies: -5 gives 0, 200 stays 200 and 500 gives
// 280.
float dropdown_width(float available) { return std::min(std::max(available, 0.0f), DROPDOWN_MAX_WIDTH); }

std::optional<std::size_t> dropdown(toolkit::Ui& ui, std::string_view name, std::uint64_t selected,
                                    widgets::DropdownChoices items) {
    return widgets::dropdown(ui, name, selected, items, dropdown_width(ui.available_size().x));
}

void providers_tab(toolkit::Ui& column, App& app, std::vector<UiMessage>& messages) {
    SettingsView& settings = app.view_state.settings;
    // The stored keys are read once a run, on the tab's first frame.
    if (!settings.keys_requested) {
        settings.keys_requested = true;
        messages.push_back(UiMessage{UiMessage::LoadKeys{}});
    }
    default_provider_card(column, settings.providers);
    // card() runs the lambda before it returns, so capturing the loop's i by reference holds.
    for (std::size_t i = 0; i < catalog::PROVIDERS.size(); ++i) {
        (void)card(column, [&](toolkit::Ui& content) { providers_view::show(content, catalog::PROVIDERS[i], i, app, messages); });
    }
}

}  // namespace vellumary::prefs_view
