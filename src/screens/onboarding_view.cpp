#include "src/screens/onboarding_view.h"

#include "core/i18n/i18n.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::onboarding_view {

namespace {

constexpr float button_side = 16;

struct ButtonKind {
    std::string_view text_key;
    widgets::ButtonStyle style;
    UiMessage message;
};

ButtonKind kind_of(AssistantButton which) {
    using M = UiMessage;
    using S = widgets::ButtonStyle;
    switch (which) {
        case AssistantButton::Later: return {"OnboardingLater", S::Secondary, M{M::OnboardingSkip{}}};
        case AssistantButton::Finish: return {"OnboardingFinish", S::Primary, M{M::OnboardingFinish{}}};
        case AssistantButton::KeepAnyway: return {"OnboardingKeepAnyway", S::Secondary, M{M::OnboardingKeepAnyway{}}};
        case AssistantButton::Continue: return {"OnboardingContinue", S::Primary, M{M::OnboardingContinue{}}};
        case AssistantButton::Next: return {"OnboardingNext", S::Primary, M{M::OnboardingNext{}}};
        case AssistantButton::Back: break;
    }
    return {"OnboardingBack", S::Secondary, M{M::OnboardingBack{}}};
}

}  // namespace

// The steps' content (provider choice, key entry and test, the keyless page, the hot-key hint)
// comes with the assistant pages' own work.
void page(toolkit::Ui&, float, App&, std::vector<UiMessage>&, const widgets::Palette&) {}

float button_width(toolkit::Fonts& fonts, AssistantButton which) {
    return widgets::label_width(fonts, i18n::tr(kind_of(which).text_key), button_side);
}

toolkit::Response button(toolkit::Ui& ui, AssistantButton which, bool enabled, std::vector<UiMessage>& messages) {
    const ButtonKind kind = kind_of(which);
    toolkit::Ui area = ui.child(ui.available_rect(), ui.direction());
    if (!enabled) area.disable();
    const std::string_view text = i18n::tr(kind.text_key);
    toolkit::Response response = widgets::button(area, text, text, kind.style, 0, button_side);
    ui.advance_past(response.rect);
    if (response.clicked && enabled) messages.push_back(kind.message);
    return response;
}

}  // namespace vellumary::onboarding_view
