#include "src/app/frame/focus.h"

#include "src/display/widgets/text_field.h"

namespace vellumary::app {

namespace {

// The source editor and the command palette's search.
constexpr std::string_view source_field = "source";
constexpr std::string_view palette_search_field = "command-palette-search";

}  // namespace

bool focused_text_field(bool flag, const toolkit::Context& context) {
    return flag || context.has_focus(widgets::text_input_id(source_field)) ||
           context.has_focus(widgets::text_input_id(palette_search_field));
}

}  // namespace vellumary::app
