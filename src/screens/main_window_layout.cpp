// The main screen's measuring: cards by window size, the notices' heights, the header's middle
// area, the picker's popup and the Ctrl+M rule.
#include <algorithm>
#include <cmath>
#include <variant>

#include "core/hotkeys/hotkeys.h"
#include "core/i18n/i18n.h"
#include "core/net/client.h"
#include "core/providers/ollama_setup.h"
#include "src/app/state/app.h"
#include "src/display/bidi.h"
#include "src/screens/main_window.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::main_window {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

// The notice needs the provider list to reach past this index, so a shorter or still empty list of
// rows gives none.
constexpr std::size_t ollama_row = 4;
constexpr float footer_room = 54;
// Keeps the footer below the body's top in a very low window. It takes over when the screen is
// less than 130 high: at 100 the footer starts at 76, not at 46.
constexpr float footer_floor = 76;
constexpr float body_top_offset = 64;
constexpr float banner_button_padding = 16;

// A text without a line has no height.
float lines_height(std::span<const widgets::WrappedLine> lines) {
    float height = 0;
    for (const auto& line : lines) {
        // An empty galley is skipped whatever size it reports, so empty lines between others add
        // nothing either.
        if (!line.galley->empty()) height += line.galley->size().y;
    }
    return height;
}

float wrapped_height(toolkit::Fonts& fonts, std::string_view text, const widgets::FontId& font, float width) {
    return lines_height(widgets::wrapped_text(fonts, text, font, width));
}

// Stops at the first line that holds something. prompt_height needs this apart from the height, as
// a question without text gets a fixed height there.
bool has_lines(toolkit::Fonts& fonts, std::string_view text, const widgets::FontId& font, float width) {
    for (const auto& line : widgets::wrapped_text(fonts, text, font, width)) {
        if (!line.galley->empty()) return true;
    }
    return false;
}

float unwrapped_width(toolkit::Fonts& fonts, std::string_view text, const widgets::FontId& font) {
    return widgets::text_width(fonts, font, text);
}

// Names are matched by same_model and not by plain equality, so the notice follows that function's
// idea of two names for one model. An empty list means not installed.
bool model_installed(const OllamaCheck& report, std::string_view model) {
    return std::any_of(report.models.begin(), report.models.end(),
                       [model](const InstalledModel& installed) { return providers::ollama_setup::same_model(model, installed.name); });
}

// Empty both when no download is running and when a running one has no percent yet; the caller
// then leaves the detail line out.
std::optional<uint8_t> download_percent(const OllamaPullState::Value& pull) {
    const auto* running = std::get_if<OllamaPullState::Running>(&pull);
    return running ? running->percent : std::nullopt;
}

// The action is kept as a byte, which measure_ollama compares with NO_ACTION to see whether the
// button takes up room.
BannerButton banner_button(std::string_view key, OllamaBannerAction action) {
    return {std::string(i18n::tr(key)), static_cast<uint8_t>(action)};
}

}  // namespace

// Shares the height between the fixed header offset and the footer among the notices and the two
// cards. When little is left, the cards stop shrinking at MIN_CARD_HEIGHT and total_height becomes
// larger than the body, so a caller has to compare the two and not assume that all fits.
CardLayout card_layout(Rect screen, float blocks) {
    CardLayout layout;
    const float width = screen.width();
    const float content = width - 2 * MARGIN;
    layout.footer_top = std::max(screen.max.y - footer_room, screen.min.y + footer_floor);
    layout.body_top = screen.min.y + body_top_offset;
    layout.body_bottom = layout.footer_top - BLOCK_GAP;
    const float available = layout.body_bottom - layout.body_top - blocks;
    layout.stacked = width < SIDE_BY_SIDE_WIDTH;
    if (layout.stacked) {
        // Stacked cards each take the full content width and half of the height left after the
        // gap. Side by side it is the reverse: half of the width and the whole height.
        layout.card_size = {content, std::max((available - CARD_GAP) / 2, MIN_CARD_HEIGHT)};
        layout.total_height = blocks + 2 * layout.card_size.y + CARD_GAP;
    } else {
        layout.card_size = {(content - CARD_GAP) / 2, std::max(available, MIN_CARD_HEIGHT)};
        layout.total_height = blocks + layout.card_size.y;
    }
    return layout;
}

// Finds at most one notice, and only once a check has finished. The order of the cases matters: a
// known version leaves only the model in question, and a non-local address is sorted out before
// the installed flag is read, so a remote server does not lead to the install button.
std::optional<OllamaNotice> ollama_notice(const ProvidersView& providers, std::string_view model) {
    if (providers.provider_id != "Ollama" || providers.rows.size() <= ollama_row) return std::nullopt;
    const auto* checked = std::get_if<OllamaCheckState::Checked>(&providers.ollama_check.value);
    if (checked == nullptr) return std::nullopt;
    const OllamaCheck& report = checked->report;
    const std::string& address = providers.ollama_server_url;
    OllamaNotice notice;
    if (report.version) {
        if (model_installed(report, model)) return std::nullopt;
        notice.title = i18n::tr_args("OllamaBannerModelMissing", {model});
        // to_string widens the byte to a number, so 40 becomes the text 40 and not a character.
        if (const auto percent = download_percent(providers.ollama_pull)) {
            notice.detail = i18n::tr_args("OllamaBannerDownloading", {std::to_string(*percent)});
        }
        notice.first = banner_button("OllamaDownloadModelBtn", OllamaBannerAction::Download);
    } else if (!client::url_is_local(address)) {
        notice.title = i18n::tr_args("ErrOllamaUnreachable", {address});
        notice.first = banner_button("OllamaRetryBtn", OllamaBannerAction::Retry);
        notice.second = banner_button("TrayPreferences", OllamaBannerAction::Preferences);
    } else if (report.installed) {
        notice.title = i18n::tr_args("OllamaBannerNotRunning", {address});
        notice.first = banner_button("OllamaRetryBtn", OllamaBannerAction::Retry);
    } else {
        notice.title = std::string(i18n::tr("OllamaBannerNotInstalled"));
        notice.first = banner_button("OllamaInstallBtn", OllamaBannerAction::Install);
    }
    return notice;
}

// Measures first and moves the texts into the layout last, as the heights are taken from the
// notice's own strings. Without a notice the default layout comes back, whose missing title makes
// blocks_height skip the banner.
OllamaBannerLayout measure_ollama(toolkit::Fonts& fonts, float width, std::optional<OllamaNotice> notice) {
    OllamaBannerLayout layout;
    if (!notice) return layout;
    const float inner = std::max(width - 24, 1.0f);
    float buttons = 0;
    for (const BannerButton* button : {&notice->first, &notice->second}) {
        if (button->action != NO_ACTION) buttons += widgets::label_width(fonts, button->label, banner_button_padding) + 8;
    }
    // The buttons stay beside the title only while at least 160 remains for the text. With a width
    // of 524, inner is 500; buttons of 108 and 98 leave 294, so the title wraps at 294. With an
    // inner width of 300 only 94 would remain, so the buttons go below and the title gets all 300.
    layout.buttons_beside = inner - buttons >= 160;
    layout.wrap_width = layout.buttons_beside ? std::max(inner - buttons, 1.0f) : inner;
    layout.title_height = wrapped_height(fonts, notice->title, widgets::regular(13), layout.wrap_width);
    // The detail wraps at the full inner width even with buttons beside the title, because its
    // height is added below the whole row.
    layout.detail_height = notice->detail ? wrapped_height(fonts, *notice->detail, widgets::regular(12.5f), inner) + 2 : 0;
    layout.row_height = layout.buttons_beside ? std::max(layout.title_height, widgets::BUTTON_HEIGHT)
                                              : layout.title_height + 8 + widgets::BUTTON_HEIGHT;
    layout.height = std::ceil(24 + layout.row_height + layout.detail_height);
    layout.title = std::move(notice->title);
    layout.detail = std::move(notice->detail);
    layout.first_button = std::move(notice->first);
    layout.second_button = std::move(notice->second);
    return layout;
}

// Unlike the banners, a prompt keeps its two buttons beside the question at every width. For a
// width of 500 and labels of 90 and 70 the question wraps at 476 - 168 = 308. The lower limit of 1
// keeps the wrap width positive in a narrow window.
float prompt_height(toolkit::Fonts& fonts, float width, std::string_view primary_label, std::string_view question) {
    const float primary = widgets::label_width(fonts, primary_label, banner_button_padding);
    const float cancel = widgets::label_width(fonts, i18n::tr("CancelBtn"), banner_button_padding);
    const float wrap = std::max(std::max(width - 24, 1.0f) - (primary + 8 + cancel + 8), 1.0f);
    if (!has_lines(fonts, question, widgets::regular(13), wrap)) return 58;
    return std::ceil(std::max(wrapped_height(fonts, question, widgets::regular(13), wrap), widgets::BUTTON_HEIGHT) + 24);
}

// measure_update adds up the widths of this same list, so a button added here also changes when
// the banner breaks into two rows. Without a link only the button that dismisses the notice
// remains.
std::vector<UpdateButton> update_banner_buttons(const std::optional<std::string>& link) {
    std::vector<UpdateButton> buttons;
    if (link) {
        buttons.push_back({std::string(i18n::tr("UpdateAvailableDownload")), widgets::ButtonStyle::Primary,
                           UiMessage{UiMessage::OpenUpdate{}}});
    }
    buttons.push_back({std::string(i18n::tr("UpdateAvailableLater")), widgets::ButtonStyle::Secondary,
                       UiMessage{UiMessage::DismissUpdate{}}});
    return buttons;
}

UpdateBannerLayout measure_update(toolkit::Fonts& fonts, float width, float window_width,
                                  const std::optional<UpdateNotice>& notice) {
    UpdateBannerLayout layout;
    if (!notice) return layout;
    const std::string title(i18n::tr("UpdateAvailableTitle"));
    const std::string version = i18n::tr_args("UpdateAvailableVersion", {notice->version, notice->running_version});
    const float inner = std::max(width - 38, 1.0f);
    float buttons = 0;
    for (const UpdateButton& button : update_banner_buttons(notice->link)) {
        buttons += std::ceil(widgets::text_width(fonts, widgets::strong(14), button.label) + 32);
    }
    buttons += 8;
    const float widest = std::max(unwrapped_width(fonts, title, widgets::strong(15)),
                                  unwrapped_width(fonts, version, widgets::regular(13)));
    // The buttons go beside the text only if its wider line fits unwrapped. With lines of 200 and
    // 260 and buttons of 200 in all, inner must be at least 260 + 12 + 200 = 472, that is a width
    // of 510.
    const bool beside = inner >= widest + 12 + buttons;
    layout.buttons_beside = beside ? 1 : 0;
    layout.wrap_width = beside ? inner - 12 - buttons : inner;
    layout.text_height = wrapped_height(fonts, title, widgets::strong(15), layout.wrap_width) + 2 +
                         wrapped_height(fonts, version, widgets::regular(13), layout.wrap_width);
    if (notice->notes) {
        // The notes lie below the row, so they wrap at the full inner width in both arrangements.
        const auto lines = widgets::wrapped_text(fonts, *notice->notes, widgets::regular(13), inner);
        // Lines of a wrapped paragraph lie in one galley; the rows give the shown lines' bottom.
        const std::size_t shown = window_width >= SIDE_BY_SIDE_WIDTH ? 3 : 2;
        std::size_t counted = 0;
        float bottom = 0;
        float whole = 0;
        for (const auto& line : lines) {
            for (const auto& row : line.galley->rows()) {
                // Row positions count from their own galley's top, so the height of the galleys
                // before is added. Two galleys of two rows, each row 17 high, with three rows
                // shown give 17, 34 and then 34 + 17 = 51. The fourth row only adds to the whole
                // height.
                if (counted < shown) bottom = whole + row.rect.max.y;
                ++counted;
            }
            whole += line.galley->size().y;
        }
        layout.notes_height = std::min(std::ceil(bottom), std::ceil(whole));
    }
    layout.row_height = beside ? std::max(layout.text_height, widgets::BUTTON_HEIGHT)
                               : layout.text_height + 12 + widgets::BUTTON_HEIGHT;
    layout.height = std::ceil(38 + layout.row_height + (notice->notes ? 25 + layout.notes_height : 0));
    return layout;
}

// The kind stays unset without a notice, and blocks_height goes by that. The fixed 66 is what the
// notice needs besides its wrapped message.
ErrorNoticeLayout measure_error(toolkit::Fonts& fonts, float width, const std::optional<StatusNotice>& notice) {
    ErrorNoticeLayout layout;
    if (!notice) return layout;
    layout.kind = notice->kind;
    layout.address = notice->second_text;
    layout.message = notice->text;
    layout.height = std::ceil(wrapped_height(fonts, notice->text, widgets::regular(13), std::max(width - 24, 1.0f)) + 66);
    return layout;
}

// Each block is recognised by a field that its measuring fills in, not by its height. A new kind
// of block must be added here too, or the cards are given room that it already takes.
float blocks_height(const BodyLayout& layout) {
    float sum = 0;
    if (layout.ollama_banner.title) sum += layout.ollama_banner.height + BLOCK_GAP;
    for (const PromptLayout* prompt : {&layout.long_document_prompt, &layout.pdf_pages_prompt, &layout.image_send_prompt}) {
        if (prompt->text) sum += prompt->height + BLOCK_GAP;
    }
    if (layout.image_attachment) sum += IMAGE_BLOCK;
    if (layout.error_notice.kind) sum += layout.error_notice.height + BLOCK_GAP;
    if (layout.update_banner.buttons_beside != NO_UPDATE_BANNER) sum += layout.update_banner.height + BLOCK_GAP;
    return sum;
}

Vec2 swap_centre(Vec2 origin, Vec2 card, float gap, bool stacked) {
    if (stacked) return {origin.x + card.x / 2, origin.y + card.y + gap / 2};
    // Midway between the cards' header and footer rows, never above the header row.
    const float a = origin.y + 63;
    const float b = origin.y + card.y - 59;
    // For a card 400 high the rows lie at 63 and 341, so the centre is at 202. For one 100 high
    // the lower value would be 41; it is raised to 63 and the centre stays there.
    return {origin.x + card.x + gap / 2, (a + std::max(a, b)) / 2};
}

// Swapping waits for a finished job, since text that is still arriving would be cut off. Either
// form of the result, the full text or the paragraphs, is enough.
bool swap_enabled(const App& app) {
    const JobState state = app.view_state.result.job_state;
    if (state == JobState::Translating || state == JobState::ReadingImage) return false;
    return app.view_state.result_full_text || !app.view_state.result_paragraphs.empty();
}

// Tries the widest form first and keeps the first that fits. With a by-line of 120 and a badge of
// 50 the full form needs 176; at 100 free the badge alone is chosen. The tagline comes last, out
// of what remains, and does not appear without a maker block.
HeaderPlan header_plan(float free_width, float by_width, float badge_width, float tag_width) {
    constexpr float logo_alone = 46;
    HeaderPlan plan;
    float maker = 0;
    if (free_width >= by_width + 6 + badge_width) {
        plan.maker = MakerBlock::Full;
        maker = by_width + 6 + badge_width;
    } else if (free_width >= badge_width) {
        plan.maker = MakerBlock::Badge;
        maker = badge_width;
    } else if (free_width >= logo_alone) {
        plan.maker = MakerBlock::Logo;
        maker = logo_alone;
    }
    plan.tagline = plan.maker != MakerBlock::Nothing && free_width >= maker + tag_width + 16;
    return plan;
}

float picker_list_height(Rect screen, float content_height) {
    // Only whole rows of 40 are counted, from one up to ten. A screen 500 high leaves 364, so nine
    // rows or 360; one 700 high would hold fourteen and gets ten. A shorter list keeps its own
    // height.
    const float fitting = std::max(std::floor(std::max(screen.height() - 136, 40.0f) / 40), 1.0f);
    return std::min(content_height, std::min(10.0f, fitting) * 40);
}

float picker_width(Rect screen) { return std::clamp(screen.width() - 24, 200.0f, 340.0f); }

Rect picker_rect(Rect screen, std::optional<Rect> anchor, float list_height) {
    // Edges are rounded to steps of 1/32, a power of two, so the rounded value is exact as a
    // float.
    const auto snap = [](float v) { return std::round(v * 32) / 32; };
    const float width = picker_width(screen);
    const float height = std::max(list_height, 40.0f) + 92;
    // Without an anchor a strip 1 high near the top centre stands in for it, which puts the popup
    // 19 below the screen's top.
    const Rect at = anchor.value_or(Rect{{screen.center().x - width / 2, screen.min.y + 12},
                                         {screen.center().x + width / 2, screen.min.y + 13}});
    float top = at.max.y + 6;
    // Opens above the anchor if the lower edge would pass the margin. On a screen 600 high, a
    // popup of 452 under an anchor at 300 to 332 would end at 790; above, it would start at -158,
    // so it is held at 12 and covers the anchor.
    if (top + height > screen.max.y - 12) top = std::max(at.min.y - 6 - height, screen.min.y + 12);
    // The upper limit is kept from falling below the lower one, which std::clamp requires. On a
    // screen 210 wide the popup is still 200 wide, and the limit would otherwise be -2.
    const float left = std::clamp(at.min.x, screen.min.x + 12, std::max(screen.max.x - 12 - width, screen.min.x + 12));
    return {{snap(left), snap(top)}, {snap(left + width), snap(top + height)}};
}

bool hotkey_uses_m(const App& app) {
    const PreferencesView& general = app.view_state.settings.general;
    for (const std::string* text : {&general.hotkey, &general.improve_hotkey, &general.replace_hotkey}) {
        const auto chord = hotkeys::parse(*text);
        // The modifiers must be exactly Ctrl, so a chord with Shift added does not count. A text
        // that cannot be parsed is passed over.
        if (chord && chord->key == HotkeyKey::letter('M') && chord->modifiers == modifier::Ctrl) return true;
    }
    return false;
}

}  // namespace vellumary::main_window
