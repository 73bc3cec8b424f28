/*
 * Draws the preferences screen for one frame and collects what the user asked for as messages.
 * show runs the hot-key capture, the title bar, the tab row and the body in that order, and looks
 * for Escape last. The chosen tab lives in the app's settings view, so a tab picked in the row
 * decides the body of the same frame. Both ways out go through leave, which queues edited keys
 * before the message that closes the screen.
 */
#include "src/screens/preferences_screen.h"

#include <array>
#include <string>
#include <string_view>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/screens/hotkey_capture.h"
#include "src/screens/prefs_view.h"
#include "src/display/toolkit/areas.h"
#include "src/screens/ui.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/dropdown.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/segmented.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::preferences_screen {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float margin = 20;
constexpr float tab_row_top = 66;
constexpr float tab_row_bottom = 106;
constexpr float body_top = 118;
constexpr float dropdown_width = 280;
// The position in this list is the tab number kept in prefs_tab, so the order matters as much as
// the texts.
constexpr std::array<std::string_view, TAB_COUNT> tab_keys{"TabGeneral", "TabProviders", "TabPrompt", "TabGlossary",
                                                           "TabBackup"};

std::array<std::string_view, TAB_COUNT> tab_labels() {
    std::array<std::string_view, TAB_COUNT> labels;
    for (std::size_t i = 0; i < TAB_COUNT; ++i) labels[i] = i18n::tr(tab_keys[i]);
    return labels;
}

// Strip and drop-down are both centred on the band between 66 and 106, at 86 below the top, so
// switching between them does not move the row's middle.
std::optional<std::size_t> tab_row(toolkit::Ui& root, std::size_t current) {
    const Rect r = root.max_rect();
    const Rect band{{r.min.x + margin, r.min.y + tab_row_top}, {r.max.x - margin, r.min.y + tab_row_bottom}};
    const auto labels = tab_labels();
    const float segment = widgets::segment_width(root.ctx().fonts(), labels);
    const float centre = band.center().y;
    if (strip_fits(segment, r.width())) {
        toolkit::Ui row =
            root.child(Rect{{band.min.x, centre - widgets::SEGMENTED_HEIGHT / 2}, band.max}, toolkit::Direction::LeftToRight);
        return widgets::segmented(row, segment, labels, current);
    }
    // A window 300 wide gives a drop-down of 260; from 320 on it stays at 280.
    const float width = std::min(r.width() - 2 * margin, dropdown_width);
    toolkit::Ui row = root.child(Rect{{band.min.x, centre - widgets::DROPDOWN_BUTTON_HEIGHT / 2}, band.max},
                                 toolkit::Direction::LeftToRight);
    const auto picked = widgets::dropdown(row, i18n::tr("TrayPreferences"), current, labels, width);
    if (picked && *picked < TAB_COUNT) return picked;
    return std::nullopt;
}

void body(toolkit::Ui& root, App& app, std::vector<UiMessage>& messages) {
    const Rect r = root.max_rect();
    const Rect area{{r.min.x, r.min.y + body_top}, {r.max.x, r.max.y - margin}};
    // Nothing is drawn once the height is 138 or less, since 118 above and 20 below use it up.
    if (area.width() <= 0 || area.height() <= 0) return;
    toolkit::Ui child = root.child(area, toolkit::Direction::TopDown);
    toolkit::ScrollAreaOptions options;
    options.salt = toolkit::Id::make("preferences-body");
    options.max_height = std::max(area.height(), 64.0f);
    options.min_scrolled_height = 64;
    options.bar = ui::floating_bar(widgets::current_palette(root.ctx()));
    // The scroll area spans the full window width and the margins are applied inside it, so a
    // width of 600 leaves 560 for the panel.
    const float width = r.width() - 2 * margin;
    (void)toolkit::scroll_area(child, options, [&](toolkit::Ui& content, Rect) {
        const Rect inner = content.max_rect();
        toolkit::Ui indented = content.child(Rect{{inner.min.x + margin, inner.min.y}, {inner.min.x + margin + width, inner.max.y}},
                                             toolkit::Direction::TopDown);
        prefs_view::panel(indented, width, app, messages);
        // The indented child has its own cursor, so its height must be passed on to the content,
        // or the scroll area would not know how far the panel reaches.
        content.advance_past(Rect{inner.min, {inner.max.x, indented.cursor().y}});
    });
}

}  // namespace

// Clearing key_edited as the message is queued keeps a later call from sending the same edit
// again. SaveKey carries the row's position, so the message is valid only for rows in this order.
void save_edited_keys(std::span<ProviderRow> rows, std::vector<UiMessage>& messages) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].key_edited) continue;
        rows[i].key_edited = false;
        rows[i].key_state = KeyState::Saving;
        messages.push_back(UiMessage{UiMessage::SaveKey{i}});
    }
}

// The messages are queued in order: every SaveKey comes before ClosePreferences.
void leave(App& app, std::vector<UiMessage>& messages) {
    app.view_state.settings.recording_slot = no_recording_slot;
    app.view_state.hotkey_editor = HotkeyEditor{};
    save_edited_keys(app.view_state.settings.providers.rows, messages);
    messages.push_back(UiMessage{UiMessage::ClosePreferences{}});
}

void pick_tab(App& app, std::optional<std::size_t> picked, std::vector<UiMessage>& messages) {
    SettingsView& settings = app.view_state.settings;
    if (picked && *picked != settings.prefs_tab) {
        save_edited_keys(settings.providers.rows, messages);
        settings.prefs_tab = static_cast<uint8_t>(*picked);
    }
    // Runs on every call, also when nothing was picked, so a recording cannot go on while another
    // tab is shown.
    if (settings.prefs_tab != static_cast<uint8_t>(PrefsTab::General)) settings.recording_slot = no_recording_slot;
}

bool strip_fits(float segment_width, float window_width) {
    return widgets::segmented_width(TAB_COUNT, segment_width) <= window_width - 2 * margin;
}

std::vector<UiMessage> show(toolkit::Ui& root, App& app) {
    std::vector<UiMessage> messages;
    // The capture sees the frame's input before any control on the screen does.
    hotkey_capture::run(root.ctx().input(), app);
    ui::paint_background(root, root.max_rect());
    if (ui::back_and_title(root, {"TrayPreferences", true, std::nullopt, {}}, messages)) leave(app, messages);
    pick_tab(app, tab_row(root, app.view_state.settings.prefs_tab), messages);
    body(root, app, messages);
    // Asked after the capture and the body, so an Escape that one of them has consumed does not
    // also close the screen.
    if (root.ctx().input().consume_key(toolkit::Key::Escape, {}, true) > 0) leave(app, messages);
    return messages;
}

}  // namespace vellumary::preferences_screen
