// The first-launch assistant: its own header with the step indicator, the page of the step in a
// scroll area and the button bar, whose buttons show and enable by the step, the chosen
// provider's key test and whether the key is being saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/app/settings/provider_rows.h"
#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/screens/onboarding_view.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::assistant_screen {

inline constexpr float narrow_below = 620;

struct StepIndicator {
    std::uint8_t shown = 1;
    std::uint8_t total = 3;
    friend bool operator==(const StepIndicator&, const StepIndicator&) = default;
};

// Step 0 shows 1, steps 1 and 2 show 2, step 3 shows 3; of 2 for a provider that needs no key.
[[nodiscard]] StepIndicator step_indicator(const AssistantState& assistant);

struct BarButton {
    onboarding_view::AssistantButton which;
    bool enabled = false;
    friend bool operator==(const BarButton&, const BarButton&) = default;
};

// "Step {0} of {1}" in the interface language, in its logical order.
[[nodiscard]] std::string indicator_text(const AssistantState& assistant);

// The right group's buttons, the first at the right edge; `row` is the chosen provider's row.
[[nodiscard]] std::vector<BarButton> right_group(const AssistantState& assistant, const ProviderRow* row);

[[nodiscard]] std::vector<UiMessage> show(toolkit::Ui& root, App& app);

}  // namespace vellumary::assistant_screen
