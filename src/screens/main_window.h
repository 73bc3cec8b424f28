// The main screen: its keys, the header strip, the notices above the cards, the two cards with
// the swap button between them, the model picker's popup and the footer. The measuring rules
// are pure functions, so the layout can be checked without drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/screens/main_window_panes.h"
#include "src/display/toolkit/context.h"
#include "src/display/toolkit/texture.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/buttons.h"

namespace vellumary {
class App;
}

namespace vellumary::main_window {

inline constexpr float MARGIN = 20;
inline constexpr float BLOCK_GAP = 12;
inline constexpr float CARD_GAP = 44;
inline constexpr float MIN_CARD_HEIGHT = 194;
inline constexpr float CARD_INSET = 19;  // between a card's edge and its pane
// From this window width (the window, not the content) the cards stand side by side.
inline constexpr float SIDE_BY_SIDE_WIDTH = 760;
inline constexpr float IMAGE_BLOCK = 76;
inline constexpr uint8_t NO_ACTION = 255;

// The cards and the body for the window's rectangle and the blocks above the cards (each block's
// height plus its gap already summed).
struct CardLayout {
    toolkit::Vec2 card_size;
    bool stacked = false;
    float total_height = 0;
    float footer_top = 0;
    float body_top = 0;
    float body_bottom = 0;
};
[[nodiscard]] CardLayout card_layout(toolkit::Rect screen, float blocks);

// The local-server notice's texts and buttons, before measuring.
struct BannerButton {
    std::string label;
    uint8_t action = NO_ACTION;
};
struct OllamaNotice {
    std::string title;
    std::optional<std::string> detail;
    BannerButton first;
    BannerButton second;
};
// Only for the provider "Ollama" with its row present and a check result.
[[nodiscard]] std::optional<OllamaNotice> ollama_notice(const ProvidersView& providers, std::string_view model);

struct OllamaBannerLayout {
    float wrap_width = 0;
    float title_height = 0;
    float row_height = 0;
    float detail_height = 0;
    float height = 0;
    bool buttons_beside = false;
    std::optional<std::string> title;
    std::optional<std::string> detail;
    BannerButton first_button;
    BannerButton second_button;
};
[[nodiscard]] OllamaBannerLayout measure_ollama(toolkit::Fonts& fonts, float width, std::optional<OllamaNotice> notice);

struct PromptLayout {
    float height = 0;
    std::optional<std::string> text;
};
// 58 without text, else the question's wrapped height (at least 34) + 24, rounded up.
[[nodiscard]] float prompt_height(toolkit::Fonts& fonts, float width, std::string_view primary_label,
                                  std::string_view question);
void confirm_banner(toolkit::Ui& ui, toolkit::Rect rect, std::string_view question, std::string_view primary_label,
                    const UiMessage& primary, const UiMessage& cancel, std::vector<UiMessage>& messages);

struct UpdateButton {
    std::string label;
    widgets::ButtonStyle style = widgets::ButtonStyle::Secondary;
    UiMessage message;
};
// "Open download page" only with a link, then always "Later".
[[nodiscard]] std::vector<UpdateButton> update_banner_buttons(const std::optional<std::string>& link);

inline constexpr uint8_t NO_UPDATE_BANNER = 2;
struct UpdateBannerLayout {
    float wrap_width = 0;
    float text_height = 0;
    float row_height = 0;
    float notes_height = 0;
    float height = 0;
    uint8_t buttons_beside = NO_UPDATE_BANNER;
};
[[nodiscard]] UpdateBannerLayout measure_update(toolkit::Fonts& fonts, float width, float window_width,
                                                const std::optional<UpdateNotice>& notice);

struct ErrorNoticeLayout {
    float height = 0;
    std::optional<uint8_t> kind;
    std::string address;
    std::string message;
};
[[nodiscard]] ErrorNoticeLayout measure_error(toolkit::Fonts& fonts, float width, const std::optional<StatusNotice>& notice);

struct ImageAttachment {
    toolkit::TextureHandle texture = nullptr;
    float thumb_width = 0;
    float thumb_height = 0;
};

// What the main screen measured for the body this frame.
struct BodyLayout {
    float total_height = 0;
    OllamaBannerLayout ollama_banner;
    float content_width = 0;
    std::vector<UiMessage>* messages = nullptr;
    PromptLayout long_document_prompt;
    PromptLayout pdf_pages_prompt;
    PromptLayout image_send_prompt;
    std::optional<ImageAttachment> image_attachment;
    ErrorNoticeLayout error_notice;
    UpdateBannerLayout update_banner;
    App* app = nullptr;
    toolkit::Vec2 card_size;
    bool stacked = false;
    float gap = CARD_GAP;
    ButtonsRowLayout buttons_row;  // the source pane's, for the card width less its insets
};

// The blocks above the cards with their gaps, as the card layout counts them.
[[nodiscard]] float blocks_height(const BodyLayout& layout);

void body(toolkit::Ui& ui, BodyLayout& layout);
// The bar of the scroll areas inside the body: floating, 2 px at rest and 10 px near the pointer.
[[nodiscard]] toolkit::ScrollBarStyle body_scroll_bar();
toolkit::Response swap_button(toolkit::Ui& ui, bool enabled, bool stacked);
// The swap button's centre for the cards' origin and size.
[[nodiscard]] toolkit::Vec2 swap_centre(toolkit::Vec2 origin, toolkit::Vec2 card, float gap, bool stacked);
// Enabled when nothing runs and a translation is shown.
[[nodiscard]] bool swap_enabled(const App& app);

// The main window's cards lie flat: their shadow at elevation 0.
inline constexpr float CARD_ELEVATION = 0;

// The source card: shadow, fill, highlight, the outline while files hover, then the pane.
void source_card(toolkit::Ui& ui, toolkit::Rect card, const ButtonsRowLayout& buttons_row, App& app,
                 std::vector<UiMessage>& messages);

// The header's middle area, by its free width and the three widths of its parts.
enum class MakerBlock : uint8_t { Full, Badge, Logo, Nothing };
struct HeaderPlan {
    MakerBlock maker = MakerBlock::Nothing;
    bool tagline = false;
};
[[nodiscard]] HeaderPlan header_plan(float free_width, float by_width, float badge_width, float tag_width);
void header(toolkit::Ui& ui, toolkit::Rect strip, std::vector<UiMessage>& messages);

// Where the model picker's popup lies for the screen, its anchor and the height of its list.
[[nodiscard]] toolkit::Rect picker_rect(toolkit::Rect screen, std::optional<toolkit::Rect> anchor, float list_height);
// The popup's width on this screen.
[[nodiscard]] float picker_width(toolkit::Rect screen);
// The height of its list for content this tall (rows, failure lines, load links): at most 10 rows
// of 40 px, and no more than the screen leaves room for.
[[nodiscard]] float picker_list_height(toolkit::Rect screen, float content_height);

// One of the three global hot-keys is exactly Ctrl+M.
[[nodiscard]] bool hotkey_uses_m(const App& app);

[[nodiscard]] std::vector<UiMessage> show(toolkit::Ui& ui, App& app);

}  // namespace vellumary::main_window
