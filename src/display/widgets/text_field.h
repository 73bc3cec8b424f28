// The hand-framed text inputs: a one-line field (optionally pill-shaped, optionally a password)
// and a multi-line editor in a vertical scroll area. Both edit the caller's buffer in place and
// show a muted placeholder while it is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/secret_string.h"
#include "src/display/toolkit/scroll_style.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {

inline constexpr float TEXT_FIELD_HEIGHT = 34;

// The id of a named field's text edit, from ("text-input", name); never 0.
[[nodiscard]] toolkit::Id text_input_id(std::string_view name);
// The pill's corner radius for a field of this height: half of it, rounded, within 0..255.
[[nodiscard]] std::uint8_t pill_radius(float height);

toolkit::Response text_field(toolkit::Ui& ui, float width, toolkit::Id id, std::string& buffer, std::string_view placeholder,
                             std::string_view accessible_label, bool password, bool pill);

// A one-line field over a secret. The edit works on a scratch copy with room reserved ahead, wiped
// before the frame goes on, so the secret never stays in ordinary memory; `changed` when it was edited.
toolkit::Response secret_field(toolkit::Ui& ui, float width, toolkit::Id id, SecretString& secret,
                               std::string_view placeholder, std::string_view accessible_label, bool masked);

// `bar`: the editor's scroll bar; none: the bar of the area it is drawn in.
toolkit::Response text_editor(toolkit::Ui& ui, toolkit::Rect rect, std::string_view name, std::string& buffer,
                              std::string_view placeholder, std::string_view accessible_label,
                              const std::optional<toolkit::ScrollBarStyle>& bar = std::nullopt);

// The editor's scroll-area content: the text edit over the inner rectangle.
struct TextEditBody {
    std::string* buffer;
    toolkit::Id id;
    const Palette* palette;
    toolkit::Rect inner;
    toolkit::Response* result;  // written when the body runs
    bool* ran;
    bool right_to_left = false;  // the direction of its empty lines
};
void text_edit_body(toolkit::Ui& ui, const TextEditBody& body);

}  // namespace vellumary::widgets
