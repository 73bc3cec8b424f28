// The status kind a failed text start shows its error with: 1 sends the user to the preferences,
// 3 offers nothing, 0 offers Retry.
#pragma once

#include <cstdint>

#include "core/translate/errors.h"

namespace vellumary::app {

inline constexpr uint8_t retry_kind = 0;
inline constexpr uint8_t preferences_kind = 1;
inline constexpr uint8_t plain_kind = 3;

[[nodiscard]] uint8_t status_kind(const TranslateError& error);

}  // namespace vellumary::app
