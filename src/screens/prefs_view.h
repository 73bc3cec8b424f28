// The preferences' tab bodies: the column the tabs draw into, the raised card that groups their
// controls, the text styles and controls they share, and the Providers tab around its cards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/scroll_style.h"
#include "src/display/toolkit/shapes.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/dropdown.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

inline constexpr float COLUMN_SPACING = 16;   // between the cards of a tab
inline constexpr float COLUMN_HEIGHT = 100000;  // the column's height, unbounded in practice
inline constexpr float COLUMN_END = 12;         // below the last card
inline constexpr float CARD_INSET = 19;         // the card's content from each of its edges
inline constexpr float CARD_SPACING = 8;        // between the rows inside a card
inline constexpr float CARD_ELEVATION = 1;
inline constexpr float DROPDOWN_MAX_WIDTH = 280;
inline constexpr float SECONDARY_BUTTON_PADDING = 16;
inline constexpr float FIELD_LABEL_SIZE = 13.5f;
inline constexpr float HELP_SIZE = 12.5f;
inline constexpr float NOTE_SIZE = 12.5f;
inline constexpr float WARNING_SIZE = 12.5f;

// The bar of the scroll areas inside the tabs: floating, 10 wide, its handle at least 12, 4 from
// the content and none from the edge.
[[nodiscard]] toolkit::ScrollBarStyle tab_scroll_bar();

// The body of the preferences' scroll area at this content width: the tabs' scroll bar, then the
// tab `prefs_tab`, whose controls queue their messages into `messages`.
void panel(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages);

// The current tab in a column `width` wide at the area's cursor, 16 between its cards; the area's
// cursor then lies 12 below the last card.
void show(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages);

// A card being drawn: opened at the column's cursor, its content area 19 in and max(A − 38, 0)
// wide with 8 between rows; closing paints the raised card behind the content (in a slot
// reserved on opening), moves the column past the card and lets the card sense hovering only.
class CardFrame {
public:
    explicit CardFrame(toolkit::Ui& column);
    CardFrame(const CardFrame&) = delete;
    CardFrame& operator=(const CardFrame&) = delete;
    [[nodiscard]] toolkit::Ui& content() { return content_; }
    // The card's rectangle: the column's width, the content's height plus 38.
    toolkit::Rect close();

private:
    toolkit::Ui* column_;
    toolkit::Vec2 origin_;
    float width_;
    toolkit::BackgroundSlot slot_;
    toolkit::Ui content_;
};

// Draws `content` in a card at the column's cursor and moves the cursor past it; gives the card.
template <class Content>
toolkit::Rect card(toolkit::Ui& column, Content&& content) {
    CardFrame frame(column);
    content(frame.content());
    return frame.close();
}

// The shared text styles, each wrapping at the available width in the regular family unless said.
// A field label: 13.5, the secondary text colour.
toolkit::Response field_label(toolkit::Ui& ui, std::string_view text);
// A help text under a control: 12.5, the secondary text colour.
toolkit::Response help_text(toolkit::Ui& ui, std::string_view text);
// A note (a confirmation, a remark): 12.5, the muted text colour.
toolkit::Response note(toolkit::Ui& ui, std::string_view text);
// A warning: 12.5 in the strong family, the text colour.
toolkit::Response warning(toolkit::Ui& ui, std::string_view text);
// A shown value (a folder, a summary) at the size its tab gives, the text colour.
toolkit::Response value_text(toolkit::Ui& ui, std::string_view text, float size);

// The secondary button: no minimum width, 16 on each side of its text, 34 tall.
toolkit::Response secondary_button(toolkit::Ui& ui, std::string_view label, std::string_view accessible_label);

// A drop-down's width: the available width, at most 280.
[[nodiscard]] float dropdown_width(float available);
// The drop-down at that width, `name` its accessible name; gives the row picked in this frame.
std::optional<std::size_t> dropdown(toolkit::Ui& ui, std::string_view name, std::uint64_t selected,
                                    widgets::DropdownChoices items);

// The Providers tab: the keys asked for on its first frame in a run, the default provider's
// card, then one card per catalogue provider.
void providers_tab(toolkit::Ui& column, App& app, std::vector<UiMessage>& messages);

}  // namespace vellumary::prefs_view
