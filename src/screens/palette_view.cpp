#include "src/screens/palette_view.h"

#include "core/i18n/i18n.h"
#include "src/display/widgets/text_field.h"

namespace vellumary::palette {

// Stand-ins until the palette's list is built: no rows, and only the search field.

PaletteRows filter(const App& /*app*/) { return {}; }

std::optional<std::size_t> window(toolkit::Ui& ui, const WindowInput& input) {
    const toolkit::Id search = widgets::text_input_id(SEARCH_FIELD);
    if (input.take_focus) ui.ctx().request_focus(search);
    const std::string_view hint = i18n::tr("PaletteSearch");
    (void)widgets::text_field(ui, input.width, search, *input.query, hint, hint, false, false);
    return std::nullopt;
}

}  // namespace vellumary::palette
