#include "src/screens/history_view.h"

#include "src/display/widgets/buttons.h"

namespace vellumary::history_view {

namespace {

constexpr float button_side = 16;

}  // namespace

// The rows' content (texts, Delete, Reload and Copy) comes with the history rows' own work.
void list(toolkit::Ui&, const ListInput&, std::vector<UiMessage>&) {}

void panel(toolkit::Ui& ui, const ListInput& input, std::vector<UiMessage>& messages) { list(ui, input, messages); }

toolkit::Response plain_button(toolkit::Ui& ui, std::string_view text, bool enabled) {
    // A child of its own, so that disabling the button leaves the caller's area enabled.
    toolkit::Ui area = ui.child(ui.available_rect(), ui.direction());
    if (!enabled) area.disable();
    toolkit::Response response = widgets::button(area, text, text, widgets::ButtonStyle::Secondary, 0, button_side);
    ui.advance_past(response.rect);
    return response;
}

toolkit::Response footer(toolkit::Ui& ui, toolkit::Rect rect, std::string_view label, bool has_entries) {
    toolkit::Ui area =
        ui.child_with_id(rect, toolkit::Direction::LeftToRight, toolkit::Id::make("history-footer").with("clear-all"));
    return plain_button(area, label, has_entries);
}

}  // namespace vellumary::history_view
