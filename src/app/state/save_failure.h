// Whether a status text is the notice of a failed save, in the current interface language.
#pragma once

#include <string_view>

namespace vellumary::app {

// True when `text` reads as "ErrSaveFailed" with some reason in place of its marker.
[[nodiscard]] bool is_save_failure_text(std::string_view text);

}  // namespace vellumary::app
