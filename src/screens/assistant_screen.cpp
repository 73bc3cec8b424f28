/*
 * Draws the assistant for one frame and returns the messages its controls raise. show reads the
 * step, the provider and the saving flag from the App, places the header, the scrolling page and
 * the two button groups in one screen rectangle, and gathers their messages in one list. The
 * decisions are kept apart from the drawing: step_indicator and right_group work from their
 * arguments and the catalog without a Ui, and right_buttons only places what right_group chose.
 */
#include "src/screens/assistant_screen.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/access.h"
#include "src/display/toolkit/areas.h"
#include "src/screens/ui.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::assistant_screen {

namespace {

using onboarding_view::AssistantButton;
using toolkit::Rect;
using Verdict = KeyTestOutcome::Verdict;

constexpr float margin = 20;
constexpr float header_centre = 35;
constexpr float page_top = 62;
constexpr float page_gap = 12;
constexpr float bar_height = 34;
// Two button rows of 34 with the spacing of 8 between them.
constexpr float narrow_bar_height = 76;
constexpr float bar_spacing = 8;
constexpr float title_gap = 12;
constexpr float indicator_size = 13;
constexpr float title_size = 22;
constexpr std::array<std::uint8_t, 4> shown_steps = {1, 2, 2, 3};

// Empty both for a missing row and for a test that is not in its Tested state, so callers need not
// tell the two apart.
std::optional<Verdict> finished_verdict(const ProviderRow* row) {
    if (row == nullptr) return std::nullopt;
    const auto* tested = std::get_if<KeyTestState::Tested>(&row->test);
    if (tested == nullptr) return std::nullopt;
    return tested->outcome.kind;
}

std::shared_ptr<const toolkit::Galley> header_text(toolkit::Fonts& fonts, std::string text, widgets::FontId font,
                                                   toolkit::Rgba colour, float wrap) {
    return toolkit::layout_simple(fonts, text, font, colour, wrap);
}

// Painted without taking room from the layout, and recorded for the accessibility data.
void paint_label(toolkit::Ui& root, toolkit::Vec2 at, const std::shared_ptr<const toolkit::Galley>& galley,
                 toolkit::Rgba colour, std::string_view salt, std::string_view text) {
    // An empty text leaves neither paint nor an accessibility entry.
    if (galley->rows().empty()) return;
    root.painter().galley(at, galley, colour);
    const toolkit::Response place = root.interact(Rect::from_min_size(at, galley->size()), root.id().with(salt),
                                                  toolkit::Sense::hover());
    root.ctx().access().report(place, toolkit::AccessRole::Label, text);
}

// Title and indicator are laid out in their logical order, whatever the interface language.
void header(toolkit::Ui& root, Rect r, const AssistantState& assistant) {
    toolkit::Fonts& fonts = root.ctx().fonts();
    const widgets::Palette& palette = widgets::current_palette(root.ctx());
    const std::string step_text = indicator_text(assistant);
    const std::string_view title_text = i18n::tr("OnboardingTitle");
    // Laid out first and unwrapped, because its width decides what is left for the title: in a
    // screen 640 wide, an indicator 60 wide leaves 640 - 40 - 60 - 12 = 528.
    auto indicator = header_text(fonts, step_text, widgets::regular(indicator_size), palette.text_muted,
                                 std::numeric_limits<float>::infinity());
    const float title_wrap = std::max(1.0f, r.width() - 2 * margin - indicator->size().x - title_gap);
    auto title = header_text(fonts, std::string(title_text),
                             {std::string(widgets::FONT_DISPLAY), title_size}, palette.text, title_wrap);
    const float centre = r.min.y + header_centre;
    paint_label(root, {r.min.x + margin, centre - title->size().y / 2}, title, palette.text, "assistant-title", title_text);
    paint_label(root, {r.max.x - margin - indicator->size().x, centre - indicator->size().y / 2}, indicator,
                palette.text_muted, "assistant-step", step_text);
}

// The page spans the screen's full width, so its scroll bar runs along the window's edge.
void page_area(toolkit::Ui& root, Rect area, float content_width, App& app, std::vector<UiMessage>& messages) {
    // In a low window the header and the bar use up the height; the page is then left out while
    // they are still drawn.
    if (area.height() <= 0 || area.width() <= 0) return;
    const widgets::Palette& palette = widgets::current_palette(root.ctx());
    toolkit::Ui holder = root.child(area, toolkit::Direction::TopDown);
    toolkit::ScrollAreaOptions options;
    options.salt = toolkit::Id::make("assistant-page");
    options.max_height = area.height();
    options.min_scrolled_height = std::min(64.0f, area.height());
    options.bar = ui::floating_bar(palette);
    (void)toolkit::scroll_area(holder, options, [&](toolkit::Ui& content, Rect) {
        onboarding_view::page(content, content_width, app, messages, palette);
    });
}

// Laid out from the right edge leftwards, 8 px apart.
void right_buttons(toolkit::Ui& root, Rect band, const std::vector<BarButton>& buttons, std::vector<UiMessage>& messages) {
    // Buttons 100 and 80 wide in a band ending at 620 take 520 to 620 and 432 to 512.
    float right = band.max.x;
    for (const BarButton& each : buttons) {
        const float width = onboarding_view::button_width(root.ctx().fonts(), each.which);
        const Rect rect{{right - width, band.min.y}, {right, band.max.y}};
        // The id comes from the button's kind and not its place, so Back keeps its id when
        // KeepAnyway appears before it.
        toolkit::Ui slot = root.child_with_id(rect, toolkit::Direction::LeftToRight,
                                              root.id().with("assistant-bar").with(static_cast<uint64_t>(each.which)));
        (void)onboarding_view::button(slot, each.which, each.enabled, messages);
        right = rect.min.x - bar_spacing;
    }
}

}  // namespace

StepIndicator step_indicator(const AssistantState& assistant) {
    StepIndicator indicator;
    indicator.shown = shown_steps[std::min<std::size_t>(assistant.step, shown_steps.size() - 1)];
    // With no provider yet, or an index outside the catalog, the total stays at its default of 3.
    if (assistant.provider && *assistant.provider < catalog::PROVIDERS.size()) {
        const bool keyless = !catalog::requires_key(catalog::PROVIDERS[*assistant.provider].auth_style);
        indicator.total = keyless ? 2 : 3;
    }
    return indicator;
}

std::string indicator_text(const AssistantState& assistant) {
    const StepIndicator step = step_indicator(assistant);
    const std::string shown = std::to_string(step.shown);
    const std::string total = std::to_string(step.total);
    return i18n::tr_args("OnboardingStepFormat", {std::string_view(shown), std::string_view(total)});
}

std::vector<BarButton> right_group(const AssistantState& assistant, const ProviderRow* row) {
    std::vector<BarButton> buttons;
    // While the key is being saved the buttons stay in place but disabled, except KeepAnyway,
    // which is left out.
    const bool free = !assistant.saving;
    switch (assistant.step) {
        case 0: buttons.push_back({AssistantButton::Next, free && assistant.provider.has_value()}); break;
        case 1:
            // A key of blanks alone does not enable Next.
            buttons.push_back({AssistantButton::Next, free && !unicode::trim(assistant.key.view()).empty()});
            break;
        case 2: buttons.push_back({AssistantButton::Continue, free}); break;
        case 3: {
            if (!assistant.provider || row == nullptr) break;
            const std::optional<Verdict> verdict = finished_verdict(row);
            // An unfinished test leaves the verdict empty, which never equals Works, so Finish
            // shows disabled until the test succeeds.
            buttons.push_back({AssistantButton::Finish, free && verdict == Verdict::Works});
            // Offered for a finished test that neither succeeded nor rejected the key; after a
            // rejection Finish stays disabled and Back is the one enabled button of the group.
            if (free && verdict && *verdict != Verdict::Works && *verdict != Verdict::KeyRejected) {
                buttons.push_back({AssistantButton::KeepAnyway, true});
            }
            break;
        }
        default: break;
    }
    // Added last, which puts it leftmost in the group; step 0 has nothing to go back to.
    if (assistant.step >= 1 && assistant.step <= 3) buttons.push_back({AssistantButton::Back, free});
    return buttons;
}

std::vector<UiMessage> show(toolkit::Ui& root, App& app) {
    std::vector<UiMessage> messages;
    const AssistantState& assistant = app.view_state.assistant;
    const Rect r = root.max_rect();
    std::optional<UiMessage> skip;
    if (!assistant.saving) skip = UiMessage{UiMessage::OnboardingSkip{}};
    ui::secondary_frame(root, {"OnboardingTitle", false, skip, {}}, messages);
    header(root, r, assistant);
    const float content_width = r.width() - 2 * margin;
    // At a window width of 640 the content is 600, below 620, and the bar takes two rows; from 660
    // on it takes one.
    const float bar = content_width < narrow_below ? narrow_bar_height : bar_height;
    // In a window 600 high the page runs from 62 to 534 above the one-row bar and to 492 above the
    // two-row one.
    page_area(root, {{r.min.x, r.min.y + page_top}, {r.max.x, r.max.y - margin - bar - page_gap}}, content_width, app,
              messages);

    const Rect left_band{{r.min.x + margin, r.max.y - margin - bar_height}, {r.max.x - margin, r.max.y - margin}};
    toolkit::Ui left = root.child_with_id(left_band, toolkit::Direction::LeftToRight, root.id().with("assistant-later"));
    (void)onboarding_view::button(left, AssistantButton::Later, !assistant.saving, messages);

    const ProvidersView& providers = app.view_state.settings.providers;
    const ProviderRow* row = nullptr;
    // The row stays null when the index lies outside the rows, and right_group accepts that.
    if (assistant.provider && *assistant.provider < providers.rows.size()) row = &providers.rows[*assistant.provider];
    // Starts at the top of the bar: with one row this is the same band as left_band, with two it
    // lies 76 - 34 = 42 higher, so the two groups do not share a row.
    const Rect right_band{{r.min.x + margin, r.max.y - margin - bar}, {r.max.x - margin, r.max.y - margin - bar + bar_height}};
    right_buttons(root, right_band, right_group(assistant, row), messages);
    return messages;
}

}  // namespace vellumary::assistant_screen
