/*
 * Runs text fields over Dear ImGui: the library supplies item ids, hover and keyboard focus,
 * EditEngine changes the caller's buffer, and EditLayout places the characters. In a frame,
 * text_edit brings the layout to the buffer, registers the item, may take the keyboard, applies
 * the pointer and then the input log, lays out again after a change, and paints. The edit with the
 * keyboard has one EditSession, shared through the context's memory, while layout, scroll and last
 * caret live under the edit's id. A session outlives the library's active id until
 * release_inactive_edit or the next activation ends it.
 */
#include "src/display/toolkit/text_edit.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/secret_string.h"
#include "src/display/bidi.h"
#include "src/display/toolkit/edit_engine.h"
#include "src/display/toolkit/edit_layout.h"
#include "src/display/toolkit/text_breaks.h"

namespace vellumary::toolkit {
namespace {

constexpr const char* edit_label = "##text";
constexpr std::string_view bullet = "\u2022";

// What the edit being edited keeps between frames; one edit is edited at a time.
struct EditSession {
    // The library's id of the edit, compared with its active id; the toolkit's own id below keys
    // the kept caret.
    std::uint32_t owner = 0;
    Id id;
    std::unique_ptr<EditEngine> engine;
    std::string composition;
    // The direction of the text typed last, or of the glyph clicked beside: where the directions
    // change, the caret stands beside text of this direction.
    std::optional<bool> caret_right_to_left;
    // The character where the drag began; the selection runs from here to the one under the mouse.
    std::size_t drag_anchor = 0;
    bool dragging = false;
    // Where the next frame compares a long buffer with the edit's text.
    std::size_t checked_from = 0;
    bool secret = false;
    std::string* buffer = nullptr;  // valid during the frame it was drawn in
};

// Whether the buffer still holds the text the edit last laid out. A long text is compared at its
// ends and in a window that moves on with each frame, so that a frame does not read megabytes;
// a change the App made elsewhere in it is found within a bounded number of frames.
bool still_holds(EditSession& session, const std::string& buffer, const std::string& laid) {
    // Texts under 1 MiB are compared whole. A 3 MiB text has its first and last 64 KiB compared in
    // a frame and one 256 KiB window, so the window passes over all of it in 12 frames.
    constexpr std::size_t whole_below = std::size_t{1} << 20;
    constexpr std::size_t ends = std::size_t{64} << 10;
    constexpr std::size_t window = std::size_t{256} << 10;
    if (buffer.size() != laid.size()) return false;
    if (buffer.size() < whole_below) return buffer == laid;
    const std::string_view a = buffer;
    const std::string_view b = laid;
    const std::size_t size = a.size();
    if (a.substr(0, ends) != b.substr(0, ends) || a.substr(size - ends) != b.substr(size - ends)) return false;
    const std::size_t from = session.checked_from < size ? session.checked_from : 0;
    session.checked_from = from + window;
    return a.substr(from, window) == b.substr(from, window);
}

struct EditCursor {
    std::size_t position = 0;
};

// Where a single-line edit's text is scrolled to keep the caret in view.
struct EditScroll {
    float x = 0;
};

Id session_key() { return Id::make("toolkit-text-edit-session"); }

// A null pointer here means that no edit is being edited. The reference is to the slot itself, so
// resetting it ends the session for later callers too.
std::shared_ptr<EditSession>& session_of(Context& ctx) {
    return ctx.memory().get_or_insert(session_key(), std::shared_ptr<EditSession>());
}

std::shared_ptr<EditLayout> layout_of(Context& ctx, Id id) {
    const Id key = id.with("edit-layout");
    if (auto* kept = ctx.memory().get<std::shared_ptr<EditLayout>>(key)) return *kept;
    return ctx.memory().insert(key, std::make_shared<EditLayout>());
}

// Clears what a longer earlier text left behind the present one, without touching the text or its
// terminator: size 5 in capacity 15 wipes bytes 6 to 15.
void wipe_spare(std::string& buffer) {
    const std::size_t spare = buffer.capacity() - buffer.size();
    if (spare > 0) wipe_bytes(buffer.data() + buffer.size() + 1, spare);
}

// Saves the caret before the engine is wiped, then clears the context's marks of the edited field.
// For a password it also clears the composition and the buffer's spare bytes, if the buffer was
// drawn this frame; the text itself stays, as it belongs to the caller.
void end_session(Context& ctx, std::shared_ptr<EditSession>& session) {
    if (!session) return;
    ctx.memory().insert(session->id.with("edit-cursor"), EditCursor{session->engine->cursor()});
    session->engine->wipe();
    if (session->secret) {
        wipe_bytes(session->composition.data(), session->composition.capacity());
        if (session->buffer) wipe_spare(*session->buffer);
        ctx.secret_edit_owner() = 0;
    }
    session.reset();
    ctx.edited_text_edit() = 0;
}

// A password shows one bullet for each of its characters.
std::string bullets_for(const std::string& buffer) {
    std::string bullets;
    // One less than the entries given, as the text's end has one too. A bullet takes 3 bytes, so a
    // password of 4 characters shows as 12 bytes: character positions agree between buffer and
    // layout, byte offsets need not.
    const std::size_t n = character_starts(buffer).size() - 1;
    bullets.reserve(n * bullet.size());
    for (std::size_t k = 0; k < n; ++k) bullets.append(bullet);
    return bullets;
}

// A double click selects the word the break rules find there, else the character clicked.
void select_word(EditEngine& engine, const std::string& text, std::size_t at) {
    const std::string_view bytes = text;
    const std::size_t byte = engine.byte_of(at);
    // The break rules get just the line around the click, so the iterator does not walk a long
    // text. At byte 0 this search is left out, since byte - 1 would wrap round. In "ab\ncd" a
    // click on c looks at bytes 3 to 5 and selects characters 3 to 5.
    const std::size_t feed_before = byte == 0 ? std::string_view::npos : bytes.rfind('\n', byte - 1);
    const std::size_t begin = feed_before == std::string_view::npos ? 0 : feed_before + 1;
    const std::size_t end = std::min(bytes.find('\n', byte), bytes.size());
    const auto word = word_at(bytes.substr(begin, end - begin), byte - begin);
    if (!word) {
        engine.set_selection(at, std::min(at + 1, engine.length()));
        return;
    }
    engine.set_selection(engine.char_of_byte(begin + word->first), engine.char_of_byte(begin + word->second));
}

// A triple click takes the line between feeds, not the wrapped row, with its closing feed: in
// "ab\ncd" a click on b selects 0 to 3. The last line has no feed, hence the clamp to the length.
void select_line(EditEngine& engine, const std::string& text, std::size_t at) {
    std::size_t from = at;
    std::size_t to = at;
    while (from > 0 && engine.char_at(text, from - 1) != U'\n') --from;
    while (to < engine.length() && engine.char_at(text, to) != U'\n') ++to;
    engine.set_selection(from, std::min(to + 1, engine.length()));
}

// One call's working state, handed through the input functions. The flags gather over the frame's
// events, and text_edit acts on them once those are applied.
struct Frame {
    Context& ctx;
    EditSession& session;
    EditLayout& layout;
    std::string& buffer;
    const TextEditOptions& options;
    bool changed = false;
    bool moved = false;
    bool typed = false;
    bool finish = false;  // Enter in a single line ends the editing
};

void copy_or_cut(Frame& f, bool cut) {
    // A password never leaves its field.
    if (f.options.password) return;
    EditEngine& e = *f.session.engine;
    const std::uint64_t before = e.edits();
    if (!e.has_selection()) {
        if (f.options.multiline) return;
        e.set_selection(0, e.length());  // a single line without a selection goes whole
    }
    const std::size_t b0 = e.byte_of(e.selection_from());
    const std::size_t b1 = e.byte_of(e.selection_to());
    // Copied before the deletion, which changes the buffer the byte offsets refer to.
    f.ctx.copy_text(f.buffer.substr(b0, b1 - b0));
    if (cut) (void)e.delete_selection(f.buffer, f.layout);
    f.changed = f.changed || e.edits() != before;
}

void insert_text(Frame& f, std::string_view text) {
    const std::uint64_t before = f.session.engine->edits();
    (void)f.session.engine->insert(f.buffer, text, f.layout);
    f.changed = f.changed || f.session.engine->edits() != before;
    // Digits, spaces and the like have no strong direction and leave the caret's side as it was.
    if (const auto direction = bidi::last_strong_right_to_left(text)) f.session.caret_right_to_left = direction;
}

// Home and End go to the ends of the wrapped row the caret is on.
void row_end(Frame& f, bool end, bool shift) {
    EditEngine& e = *f.session.engine;
    const auto [first, last] = f.layout.row_span(e.cursor());
    std::size_t to = first;
    if (end) {
        to = last;
        // The caret stays on the row: before a wrapped row's trailing space.
        const bool wrapped = last < e.length() && e.char_at(f.buffer, last) != U'\n';
        // A wrapped row "hello " spanning 0 to 6 puts the caret at 5; position 6 is also the start
        // of the next row.
        if (wrapped && last > first && bidi::is_wrap_space(e.char_at(f.buffer, last - 1))) to = last - 1;
    }
    // With Shift the far end of the selection stays put: 2 to 5 with the caret at 5, then
    // Shift+Home on a row starting at 0, gives 0 to 2. Without Shift anchor and caret coincide,
    // which clears the selection.
    const std::size_t anchor = shift ? (e.has_selection() ? (e.cursor() == e.selection_to() ? e.selection_from() : e.selection_to()) : e.cursor()) : to;
    e.set_selection(anchor, to);
}

// Notes caret, selection and edit count before the key and compares them afterwards, so a key
// without effect raises neither flag and causes no new layout or repaint.
void on_key(Frame& f, const KeyEvent& k) {
    EditEngine& e = *f.session.engine;
    const bool ctrl = k.modifiers.ctrl;
    const bool shift = k.modifiers.shift;
    const std::size_t before_from = e.selection_from();
    const std::size_t before_to = e.selection_to();
    const std::size_t before_cursor = e.cursor();
    const std::uint64_t before_edits = e.edits();
    auto move = [&](EditKey key) { e.key(f.buffer, key, shift, f.layout); };
    switch (k.key) {
        case Key::ArrowLeft: move(ctrl ? EditKey::WordLeft : EditKey::Left); break;
        case Key::ArrowRight: move(ctrl ? EditKey::WordRight : EditKey::Right); break;
        // A single line leaves Up, Down and the page keys to the screen around it.
        case Key::ArrowUp:
            if (f.options.multiline) move(EditKey::Up);
            break;
        case Key::ArrowDown:
            if (f.options.multiline) move(EditKey::Down);
            break;
        case Key::PageUp:
            if (f.options.multiline) move(EditKey::PageUp);
            break;
        case Key::PageDown:
            if (f.options.multiline) move(EditKey::PageDown);
            break;
        case Key::Home:
            if (ctrl) {
                move(EditKey::TextStart);
            } else {
                row_end(f, false, shift);
            }
            break;
        case Key::End:
            if (ctrl) {
                move(EditKey::TextEnd);
            } else {
                row_end(f, true, shift);
            }
            break;
        case Key::Delete: e.key(f.buffer, EditKey::Delete, false, f.layout); break;
        case Key::Backspace: e.key(f.buffer, EditKey::Backspace, false, f.layout); break;
        case Key::Enter:
            if (f.options.multiline) {
                insert_text(f, "\n");
            } else {
                // The editing is not ended here: the rest of the frame's input is still applied,
                // and text_edit gives up the keyboard after that.
                f.finish = true;
            }
            break;
        case Key::A:
            // Alt must be up here and for undo and redo, since Windows reports AltGr as Ctrl with
            // Alt and that combination types characters.
            if (ctrl && !shift && !k.modifiers.alt) e.set_selection(0, e.length());
            break;
        case Key::Z:
            if (ctrl && !k.modifiers.alt) e.key(f.buffer, shift ? EditKey::Redo : EditKey::Undo, false, f.layout);
            break;
        case Key::Y:
            if (ctrl && !shift && !k.modifiers.alt) e.key(f.buffer, EditKey::Redo, false, f.layout);
            break;
        default: break;
    }
    f.changed = f.changed || e.edits() != before_edits;
    f.moved = f.moved || e.cursor() != before_cursor || e.selection_from() != before_from || e.selection_to() != before_to;
}

// The frame's keys, typed text, clipboard events and composition, in the order they came.
void apply_input(Frame& f) {
    InputLog& log = f.ctx.input();
    for (std::size_t i = 0; i < log.entries().size(); ++i) {
        const auto& entry = log.entries()[i];
        if (entry.consumed) continue;
        if (const auto* k = std::get_if<KeyEvent>(&entry.event)) {
            if (k->pressed) on_key(f, *k);
        } else if (const auto* t = std::get_if<TextEvent>(&entry.event)) {
            const std::size_t cursor = f.session.engine->cursor();
            insert_text(f, t->text);
            f.typed = true;
            f.moved = f.moved || f.session.engine->cursor() != cursor;
            f.session.composition.clear();
        } else if (const auto* c = std::get_if<CompositionEvent>(&entry.event)) {
            f.session.composition = c->text;
        } else if (std::holds_alternative<CopyEvent>(entry.event) || std::holds_alternative<CutEvent>(entry.event)) {
            copy_or_cut(f, std::holds_alternative<CutEvent>(entry.event));
            // Marked as handled even when a password refused the copy.
            log.consume(i);
        } else if (const auto* pasted = std::get_if<PasteEvent>(&entry.event)) {
            insert_text(f, pasted->text);
            f.moved = true;
            log.consume(i);
        }
    }
}

void apply_pointer(Frame& f, Vec2 origin, bool hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    EditEngine& e = *f.session.engine;
    const Vec2 mouse{io.MousePos.x - origin.x, io.MousePos.y - origin.y};
    if (hovered && io.MouseClicked[0]) {
        const EditHit hit = f.layout.hit(mouse);
        const std::size_t at = hit.character;
        f.session.caret_right_to_left = hit.right_to_left;
        const int count = io.MouseClickedCount[0];
        if (count >= 3) {
            select_line(e, f.buffer, at);
        } else if (count == 2) {
            select_word(e, f.buffer, at);
        } else {
            // Shift+click extends from the selection's start, or from the caret when nothing is
            // selected: with 2 to 5 selected, a click at 8 gives 2 to 8. A double or triple click
            // does not come here and so starts no drag.
            const std::size_t anchor = io.KeyShift ? (e.has_selection() ? e.selection_from() : e.cursor()) : at;
            e.set_selection(anchor, at);
            f.session.drag_anchor = anchor;
            f.session.dragging = true;
        }
        f.moved = true;
        return;
    }
    if (!io.MouseDown[0]) {
        f.session.dragging = false;
        return;
    }
    if (f.session.dragging && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
        const EditHit hit = f.layout.hit(mouse);
        if (hit.character != e.cursor()) {
            e.set_selection(f.session.drag_anchor, hit.character);
            f.session.caret_right_to_left = hit.right_to_left;
            f.moved = true;
        }
    }
}

// Takes the keyboard for the edit as the library's own text input would.
void activate(Context& ctx, std::shared_ptr<EditSession>& session, Id id, std::uint32_t library_id, std::string& buffer,
              const TextEditOptions& options) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    // Must come before the marks below are set: it resets the context's edited and secret owners,
    // and would otherwise erase those of the new edit.
    end_session(ctx, session);
    session = std::make_shared<EditSession>();
    session->owner = library_id;
    session->id = id;
    session->secret = options.password;
    session->engine = std::make_unique<EditEngine>(!options.multiline, options.password);
    session->engine->adopt(buffer);
    ctx.edited_text_edit() = library_id;
    if (options.password) ctx.secret_edit_owner() = library_id;
    ImGui::SetActiveID(library_id, window);
    ImGui::SetFocusID(library_id, window);
    ImGui::FocusWindow(window);
    // Keeps the library's keyboard navigation off the keys the edit uses. Up, Down and the page
    // keys are claimed for a multiline edit alone, so in a single line they still reach the
    // navigation.
    g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
    if (options.multiline) g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
    g.ActiveIdUsingNavInputMask |= (1 << ImGuiNavInput_Cancel);
    g.ActiveIdUsingKeyInputMask |= (static_cast<ImU64>(1) << ImGuiKey_Home) | (static_cast<ImU64>(1) << ImGuiKey_End);
    if (options.multiline) {
        g.ActiveIdUsingKeyInputMask |= (static_cast<ImU64>(1) << ImGuiKey_PageUp) | (static_cast<ImU64>(1) << ImGuiKey_PageDown);
    }
}

// Draws the selection first, the text over it, then the caret. The session is null for a field not
// being edited, which gets its text alone.
void paint_edit(Ui& ui, const Rect& rect, Vec2 origin, const EditLayout& layout, const EditSession* session,
                const TextEditOptions& options) {
    Context& ctx = ui.ctx();
    Painter painter = ui.painter().with_clip_rect(rect);
    const Rect clip = painter.clip_rect();
    if (session && session->engine->has_selection()) {
        std::vector<Rect> rects;
        // The visible band is given in the layout's coordinates: a clip from y 100 with the origin
        // at -400 starts at 500, so rows out of view can be left out.
        layout.selection_rects(session->engine->selection_from(), session->engine->selection_to(), clip.min.y - origin.y,
                               clip.max.y - origin.y, rects);
        for (const Rect& r : rects) painter.add(RectShape{r.translate(origin), Rounding{}, ctx.style().selection_fill, {}, StrokeKind::Middle, 0});
    }
    layout.paint(painter, origin, options.colour);
    if (!session) return;
    Rect caret = layout.caret_rect(session->engine->cursor(), session->caret_right_to_left).translate(origin);
    if (!session->composition.empty()) {
        // What the input method composes shows at the caret, underlined, until it commits.
        auto galley = toolkit::layout(ctx.fonts(), LayoutJob::simple(session->composition, options.font, options.colour));
        const Rect band = Rect::from_min_size(caret.min, {galley->size().x, caret.height()});
        painter.add(RectShape{band, Rounding{}, ctx.style().extreme_background, {}, StrokeKind::Middle, 0});
        painter.galley(caret.min, galley, options.colour);
        painter.add(LineShape{{band.min.x, band.max.y - 1}, {band.max.x, band.max.y - 1}, {1.0f, options.colour}});
        caret = caret.translate({galley->size().x, 0});
    }
    const float w = std::max(ctx.style().text_cursor.width, 1.0f);
    painter.add(RectShape{Rect{{caret.min.x, caret.min.y}, {caret.min.x + w, caret.max.y}}, Rounding{}, options.colour, {},
                          StrokeKind::Middle, 0});
}

}  // namespace

// Updates a kept copy of the text in the cheapest of three ways: nothing when revision and size
// agree, a splice when the copy is exactly one revision behind, and a full copy otherwise.
// Revision 0 stands for a layout that is absent or whose text differs in size, and it leads to the
// full copy.
void report_text_edit_value(Context& ctx, Id id, const std::string& buffer) {
    const auto* kept = ctx.memory().get<std::shared_ptr<EditLayout>>(id.with("edit-layout"));
    const EditLayout* layout = kept != nullptr ? kept->get() : nullptr;
    // The layout's revision counts the buffer's changes while it holds a text as long.
    const std::uint64_t revision = layout != nullptr && layout->text().size() == buffer.size() ? layout->revision() : 0;
    ctx.access().update_value(id, revision, [&](std::string& value, std::uint64_t previous) {
        if (revision != 0 && previous == revision && value.size() == buffer.size()) return;
        const EditChange change = revision != 0 ? layout->last_change() : EditChange{};
        const std::size_t ends = change.kept_start + change.kept_end;
        // The last change covers just the step from the revision before. For "abcd" turned into
        // "abXcd" the kept ends are 2 and 2, so an empty range at 2 is replaced by X. The bounds
        // on their sum keep both subtractions from wrapping below zero.
        if (revision != 0 && previous != 0 && previous + 1 == revision && ends <= value.size() && ends <= buffer.size()) {
            value.replace(change.kept_start, value.size() - ends,
                          std::string_view(buffer).substr(change.kept_start, buffer.size() - ends));
            return;
        }
        value.assign(buffer);
    });
}

std::uint32_t text_edit_library_id(Id id) { return ImHashStr(edit_label, 0, id.short_form()); }

namespace detail {

void release_inactive_edit(Context& ctx) {
    auto& session = session_of(ctx);
    if (!session) return;
    const ImGuiContext& g = *ctx.library_context();
    // Ended before the buffer pointer is dropped, because ending a password's session wipes that
    // buffer's spare bytes through it. The pointer goes in either case, as the caller's string may
    // not outlive the frame.
    if (g.ActiveId != session->owner) end_session(ctx, session);
    if (session) session->buffer = nullptr;
}

}  // namespace detail

Response text_edit(Ui& ui, Id id, std::string& buffer, const TextEditOptions& options) {
    Context& ctx = ui.ctx();
    const std::uint32_t library_id = text_edit_library_id(id);
    const float line = options.font.size;
    const std::size_t rows = std::max<std::size_t>(options.min_rows, 1);
    const float width = std::isnan(options.min_size.x) ? 0.0f : std::max(options.min_size.x, 0.0f);
    const float min_height = std::max(std::isnan(options.min_size.y) ? 0.0f : options.min_size.y, line * static_cast<float>(rows));
    Response r;
    r.id = id;
    r.sense = Sense::click_and_focus();
    r.enabled = ui.is_enabled();
    // Outside a frame the field takes up its space and reports no interaction, and the library is
    // not touched.
    if (!ctx.in_frame()) {
        r.rect = Rect::from_min_size(ui.cursor(), {width, min_height});
        ui.advance_past(r.rect);
        return r;
    }

    ImGuiContext& g = *GImGui;
    std::shared_ptr<EditLayout> layout = layout_of(ctx, id);
    std::shared_ptr<EditSession>& session = session_of(ctx);
    const bool was_active = g.ActiveId == library_id && session && session->owner == library_id;
    bool held = false;  // the buffer holds the text the layout was brought to
    // Text the App put into the buffer while the edit is edited is taken as it stands.
    if (was_active) {
        // Known before anything in this frame can end the editing, so that ending it wipes this buffer.
        session->buffer = &buffer;
        // A password's layout holds bullets and cannot be compared with the buffer, so the
        // engine's size check is used there.
        const bool known = options.password ? session->engine->knows_size(buffer) : still_holds(*session, buffer, layout->text());
        if (!known) session->engine->adopt(buffer);
        held = known && !options.password;
    }
    const float wrap = options.multiline && width > 0 ? width : std::numeric_limits<float>::infinity();
    auto update_layout = [&](const std::optional<EditChange>& change) {
        if (options.password) {
            std::string shown = bullets_for(buffer);
            layout->update(ctx.fonts(), shown, options.font, wrap, true);
        } else {
            layout->update(ctx.fonts(), buffer, options.font, wrap, !options.multiline, options.right_to_left, change);
        }
    };
    // For a text known to be unchanged both kept ends are its full size, which leaves nothing
    // changed between them. Otherwise no change is told to the layout.
    update_layout(held ? std::optional<EditChange>(EditChange{buffer.size(), buffer.size()}) : std::nullopt);
    // A multiline field grows with its text, plus 2 px, while a single line keeps its least
    // height. The layout is from before this frame's input, so a row typed now makes the field
    // taller in the next frame.
    const float height = options.multiline ? std::max(min_height, layout->height() + 2) : min_height;
    const Rect rect = Rect::from_min_size(ui.cursor(), {width, height});
    ui.advance_past(rect);
    r.rect = rect;

    const Rect clip = ui.clip_rect();
    ImGui::PushClipRect({clip.min.x, clip.min.y}, {clip.max.x, clip.max.y}, true);
    if (!r.enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    const ImRect bb({rect.min.x, rect.min.y}, {rect.max.x, rect.max.y});
    ctx.note_focusable(id, library_id);
    ctx.note_focusable(id, id.short_form());
    const bool added = ImGui::ItemAdd(bb, library_id, nullptr, ImGuiItemFlags_Inputable);
    // The library drops an active id that no item kept alive in a frame.
    if (g.ActiveId == library_id) {
        ImGui::KeepAliveID(library_id);
        // Other items stay hoverable while the edit holds the keyboard, unless it is being dragged in.
        g.ActiveIdAllowOverlap = !g.IO.MouseDown[0];
    }
    const bool hovered = added && ImGui::ItemHoverable(bb, library_id);
    if (!r.enabled) ImGui::PopItemFlag();
    ImGui::PopClipRect();

    // Read right after the item is added, as the next item overwrites this data.
    const bool tabbed = (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
    const bool nav_start = !was_active && (g.NavActivateInputId == library_id ||
                                           (g.NavActivateId == library_id && g.NavInputSource == ImGuiInputSource_Keyboard));
    // The request is taken first in the condition, so it is used up even when the edit is disabled
    // or already active.
    const bool requested = ctx.take_focus_request(id) && r.enabled && !was_active;
    const bool clicked = hovered && g.IO.MouseClicked[0];
    if (r.enabled && !was_active && (clicked || nav_start || tabbed || requested)) {
        activate(ctx, session, id, library_id, buffer, options);
        EditEngine& e = *session->engine;
        const auto* saved = ctx.memory().get<EditCursor>(id.with("edit-cursor"));
        if (requested) {
            e.set_cursor(saved ? saved->position : e.length());
        } else if ((nav_start || tabbed) && !options.multiline) {
            e.set_selection(0, e.length());
        } else {
            // For a click this caret is provisional: apply_pointer runs below in the same frame
            // and moves it to the mouse, but Shift+click extends from it.
            e.set_cursor(saved ? saved->position : e.length());
        }
    } else if (was_active && g.IO.MouseClicked[0] && !hovered) {
        // Lets go of the keyboard now, while the session stays in place until
        // release_inactive_edit or another activation ends it.
        ImGui::ClearActiveID();
    }
    const bool active = g.ActiveId == library_id && session && session->owner == library_id;
    float scroll_x = 0;
    if (!options.multiline) scroll_x = ctx.memory().get_or_insert(id.with("edit-scroll"), EditScroll{}).x;
    const float top = options.multiline ? rect.min.y : rect.min.y + 0.5f * (height - layout->row_height());
    Vec2 origin{rect.min.x - scroll_x, top};
    if (active) {
        session->buffer = &buffer;
        Frame f{ctx, *session, *layout, buffer, options};
        // Page Up and Page Down go by the visible height: 300 px at a font size of 16 is 18 rows,
        // and at least 1.
        session->engine->set_page_rows(static_cast<int>(std::max(1.0f, std::floor(clip.height() / std::max(line, 1.0f)))));
        // The pointer comes before the keys, so text typed in the frame of a click lands where it
        // was clicked.
        apply_pointer(f, origin, hovered);
        const std::string before_composition = session->composition;
        // The engine tells what its edits of this frame changed; the layout then compares nothing.
        (void)session->engine->take_kept_ends();
        apply_input(f);
        if (f.changed) {
            const auto [kept_start, kept_end] = session->engine->take_kept_ends();
            // Needed before the caret's place is asked for below, which would otherwise come from
            // the old text.
            update_layout(EditChange{kept_start, kept_end});
        }
        if (options.password && f.typed) ctx.wipe_typed_text();
        r.changed = f.changed;
        Rect caret = layout->caret_rect(session->engine->cursor(), session->caret_right_to_left);
        if (!options.multiline) {
            // The single line scrolls sideways to keep the caret in view.
            float& sx = ctx.memory().get_or_insert(id.with("edit-scroll"), EditScroll{}).x;
            // With a width of 100 and the caret at 150, the scroll becomes 52 and the caret shows
            // at 98, leaving 2 px for it. The clamp brings the text back when deletions make it
            // too short for the scroll.
            if (caret.min.x - sx > width - 2) sx = caret.min.x - width + 2;
            if (caret.min.x < sx) sx = caret.min.x;
            sx = std::clamp(sx, 0.0f, std::max(0.0f, layout->width() - width + 2));
            origin.x = rect.min.x - sx;
        }
        const Rect screen_caret = caret.translate(origin);
        if (options.multiline && (f.changed || f.moved || session->composition != before_composition)) {
            ctx.scroll_to_rect(screen_caret.expand(2));
        }
        ctx.set_text_input_rect(screen_caret);
        // Comes after the input and the caret, and `active` is not worked out again, so the last
        // edits are still painted and reported in this frame.
        if (f.finish) ImGui::ClearActiveID();
        if (f.changed || f.moved) ctx.request_repaint();
    }
    paint_edit(ui, rect, origin, *layout, active ? session.get() : nullptr, options);

    r.hovered = hovered;
    r.clicked = clicked;
    r.double_clicked = hovered && g.IO.MouseDoubleClicked[0];
    r.has_focus = ctx.has_focus(id);
    const bool had = ctx.had_focus_last_frame(id);
    // Compared with the frame before, so gaining and losing the focus show in the frame where they
    // happen.
    r.gained_focus = r.has_focus && !had;
    r.lost_focus = !r.has_focus && had;
    if (hovered) ctx.set_cursor(CursorIcon::Text);
    return r;
}

}  // namespace vellumary::toolkit
