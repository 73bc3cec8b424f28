// The rule by which a glossary pair reaches the settings, shared by the hand-off that stores the
// pairs and the Glossary tab that counts them.
#pragma once

#include <string_view>

namespace vellumary::settings_bridge {

// Both terms hold more than Unicode white space.
[[nodiscard]] bool usable_pair(std::string_view source_term, std::string_view target_term);

}  // namespace vellumary::settings_bridge
