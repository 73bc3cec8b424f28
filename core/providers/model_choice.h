// Which model a provider's requests use: the configured one, else the catalogue's default (for
// the local server chosen by the installed memory).
#pragma once

#include "core/providers/catalog.h"
#include "core/settings/settings.h"

#include <map>
#include <string>
#include <string_view>

namespace vellumary::model_choice {

// The configured model trimmed of white space when it is not blank; otherwise the catalogue's
// default model for the id; empty when there is neither (or the id is unknown).
[[nodiscard]] std::string model_for_provider(const std::map<std::string, ProviderConfig>& providers,
                                             std::string_view provider_id,
                                             const catalog::MemoryProbe& memory = catalog::installed_memory);

}  // namespace vellumary::model_choice
