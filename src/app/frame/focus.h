// Whether the keyboard belongs to a text field, so that the window's key filter leaves keys alone.
#pragma once

#include "src/display/toolkit/context.h"

namespace vellumary::app {

// True when `flag` is set or the source editor (the text edit ("text-input", "source")) or the
// command palette's search ("text-input", "command-palette-search") has the keyboard focus.
[[nodiscard]] bool focused_text_field(bool flag, const toolkit::Context& context);

}  // namespace vellumary::app
