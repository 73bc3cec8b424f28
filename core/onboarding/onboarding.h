// Interface texts of the first-launch assistant's key test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/translate/errors.h"

namespace vellumary::onboarding {

// The interface-text key that tells the user about a failure of this kind, when there is one.
[[nodiscard]] std::optional<std::string_view> key_test_key(ProviderError::Kind kind);

// That key's text filled with the provider's display name, or nothing for the other kinds; the
// status, delay or body that the error carries plays no part.
[[nodiscard]] std::optional<std::string> key_test_text(const ProviderError& error, std::string_view name);

}  // namespace vellumary::onboarding
