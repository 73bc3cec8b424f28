// The preferences' warning text of a hotkey registration problem.
#pragma once

#include <string>

#include "src/app/hotkeys/hotkey_registration.h"

namespace vellumary::widgets {

// The interface text of the problem's kind, the chord's display text in "{0}" for a chord that
// was taken or cannot be typed; an unknown kind reads as unavailable.
[[nodiscard]] std::string hotkey_warning(const app::HotkeyProblem& problem);

}  // namespace vellumary::widgets
