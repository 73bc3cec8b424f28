/*
 * Runs one frame of the interface and decides which screen is drawn. `show` offers the keys to the
 * command palette, then to the global shortcuts, sets the language, draws the current screen and
 * the palette's overlay, and collects their messages in that order. `apply_navigation` then
 * replays those messages on `app.view_state`, whose `screen` field picks what is drawn, and the
 * same messages go back to the caller. The secondary screens' common look comes from
 * `secondary_frame`, which stacks background, back band and scrolling body.
 */
#include "src/screens/ui.h"

#include <algorithm>
#include <variant>

#include "core/i18n/i18n.h"
#include "src/app/frame/actions.h"
#include "src/app/state/app.h"
#include "src/services/startup_view.h"
#include "src/screens/assistant_screen.h"
#include "src/display/bidi.h"
#include "src/screens/history_screen.h"
#include "src/screens/command_palette.h"
#include "src/screens/main_window.h"
#include "src/screens/preferences_screen.h"
#include "src/display/toolkit/areas.h"
#include "src/screens/usage_screen.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::ui {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

// `back_and_title` places its band with margin and band_height, and `secondary_frame` adds up the
// same two to start the body below it.
constexpr float margin = 20;
constexpr float band_height = 34;
constexpr float band_spacing = 16;
constexpr float title_size = 22;
constexpr float back_padding = 16;
constexpr toolkit::Rgba dark_top = widgets::detail::hex(0x2b2d31);
constexpr toolkit::Rgba dark_bottom = widgets::detail::hex(0x1e2023);

// The fold tests the held alternative against each kind in turn and stops at the first match.
template <typename... Kinds>
bool is_one_of(const UiMessage& message) {
    return (std::holds_alternative<Kinds>(message.value) || ...);
}

bool closes_model_picker(const UiMessage& m) {
    using M = UiMessage;
    return is_one_of<M::OpenPreferences, M::OpenPreferencesAt, M::ClosePreferences, M::OpenHistory, M::CloseHistory,
                     M::OpenUsage, M::CloseUsage>(m);
}

// RecallHistory is the one message that changes the screen but leaves the model picker as it is.
bool switches_screen(const UiMessage& m) {
    return closes_model_picker(m) || std::holds_alternative<UiMessage::RecallHistory>(m.value);
}

// Query and selection are reset with the flag, so the next opening doesn't start from an old
// search or a row number that belonged to it.
void close_model_picker(App& app) {
    ModelPickerState& picker = app.view_state.model_picker;
    picker.open = false;
    picker.focus_search = false;
    picker.query.clear();
    picker.selected = 0;
}

void drop_history_state(App& app) {
    app.view_state.history.clear_armed = false;
    app.view_state.history.last_deleted.reset();
}

// The screen table: the new screen, and whether the history state stays.
void apply_one(App& app, const UiMessage& m) {
    using M = UiMessage;
    Screen& screen = app.view_state.screen;
    // Returns before the drop at the end, so entering the history keeps its state.
    if (std::holds_alternative<M::OpenHistory>(m.value)) {
        screen = Screen::History;
        return;
    }
    if (const auto* at = std::get_if<M::OpenPreferencesAt>(&m.value)) {
        screen = Screen::Preferences;
        app.view_state.settings.prefs_tab = static_cast<uint8_t>(at->tab);
    } else if (is_one_of<M::OpenPreferences>(m)) {
        screen = Screen::Preferences;
    } else if (is_one_of<M::ClosePreferences, M::CloseHistory, M::RecallHistory, M::CloseUsage>(m)) {
        screen = Screen::Main;
    } else if (is_one_of<M::OpenUsage>(m)) {
        screen = Screen::Usage;
    } else if (screen == Screen::History) {
        return;
    }
    drop_history_state(app);
}

// Only on the main screen with the palette closed; the screen changes in this very frame.
void global_shortcuts(toolkit::Context& context, App& app, std::vector<UiMessage>& messages) {
    if (app.view_state.screen != Screen::Main) return;
    if (actions::take_shortcut(context, "preferences", true)) {
        messages.push_back(UiMessage{UiMessage::OpenPreferences{}});
        // Set here as well as through the message, because `draw_screen` runs before
        // `apply_navigation`; with the message alone, the main screen would be drawn once more.
        // Applying the message later sets the same value again.
        app.view_state.screen = Screen::Preferences;
        return;
    }
    if (actions::take_shortcut(context, "history", true)) {
        messages.push_back(UiMessage{UiMessage::OpenHistory{}});
        app.view_state.screen = Screen::History;
    }
}

}  // namespace

void paint_background(toolkit::Ui& ui, Rect rect) {
    toolkit::Painter painter = ui.painter();
    if (ui.ctx().dark_mode()) {
        painter.add(widgets::paint_vertical_gradient(rect, toolkit::Rounding{}, dark_top, dark_bottom));
    } else {
        painter.add(toolkit::RectShape{rect, toolkit::Rounding{}, widgets::PEARL.background, {}, toolkit::StrokeKind::Middle, 0});
    }
}

// Returns whether the button was clicked, even when `leave` is empty and no message was pushed. In
// an area from (0, 0) to (800, 600) the band spans x 20 to 780 and y 20 to 54.
bool back_and_title(toolkit::Ui& ui, const SecondaryScreen& screen, std::vector<UiMessage>& messages) {
    const Rect r = ui.max_rect();
    const Rect band{{r.min.x + margin, r.min.y + margin}, {r.max.x - margin, r.min.y + margin + band_height}};
    toolkit::Ui row = ui.child(band, toolkit::Direction::LeftToRight);
    const std::string_view back = i18n::tr("OnboardingBack");
    const auto response = widgets::button(row, back, back, widgets::ButtonStyle::Secondary, 0, back_padding);
    if (response.clicked && screen.leave) messages.push_back(*screen.leave);
    const widgets::Palette& palette = widgets::current_palette(ui.ctx());
    const std::string_view key_text = i18n::tr(screen.title_key);
    const std::string title(key_text);
    const float left = response.rect.max.x + band_spacing;
    // The title gets what the button leaves of the band; the floor of 1 keeps the wrap width
    // positive when a long button label uses it all up.
    const float wrap = std::max(1.0f, band.max.x - left);
    auto galley = toolkit::layout_simple(ui.ctx().fonts(), title, {std::string(widgets::FONT_DISPLAY), title_size}, palette.text, wrap);
    // Centred on the band's middle, so a title that wraps grows equally upwards and downwards.
    const float top = (band.min.y + band.max.y) / 2 - galley->size().y / 2;
    if (!galley->rows().empty()) ui.painter().galley({left, top}, galley, palette.text);
    return response.clicked;
}

toolkit::ScrollBarStyle floating_bar(const widgets::Palette& palette) {
    toolkit::ScrollBarStyle bar;
    bar.dormant_width = 2;
    bar.active_width = 6;
    bar.handle_min_length = 12;
    bar.inner_margin = 4;
    bar.outer_margin = 4;
    bar.floating = true;
    bar.background = {0, 0.4f, 0.7f};
    bar.handle = {0, 0.6f, 1};
    bar.idle_colour = widgets::scale(palette.text_muted, 0.6f);
    bar.hovered_colour = palette.text_muted;
    bar.pressed_colour = palette.text_secondary;
    return bar;
}

// An index past the end of the language table falls back to English instead of reading outside it.
std::string_view interface_code(std::size_t index) {
    return index < main::LANGUAGES.size() ? main::LANGUAGES[index].code : std::string_view("en");
}

// Escape is looked for after the body has run, so a body that consumes the key first keeps the
// screen open.
void secondary_frame(toolkit::Ui& ui, const SecondaryScreen& screen, std::vector<UiMessage>& messages) {
    const Rect r = ui.max_rect();
    paint_background(ui, r);
    // The assistant draws a header of its own.
    if (screen.back_band) (void)back_and_title(ui, screen, messages);
    // The space for the band is kept even when `back_band` is false. In an 800 by 600 area at the
    // origin the body starts at y 20 + 34 + 12 = 66 and ends at 580, 514 high.
    const float top = r.min.y + margin + band_height + 12;
    const Rect body_rect{{r.min.x + margin, top}, {r.max.x - margin, r.max.y - margin}};
    // A screen without a body lays out its own areas.
    if (screen.body && body_rect.height() > 0 && body_rect.width() > 0) {
        toolkit::Ui body = ui.child(body_rect, toolkit::Direction::TopDown);
        toolkit::ScrollAreaOptions options;
        // The title key in the salt gives screens with different titles different scroll area ids.
        options.salt = toolkit::Id::make("secondary-body").with(screen.title_key);
        // A body only 30 high still gets a limit of 64, matching the minimum below.
        options.max_height = std::max(body_rect.height(), 64.0f);
        options.min_scrolled_height = 64;
        options.bar = floating_bar(widgets::current_palette(ui.ctx()));
        (void)toolkit::scroll_area(body, options, [&screen](toolkit::Ui& content, Rect) {
            if (screen.body) screen.body(content);
        });
    }
    // A screen that cannot be left now (the assistant while it saves) leaves Escape in the input.
    if (screen.leave && ui.ctx().input().consume_key(toolkit::Key::Escape, {}, true) > 0) {
        messages.push_back(*screen.leave);
    }
}

// Messages are applied in order, so the last one that sets the screen wins. The result tells that
// a navigation message was present, not that the screen differs: OpenUsage while on Usage still
// gives true.
bool apply_navigation(App& app, const std::vector<UiMessage>& messages) {
    bool changed = false;
    for (const UiMessage& message : messages) {
        if (closes_model_picker(message)) close_model_picker(app);
        apply_one(app, message);
        changed = changed || switches_screen(message);
    }
    return changed;
}

namespace {

std::vector<UiMessage> draw_screen(toolkit::Ui& root, App& app) {
    std::vector<UiMessage> messages;
    switch (app.view_state.screen) {
        case Screen::Main: return main_window::show(root, app);
        case Screen::Preferences: return preferences_screen::show(root, app);
        case Screen::History: return history_screen::show(root, app);
        case Screen::Usage: return usage_screen::show(root, app);
        case Screen::Assistant: return assistant_screen::show(root, app);
    }
    // Reached only by a value without a case above; nothing is drawn and the list is empty.
    return messages;
}

}  // namespace

std::vector<UiMessage> show(toolkit::Ui& root, App& app) {
    std::vector<UiMessage> messages;
    // The command palette's keys come first.
    if (auto chosen = command_palette::take_keys(root.ctx(), app)) {
        // A key the palette took skips the global shortcuts for this frame.
        messages.push_back(std::move(*chosen));
    } else if (!app.view_state.palette.open) {
        global_shortcuts(root.ctx(), app, messages);
    }
    // Set before drawing, so the texts the screen looks up follow the current choice.
    i18n::set_language(interface_code(app.view_state.interface_choice));
    std::vector<UiMessage> drawn = draw_screen(root, app);
    messages.insert(messages.end(), std::make_move_iterator(drawn.begin()), std::make_move_iterator(drawn.end()));
    if (auto chosen = command_palette::overlay(root.ctx(), app)) messages.push_back(std::move(*chosen));
    // The screen was drawn before its messages were applied, so another frame is requested to show
    // the new one.
    if (apply_navigation(app, messages)) root.ctx().request_repaint();
    // Comes after navigation, so it sees the screen the next frame will start from.
    command_palette::return_focus(root.ctx(), app);
    return messages;
}

}  // namespace vellumary::ui
