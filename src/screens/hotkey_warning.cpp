/*
 * Picks the translated warning for a failed hotkey registration by its kind, passing the chord's
 * display text along for Taken and NoKey.
 */
#include "src/screens/hotkey_warning.h"

#include "core/i18n/i18n.h"

namespace vellumary::widgets {

std::string hotkey_warning(const app::HotkeyProblem& problem) {
    using Kind = app::HotkeyProblem::Kind;
    switch (problem.kind) {
        case Kind::Wayland: return std::string(i18n::tr("HotkeyWaylandWarning"));
        case Kind::Refused: return std::string(i18n::tr("HotkeyRefusedWarning"));
        case Kind::Taken: return i18n::tr_args("HotkeyTakenWarning", {problem.chord.display_text()});
        case Kind::NoKey: return i18n::tr_args("HotkeyNoKeyWarning", {problem.chord.display_text()});
        // Leaves the switch to share the last return with values that match no case.
        case Kind::Unavailable: break;
    }
    return std::string(i18n::tr("HotkeyUnavailableWarning"));
}

}  // namespace vellumary::widgets
