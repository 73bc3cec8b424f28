// The HTTP request of one chat exchange, ready to send: the endpoint from the entry's base kind,
// the dialect's request, and the key header for the provider's own origin only.
#pragma once

#include "core/providers/adapter.h"
#include "core/providers/catalog.h"
#include "core/settings/settings.h"

#include <expected>
#include <optional>
#include <string_view>

namespace vellumary::translate {

[[nodiscard]] std::expected<HttpRequest, ProviderError> send_to_provider(const ProviderInfo& entry,
                                                                         const ProviderConfig& config,
                                                                         std::string_view local_server,
                                                                         std::optional<std::string_view> api_key,
                                                                         const ChatRequest& chat,
                                                                         const ProviderAdapter& adapter);

}  // namespace vellumary::translate
