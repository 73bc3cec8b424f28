// The main screen's pass: its keys, the dropped files, the background, the header, the notices
// measured for the body, the cards in a scroll area, the model picker's popup and the footer.
#include "src/screens/main_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/i18n/i18n.h"
#include "src/app/frame/actions.h"
#include "src/app/state/app.h"
#include "src/app/frame/main_window_paste.h"
#include "src/display/toolkit/areas.h"
#include "src/screens/model_picker.h"
#include "src/screens/search_popup.h"
#include "src/screens/ui.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::main_window {

namespace {

using toolkit::Key;
using toolkit::Rect;

constexpr widgets::Rgba dark_top = widgets::detail::hex(0x2b2d31);
constexpr widgets::Rgba dark_bottom = widgets::detail::hex(0x1e2023);
constexpr float footer_height = 34;
constexpr float footer_padding = 16;
constexpr float popup_margin = 12;  // inside the model picker's frame

bool is_press(const toolkit::InputEvent& event, Key key) {
    const auto* k = std::get_if<toolkit::KeyEvent>(&event);
    return k != nullptr && k->pressed && k->key == key;
}

// The event must hold a KeyEvent, or std::get throws; take_escape makes sure of that by testing
// is_press first.
bool without_command(const toolkit::InputEvent& event) {
    const auto& m = std::get<toolkit::KeyEvent>(event).modifiers;
    return !m.ctrl && !m.super_key;
}

// Takes every Escape press with neither Ctrl nor command held; true when there was one.
bool take_escape(toolkit::InputLog& input) {
    return input.consume_if([](const toolkit::InputEvent& e) { return is_press(e, Key::Escape) && without_command(e); }) > 0;
}

// Keeps the selection inside n rows: 7 with 3 rows becomes 2, and an empty list gives 0, which
// callers must still check against n before indexing.
void limit_selected(ModelPickerState& picker, std::size_t n) { picker.selected = n == 0 ? 0 : std::min(picker.selected, n - 1); }

struct PickerKeys {
    bool up = false;
    bool down = false;
    bool escape = false;
    bool enter = false;
};

// Each assignment in the lambda evaluates to true, so noting a key also tells consume_if to take
// its event. Several presses of one arrow in a frame count as a single step. Arrows and Escape are
// taken with modifiers too, while Enter must be bare, so a chord with Enter stays in the log for
// later code.
PickerKeys take_picker_keys(toolkit::InputLog& input) {
    PickerKeys keys;
    input.consume_if([&keys](const toolkit::InputEvent& e) {
        const auto* k = std::get_if<toolkit::KeyEvent>(&e);
        if (k == nullptr || !k->pressed) return false;
        const toolkit::Modifiers& m = k->modifiers;
        const bool bare = !m.alt && !m.ctrl && !m.shift && !m.super_key;
        if (k->key == Key::ArrowDown) return keys.down = true;
        if (k->key == Key::ArrowUp) return keys.up = true;
        if (k->key == Key::Escape) return keys.escape = true;
        if (k->key == Key::Enter && bare) return keys.enter = true;
        return false;
    });
    return keys;
}

// Gives whether the "model" shortcut may run after the picker's keys.
bool picker_keys(toolkit::Context& context, App& app) {
    ModelPickerState& picker = app.view_state.model_picker;
    if (!picker.open) return true;
    const PickerKeys keys = take_picker_keys(context.input());
    // The library's own focus move of the arrows would take the keyboard out of the search field.
    if (keys.up || keys.down) context.cancel_focus_move();
    // Escape wins over arrows and Enter of the same frame: those are already consumed, but have no
    // effect.
    if (keys.escape) {
        model_picker::close(picker);
        return true;
    }
    const std::vector<model_picker::ModelPickerRow> rows = model_picker::candidates(app);
    // The selection counts through matches, whose entries are indices into rows. With matches {2,
    // 5} and selected 1, Enter applies rows[5].
    const std::vector<std::size_t> matches = model_picker::matching(rows, picker.query);
    const std::size_t n = matches.size();
    // The selection stops at both ends instead of wrapping. Up is applied before Down, so with
    // both in one frame and three matches, 0 stays 0 and then becomes 1.
    if (keys.up && picker.selected > 0) --picker.selected;
    if (keys.down && n > 0) picker.selected = std::min(picker.selected + 1, n - 1);
    limit_selected(picker, n);
    if (keys.enter && picker.selected < n) model_picker::apply_choice(app, rows[matches[picker.selected]]);
    // Read again after a possible apply_choice, so the shortcut stays blocked for as long as the
    // picker is open.
    return !picker.open;
}

void model_shortcut(toolkit::Context& context, App& app, std::vector<UiMessage>& messages) {
    // The hotkey test comes first, so when a global hotkey is Ctrl+M the shortcut is not even
    // taken from the input.
    if (hotkey_uses_m(app) || !actions::take_shortcut(context, "model", true)) return;
    ModelPickerState& picker = app.view_state.model_picker;
    picker.open = true;
    // A one-time request, which picker_popup takes and clears when it draws the popup.
    picker.focus_search = true;
    picker.query.clear();
    picker.selected = 0;
    messages.push_back(UiMessage{UiMessage::OpenModelPicker{}});
}

// Copies the full text when there is one, otherwise the paragraphs joined by single line breaks,
// with none after the last. The shortcut is taken from the input even when there is nothing to
// copy.
void copy_shortcut(toolkit::Context& context, const App& app) {
    if (!actions::take_shortcut(context, "copy", false)) return;
    if (app.view_state.result_full_text) {
        context.copy_text(*app.view_state.result_full_text);
        return;
    }
    const auto& lines = app.view_state.result_paragraphs;
    if (lines.empty()) return;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    context.copy_text(text);
}

// The hover state is refreshed on every call, but dropped_files changes only when something was
// dropped, and then the new paths replace the old ones. The drop events are read without being
// consumed.
void take_files(toolkit::Context& context, App& app, std::vector<UiMessage>& messages) {
    app.files_hovered = context.files_hovered();
    std::vector<std::filesystem::path> dropped;
    for (const auto& entry : context.input().entries()) {
        if (const auto* drop = std::get_if<toolkit::DroppedFileEvent>(&entry.event)) dropped.emplace_back(drop->path);
    }
    if (dropped.empty()) return;
    app.dropped_files = std::move(dropped);
    messages.push_back(UiMessage{UiMessage::ImportDropped{}});
}

bool busy(const App& app) {
    const JobState state = app.view_state.result.job_state;
    return state == JobState::Translating || state == JobState::ReadingImage || app.view_state.import_name.has_value();
}

void paint_background(toolkit::Ui& ui, Rect rect) {
    toolkit::Painter painter = ui.painter();
    if (ui.ctx().dark_mode()) {
        painter.add(widgets::paint_vertical_gradient(rect, toolkit::Rounding{}, dark_top, dark_bottom));
    } else {
        painter.add(toolkit::RectShape{rect, toolkit::Rounding{}, widgets::PEARL.background, {}, toolkit::StrokeKind::Middle, 0});
    }
}

// Pastes aimed at the source editor become the program's: text and files through the clipboard
// read, images as attachments.
void capture_pastes(toolkit::Context& context, App& app, std::vector<UiMessage>& messages) {
    const toolkit::Id source = widgets::text_input_id("source");
    const bool focused = context.has_focus(source);
    // At frame 100 a source editor laid out in frame 99 still counts, one from frame 98 does not.
    // The stored number comes from an earlier pass, since show updates it after this call.
    const bool laid_out_lately = app.source_laid_out_frame + 1 >= context.frame_number();
    // A paste belongs to the source when it has the focus, or when it was just on screen and no
    // text field is being edited. Otherwise the paste state carried between frames is cleared and
    // the input is left alone.
    if (!focused && !(laid_out_lately && !context.text_edit_focused())) {
        app.paste_keys = {};
        return;
    }
    const PasteTake take = take_paste_input(context.input(), app.paste_keys, app.pasted_image);
    // Taken text goes before a taken image, so one of the two is reported. A read request is
    // independent and can add a second message.
    if (take.taken_text) {
        messages.push_back(UiMessage{UiMessage::PasteFile{*take.taken_text}});
    } else if (take.image_taken) {
        messages.push_back(UiMessage{UiMessage::PasteImage{}});
    }
    if (take.read_request) messages.push_back(UiMessage{UiMessage::PasteFile{""}});
    const bool any = take.taken_text || take.image_taken || take.read_request;
    if (any && !focused) context.request_focus(source);
}

// The main screen appearing (the start, a show from the tray, the way back from another screen)
// puts the keyboard in the source editor, so typing needs no click first; a field that holds the
// keyboard keeps it. The request is repeated for a few frames, since the first frames of a window
// may pass before the editor can take it.
void focus_source_when_shown(toolkit::Context& context, const App& app) {
    constexpr int attempts = 10;
    const bool visible = app.window_shown->load() && !app.started_minimized;
    const toolkit::Id seen = toolkit::Id::make("main-screen-seen-frame");
    const toolkit::Id pending = toolkit::Id::make("main-screen-source-focus-pending");
    const std::uint64_t now = context.frame_number();
    // Holds the number of the last visible frame plus one. Seen in frame 41 it is 42, which equals
    // now in frame 42, so nothing restarts. If the next visible frame is 50, then 42 is less than
    // 50 and the screen counts as newly shown.
    const std::uint64_t last = context.memory().get_or_insert<std::uint64_t>(seen, 0);
    // Hidden frames must return before the number is stored, because the gap they leave is what
    // marks the next appearance.
    if (!visible) return;
    context.memory().insert(seen, now + 1);  // stored one up, so 0 stays "never"
    // A reference into the context's memory, so the countdown carries over to the next frame.
    int& left = context.memory().get_or_insert(pending, 0);
    if (last == 0 || last < now) left = attempts;
    const toolkit::Id source = widgets::text_input_id("source");
    const bool clicked = std::ranges::any_of(context.input().entries(), [](const auto& entry) {
        return std::holds_alternative<toolkit::PointerButtonEvent>(entry.event);
    });
    // Setting the count to 0 ends the attempts until the screen appears again. Without that, a
    // user who clicks elsewhere would have the keyboard pulled back to the source in the next
    // frame.
    if (left <= 0 || context.has_focus(source) || context.text_edit_focused() || app.view_state.palette.open || clicked) {
        left = 0;
        return;
    }
    --left;
    context.request_focus(source);
}

// Collects the notices and their heights first, then derives the cards from them. The result keeps
// pointers to messages and app, so it must not outlive either one.
BodyLayout measure(toolkit::Ui& ui, App& app, Rect screen, std::vector<UiMessage>& messages) {
    toolkit::Fonts& fonts = ui.ctx().fonts();
    const float width = screen.width() - 2 * MARGIN;
    BodyLayout layout;
    layout.content_width = width;
    layout.messages = &messages;
    layout.app = &app;
    layout.ollama_banner = measure_ollama(fonts, width, ollama_notice(app.view_state.settings.providers, app.chosen_model()));
    const auto prompt = [&](const std::optional<std::string>& text, std::string_view key) {
        PromptLayout out;
        // With no question the height stays 0 and prompt_height is not asked.
        if (!text) return out;
        out.text = *text;
        out.height = prompt_height(fonts, width, i18n::tr(key), *text);
        return out;
    };
    layout.long_document_prompt = prompt(app.long_document_prompt, "ContinueBtn");
    layout.pdf_pages_prompt = prompt(app.pdf_send_prompt, "ImageSendContinue");
    layout.image_send_prompt = prompt(app.image_send_prompt, "ImageSendContinue");
    // A source image whose texture is not there yet gets no attachment in the layout.
    if (app.source_image && app.source_image->texture) {
        const App::SourceImage& image = *app.source_image;
        layout.image_attachment = ImageAttachment{image.texture->handle(), image.width, image.height};
    }
    layout.error_notice = measure_error(fonts, width, app.view_state.result.notice);
    layout.update_banner = measure_update(fonts, width, screen.width(), app.view_state.update_notice);
    // Must follow the notices and the attachment above, since blocks_height reads them from the
    // layout. The buttons row in turn needs card_size: a card 400 wide leaves it 362 after the two
    // insets.
    const CardLayout cards = card_layout(screen, blocks_height(layout));
    layout.card_size = cards.card_size;
    layout.stacked = cards.stacked;
    layout.total_height = cards.total_height;
    (void)buttons_row(layout.buttons_row, ui.ctx(), layout.card_size.x - 2 * CARD_INSET);
    return layout;
}

void draw_body(toolkit::Ui& ui, Rect screen, BodyLayout& layout) {
    // The same inputs as in measure, computed again for the top and bottom of the body, which the
    // layout does not keep.
    const CardLayout cards = card_layout(screen, blocks_height(layout));
    const Rect area{{screen.min.x, cards.body_top}, {screen.max.x, cards.body_bottom}};
    if (area.height() <= 0) return;
    toolkit::Ui region = ui.child_with_id(area, toolkit::Direction::TopDown, ui.id().with("main-body"));
    toolkit::ScrollAreaOptions options;
    options.salt = toolkit::Id::make("main-body");
    options.max_height = area.height();
    // The minimum may not exceed the area itself: an area 40 high asks for 40, not 64.
    options.min_scrolled_height = std::min(area.height(), 64.0f);
    options.bar = ui::floating_bar(widgets::current_palette(ui.ctx()));
    (void)toolkit::scroll_area(region, options, [&layout, &area](toolkit::Ui& content, Rect) {
        // Centred: a body shorter than the area starts lower.
        const float spare = area.height() - layout.total_height;
        // A body 500 high in an area of 600 starts 50 lower; a taller one begins at the top and
        // scrolls.
        if (spare > 0) content.add_space(spare / 2);
        body(content, layout);
    });
}

void picker_popup(toolkit::Ui& ui, App& app, Rect screen, std::vector<UiMessage>& messages) {
    ModelPickerState& picker = app.view_state.model_picker;
    if (!picker.open) return;
    const std::vector<model_picker::ModelPickerRow> rows = model_picker::candidates(app);
    const std::vector<std::size_t> matches = model_picker::matching(rows, picker.query);
    // Limited again because the rows and matches are built anew here and may be fewer than when
    // picker_keys ran.
    limit_selected(picker, matches.size());
    // Clears the request as it is read, so the search field is given the focus in one frame and
    // the user can move it afterwards.
    const bool take_focus = std::exchange(picker.focus_search, false);
    const auto scroll = search_popup::list_scroll(ui.ctx(), toolkit::Id::make("model-picker-list"), picker.query,
                                                  picker.selected, take_focus);
    const widgets::Palette& palette = widgets::current_palette(ui.ctx());
    const model_picker::ListInput list{picker_width(screen) - 2 * popup_margin, &palette, app.view_state.settings.providers.rows,
                                       app.view_state.settings.providers.ollama_server_url, picker.selected, matches, rows};
    // Measured from this frame's rows, so that a listing that just arrived has its room at once.
    const model_picker::ListMeasure measured = model_picker::measure(ui.ctx(), list);
    const float list_height = picker_list_height(screen, measured.height);
    const Rect rect = picker_rect(screen, picker.anchor, list_height);
    std::optional<toolkit::ContentSpan> reveal;
    // Without a reveal request the highlighted row's span is withheld, which leaves the list's
    // scroll position to the user.
    if (scroll.reveal) reveal = measured.highlighted;
    model_picker::Choice choice;
    (void)toolkit::foreground_area(ui.ctx(), toolkit::Id::make("model-picker"), rect.min, rect.size(), [&](toolkit::Ui& popup) {
        toolkit::Painter painter = popup.painter();
        const auto rounding = toolkit::Rounding::same(20);
        painter.add(toolkit::RectShape{rect, rounding, palette.control, {1, palette.border}, toolkit::StrokeKind::Inside, 0});
        toolkit::Ui content = popup.child(popup.max_rect().shrink(popup_margin), toolkit::Direction::TopDown);
        choice = model_picker::window(content, {list, &picker.query, take_focus, list_height, scroll.to_top, reveal});
    });
    // The choice is filled in while the popup is drawn and acted on afterwards, so rows stay valid
    // for the drawing. Unlike the keyboard path, choice.row indexes rows directly, not through
    // matches.
    if (choice.row) {
        model_picker::apply_choice(app, rows[*choice.row]);
    } else if (choice.load) {
        messages.push_back(UiMessage{UiMessage::FetchModels{*choice.load}});
    } else if (search_popup::primary_press_inside(ui.ctx().input(), rect)) {
        ui.ctx().request_focus(widgets::text_input_id(model_picker::SEARCH_FIELD));
    }
}

void footer(toolkit::Ui& ui, App& app, Rect screen, std::vector<UiMessage>& messages) {
    // Just footer_top is read from this layout, so no block height is passed.
    const CardLayout cards = card_layout(screen, 0);
    const float top = cards.footer_top;
    const widgets::Palette& palette = widgets::current_palette(ui.ctx());
    toolkit::Fonts& fonts = ui.ctx().fonts();
    if (!app.view_state.version_text.empty()) {
        auto galley = toolkit::layout_simple(fonts, "v" + app.view_state.version_text, widgets::regular(12.5f), palette.text_muted);
        ui.painter().galley({screen.min.x + MARGIN, top + footer_height / 2 - galley->size().y / 2}, galley, palette.text_muted);
    }
    float right = screen.max.x - MARGIN;
    // Places buttons from the right edge leftwards, 8 apart, and gives whether the button was
    // clicked. With right at 780, a button 100 wide spans 680 to 780 and the next one ends at 672.
    const auto place = [&](std::string_view id, std::string_view label, widgets::ButtonStyle style) {
        const float width = widgets::label_width(fonts, label, footer_padding);
        const Rect rect{{right - width, top}, {right, top + footer_height}};
        right -= width + 8;
        toolkit::Ui slot = ui.child_with_id(rect, toolkit::Direction::LeftToRight, toolkit::Id::make("main-footer").with(id));
        return widgets::button(slot, label, label, style, 0, footer_padding).clicked;
    };
    // Without a tray, place is not called, so no room is used and the quit button moves to the
    // right edge.
    if (app.tray_available() && place("hide", i18n::tr("HideToTray"), widgets::ButtonStyle::Secondary)) {
        messages.push_back(UiMessage{UiMessage::HideWindow{}});
    }
    if (place("quit", i18n::tr("TrayQuit"), widgets::ButtonStyle::Quiet)) messages.push_back(UiMessage{UiMessage::Quit{}});
}

}  // namespace

// The order of the calls decides who gets the input first: the open picker, then the shortcuts,
// the pastes and the prompt's Escape, all before the body is drawn.
std::vector<UiMessage> show(toolkit::Ui& ui, App& app) {
    std::vector<UiMessage> messages;
    toolkit::Context& context = ui.ctx();
    const Rect screen = ui.max_rect();
    // Set before anything below asks for a translated text, so the whole pass uses one language.
    i18n::set_language(ui::interface_code(app.view_state.interface_choice));
    // A pasted image lives until the next main-screen pass.
    app.pasted_image.reset();
    focus_source_when_shown(context, app);
    if (picker_keys(context, app)) model_shortcut(context, app, messages);
    if (actions::take_shortcut(context, "translate", false)) messages.push_back(UiMessage{UiMessage::Translate{}});
    capture_pastes(context, app, messages);
    // Must come after capture_pastes, which compares the number of the earlier pass; set sooner,
    // the source would always look recently laid out.
    app.source_laid_out_frame = context.frame_number();
    // Appended after capture_pastes, so that this paste is not captured there and turned into a
    // message again. The exchange empties the field, so it is delivered once.
    if (app.pending_paste) context.input().append(toolkit::PasteEvent{*std::exchange(app.pending_paste, std::nullopt)});
    take_files(context, app, messages);
    // Escape is consumed only while the prompt stands. One press then dismisses the prompt without
    // also cancelling a running job below.
    if (app.long_document_prompt && take_escape(context.input())) {
        messages.push_back(UiMessage{UiMessage::DismissLongDocument{}});
    }
    copy_shortcut(context, app);
    paint_background(ui, screen);
    header(ui, {{screen.min.x + MARGIN, screen.min.y + MARGIN}, {screen.max.x - MARGIN, screen.min.y + 52}}, messages);
    BodyLayout layout = measure(ui, app, screen, messages);
    draw_body(ui, screen, layout);
    picker_popup(ui, app, screen, messages);
    // Asked after the body and the picker's popup are drawn, so they can use Escape first; what
    // remains cancels the job.
    if (busy(app) && take_escape(context.input())) messages.push_back(UiMessage{UiMessage::Cancel{}});
    footer(ui, app, screen, messages);
    return messages;
}

}  // namespace vellumary::main_window
