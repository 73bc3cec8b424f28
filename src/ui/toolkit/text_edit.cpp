/*
 * Runs ImGui's input field on a string the caller owns, adds clipboard and focus handling, and
 * wipes password text left in the buffers once a field is released. During the library's call,
 * edit_callback resizes the string and applies the frame's clipboard events; text_edit then reads
 * back hover, focus and cursor. The library keeps one text state for all fields, so the context's
 * secret owner notes which password field last filled it. When that field is no longer active, or
 * an ordinary edit takes the state over, wipe_released_secret clears what is left.
 */
#include "src/ui/toolkit/text_edit.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/secret_string.h"

namespace vellumary::toolkit {
namespace {

constexpr const char* edit_label = "##text";

// Lives on text_edit's stack and reaches the callback through UserData, so it is valid only during
// the InputTextEx call.
struct EditTarget {
    std::string* buffer;
    bool secret;
    bool multiline;
    Context* context;
};

// Grows a password buffer into a fresh block after wiping the old one, so no copy of the key
// stays behind in freed memory.
void grow_wiped(std::string& buffer, std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    grown.assign(buffer);
    // The whole capacity is wiped, not just the size, because deleted characters may lie past the
    // end. It must happen before the swap, after which the old block is freed on return.
    wipe_bytes(buffer.data(), buffer.capacity());
    buffer.swap(grown);
}

int resize_buffer(ImGuiInputTextCallbackData* data, EditTarget* target) {
    std::string& buffer = *target->buffer;
    const auto wanted = static_cast<std::size_t>(std::max(data->BufSize - 1, data->BufTextLen));
    // Growing first means that the resize below never has to reallocate a secret, which would free
    // the old block unwiped.
    if (target->secret && wanted > buffer.capacity()) grow_wiped(buffer, wanted);
    buffer.resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = buffer.data();
    // The library's size counts the terminating null and the string's capacity does not: a
    // capacity of 31 is reported as 32, and the first step above subtracts the one again.
    data->BufSize = static_cast<int>(buffer.capacity()) + 1;
    return 0;
}

// What a paste may put into the edit: no control characters, line feeds only where lines are.
std::string insertable(std::string_view text, bool multiline) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so such characters pass
        // whole. A carriage return, line feed pair becomes a line feed in a multiline edit and
        // vanishes in a single line; tabs are dropped in both.
        if (byte >= 0x20 || (c == '\n' && multiline)) kept.push_back(c);
    }
    return kept;
}

// Half-open: "to" is one past the last byte.
struct Span {
    int from = 0;
    int to = 0;
};

// The selection in bytes, or for a single line without one the whole text (the library's rule).
std::optional<Span> clipboard_span(const ImGuiInputTextCallbackData& data, bool multiline) {
    // A selection made backwards has its start after its end, hence the ordering.
    const int from = std::min(data.SelectionStart, data.SelectionEnd);
    const int to = std::max(data.SelectionStart, data.SelectionEnd);
    if (from != to) return Span{from, to};
    if (multiline) return std::nullopt;
    return Span{0, data.BufTextLen};
}

void copy_or_cut(ImGuiInputTextCallbackData* data, const EditTarget& target, bool cut) {
    // A password never leaves its field.
    if (target.secret) return;
    const auto span = clipboard_span(*data, target.multiline);
    if (!span) return;
    target.context->copy_text(std::string(data->Buf + span->from, data->Buf + span->to));
    if (!cut) return;
    data->DeleteChars(span->from, span->to - span->from);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = span->from;
}

void paste(ImGuiInputTextCallbackData* data, const EditTarget& target, std::string_view text) {
    const std::string kept = insertable(text, target.multiline);
    const int from = std::min(data->SelectionStart, data->SelectionEnd);
    const int to = std::max(data->SelectionStart, data->SelectionEnd);
    // With "hello" and bytes 1 to 3 selected, pasting "XY" removes "el", inserts at 1 and leaves
    // "hXYlo" with the cursor at 3. The position is taken first because the deletion changes the
    // cursor and selection.
    const int at = from != to ? from : data->CursorPos;
    if (from != to) data->DeleteChars(from, to - from);
    data->InsertChars(at, kept.data(), kept.data() + kept.size());
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at + static_cast<int>(kept.size());
}

// The frame's Copy, Cut and Paste events go to the edit being edited, each taken once.
void apply_clipboard_events(ImGuiInputTextCallbackData* data, const EditTarget& target) {
    InputLog& log = target.context->input();
    for (std::size_t i = 0; i < log.entries().size(); ++i) {
        const auto& entry = log.entries()[i];
        if (entry.consumed) continue;
        if (std::holds_alternative<CopyEvent>(entry.event) || std::holds_alternative<CutEvent>(entry.event)) {
            copy_or_cut(data, target, std::holds_alternative<CutEvent>(entry.event));
        } else if (const auto* pasted = std::get_if<PasteEvent>(&entry.event)) {
            paste(data, target, pasted->text);
        } else {
            continue;
        }
        // An event is used up even when it had no effect, such as a copy from a password field, so
        // no other edit picks it up.
        log.consume(i);
    }
}

int edit_callback(ImGuiInputTextCallbackData* data) {
    auto* target = static_cast<EditTarget*>(data->UserData);
    // The library asks for room before it writes the edited text back, so the resize must leave it
    // pointing at the string's current storage.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) return resize_buffer(data, target);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) apply_clipboard_events(data, *target);
    return 0;
}

// Goes by capacity and not by size, since a shrunk vector keeps its old elements in the spare
// room. With a capacity of 64 and keep at 10, the last 54 elements are wiped.
template <class T>
void wipe_from(ImVector<T>& v, int keep) {
    if (!v.Data || v.Capacity <= keep) return;
    const int from = std::max(keep, 0);
    wipe_bytes(v.Data + from, static_cast<std::size_t>(v.Capacity - from) * sizeof(T));
}

// The undo record holds deleted text; emptied as the library starts it.
void wipe_undo(ImGuiInputTextState& state) {
    auto& undo = state.Stb.undostate;
    wipe_bytes(undo.undo_rec, sizeof(undo.undo_rec));
    wipe_bytes(undo.undo_char, sizeof(undo.undo_char));
    undo.undo_point = 0;
    undo.undo_char_point = 0;
    // Redo records fill the arrays from the end downwards, so an empty redo side stands at the
    // array sizes and not at 0.
    undo.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
    undo.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

// The whole library copy: the text in both encodings, the text at activation and the undo record.
void wipe_state(ImGuiInputTextState& state) {
    wipe_from(state.TextW, 0);
    wipe_from(state.TextA, 0);
    wipe_from(state.InitialTextA, 0);
    wipe_undo(state);
    state.CurLenW = state.CurLenA = 0;
    // Zero matches no field, so the library does not take this wiped state up again as the field's
    // own.
    state.ID = 0;
}

void wipe_spare(std::string& buffer) {
    const std::size_t spare = buffer.capacity() - buffer.size();
    // The terminator at size() stays. A capacity of 31 and a size of 8 give 23 spare bytes, wiped
    // at offsets 9 to 31; the last is the terminator's place in a full string.
    if (spare > 0) wipe_bytes(buffer.data() + buffer.size() + 1, spare);
}

ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

// Where the cursor stood when the edit was last edited, so that focus given back finds it there.
struct EditCursor {
    int position = 0;
};

void remember_cursor(Context& ctx, Id id, const ImGuiInputTextState& state) {
    ctx.memory().insert(id.with("edit-cursor"), EditCursor{state.Stb.cursor});
}

void restore_cursor(Context& ctx, Id id, ImGuiInputTextState& state) {
    const auto* saved = ctx.memory().get<EditCursor>(id.with("edit-cursor"));
    // The text may have become shorter since: a saved 12 in a text of 8 gives 8. Without a saved
    // position the cursor goes to the end. Positions count the library's wide characters, not
    // bytes.
    const int at = saved ? std::clamp(saved->position, 0, state.CurLenW) : state.CurLenW;
    state.Stb.cursor = state.Stb.select_start = state.Stb.select_end = at;
}

// What a new owner of the library copy left of the password edit's text: the room past its own.
void wipe_leftovers(ImGuiInputTextState& state) {
    // The new owner's live text and its terminator must survive: with a length of 5 the wipe
    // starts at element 6. InitialTextA needs no extra one, as its size already counts the
    // terminator.
    wipe_from(state.TextW, state.CurLenW + 1);
    wipe_from(state.TextA, state.CurLenA + 1);
    wipe_from(state.InitialTextA, state.InitialTextA.Size);
    wipe_undo(state);
}

}  // namespace

// Must equal the id the library computes for this label under the id that text_edit pushes; every
// comparison with the active field and the state's owner rests on it.
std::uint32_t text_edit_library_id(Id id) { return ImHashStr(edit_label, 0, id.short_form()); }

namespace detail {

void wipe_released_secret(ImGuiContext& g, std::uint32_t& owner) {
    // Nothing happens while the owner is still active. Afterwards the whole state goes if it is
    // still the owner's; if another field has it, only the room past that field's text and the
    // undo record are wiped. Clearing the owner makes this happen once per release.
    if (owner == 0 || g.ActiveId == owner) return;
    ImGuiInputTextState& state = g.InputTextState;
    if (state.ID == owner) {
        wipe_state(state);
    } else {
        wipe_leftovers(state);
    }
    owner = 0;
}

}  // namespace detail

Response text_edit(Ui& ui, Id id, std::string& buffer, const TextEditOptions& options) {
    Context& ctx = ui.ctx();
    const std::uint32_t library_id = text_edit_library_id(id);
    ImFont* font = ctx.in_frame() ? ctx.fonts().font(options.font) : nullptr;
    // Outside a frame the requested font size stands for the line height, so the layout advances
    // even though nothing is drawn.
    const float line = font ? font->FontSize : options.font.size;
    const std::size_t rows = std::max<std::size_t>(options.min_rows, 1);
    float height = std::max(options.min_size.y, line * static_cast<float>(rows));
    if (options.multiline) {
        // One more than the line feeds, so that an empty last line has room too: two line feeds at
        // a line height of 14 need 3 * 14 + 2 = 44. Wrapped lines are not counted.
        const auto lines = static_cast<float>(std::count(buffer.begin(), buffer.end(), '\n') + 1);
        height = std::max(height, lines * line + 2);
    }
    const float width = std::isnan(options.min_size.x) ? 0.0f : std::max(options.min_size.x, 0.0f);
    const Rect rect = Rect::from_min_size(ui.cursor(), {width, height});
    ui.advance_past(rect);
    Response r;
    r.id = id;
    r.rect = rect;
    r.sense = Sense::click_and_focus();
    r.enabled = ui.is_enabled();
    if (!ctx.in_frame()) return r;

    ImGuiContext& g = *GImGui;
    // Read before the field runs, as the call below can change which field is active.
    const bool was_active = g.ActiveId == library_id;
    const Rect clip = ui.clip_rect();
    ImGui::PushClipRect(iv(clip.min), iv(clip.max), true);
    ImGui::SetCursorScreenPos(iv(rect.min));
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, options.colour.straight_abgr());
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0u);
    // Half the spare height goes above a single line to centre it: a height of 30 and a line of 14
    // give 8. Multiline text starts at the top.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, std::max(0.0f, (height - line) * (options.multiline ? 0.0f : 0.5f))});
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    if (!r.enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    ImGui::PushOverrideID(id.short_form());
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways;
    if (options.multiline) flags |= ImGuiInputTextFlags_Multiline;
    if (options.password) flags |= ImGuiInputTextFlags_Password;
    EditTarget target{&buffer, options.password, options.multiline, &ctx};
    // This and the queue length are needed as they were before the call: after it the state may
    // belong to this edit and the typed characters may be gone.
    const std::uint32_t previous_owner = g.InputTextState.ID;
    const int queued = g.IO.InputQueueCharacters.Size;
    ctx.note_focusable(id, library_id);
    ctx.note_focusable(id, id.short_form());
    // A requested focus starts the editing as the keyboard's activation would.
    const bool requested = ctx.take_focus_request(id) && r.enabled && !was_active;
    const ImGuiID activation = std::exchange(g.NavActivateInputId, requested ? library_id : g.NavActivateInputId);
    r.changed = ImGui::InputTextEx(edit_label, nullptr, buffer.data(), static_cast<int>(buffer.capacity()) + 1,
                                   {width, height}, flags, edit_callback, &target);
    if (requested) {
        // The library's own request is put back, so that later fields do not see the borrowed one.
        g.NavActivateInputId = activation;
        // Activation sets its own cursor, so the remembered one can only be restored after the
        // call, and before the next step saves the cursor again.
        if (g.ActiveId == library_id) restore_cursor(ctx, id, g.InputTextState);
    }
    if (g.ActiveId == library_id && g.InputTextState.ID == library_id) remember_cursor(ctx, id, g.InputTextState);
    r.hovered = ImGui::IsItemHovered();
    r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    r.double_clicked = r.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    ImGui::PopID();
    if (!r.enabled) ImGui::PopItemFlag();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
    ImGui::PopClipRect();
    // The library works on null-terminated text, so the string's length is set to match the first
    // null.
    buffer.resize(std::strlen(buffer.c_str()));

    const bool active = g.ActiveId == library_id;
    r.has_focus = ctx.has_focus(id);
    const bool had = ctx.had_focus_last_frame(id);
    r.gained_focus = r.has_focus && !had;
    r.lost_focus = !r.has_focus && had;
    if (r.hovered) ctx.set_cursor(CursorIcon::Text);

    std::uint32_t& owner = ctx.secret_edit_owner();
    if (options.password) {
        if (active) {
            owner = library_id;
            // The library only empties its queue; the typed key would stay in its memory and in
            // the log's text events until they are reused.
            if (queued > 0 && g.IO.InputQueueCharacters.Size == 0) ctx.wipe_typed_text();
        } else if (g.InputTextState.ID == library_id || owner == library_id || was_active) {
            // Reached when the library's state, the noted owner or the activity before the call
            // shows that this field held text there. Naming it the owner first lets the wipe run
            // even if it had not been noted.
            owner = library_id;
            detail::wipe_released_secret(g, owner);
            // Characters deleted during the editing can still lie past the string's end.
            wipe_spare(buffer);
        }
    } else if (owner != 0 && previous_owner == owner && g.InputTextState.ID != owner) {
        // This ordinary edit has just taken the state over from a password field. The wipe happens
        // now because the password field may not be drawn again.
        detail::wipe_released_secret(g, owner);
    }
    return r;
}

}  // namespace vellumary::toolkit
