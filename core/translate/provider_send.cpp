/*
 * Builds a chat exchange's HTTP request in dependent steps: resolve the endpoint address, let the
 * adapter shape the request for it, then pass that request on for authorization. An error in
 * either of the first two steps ends the chain early.
 */
#include "core/translate/provider_send.h"

#include "core/providers/targets.h"

namespace vellumary::translate {

std::expected<HttpRequest, ProviderError> send_to_provider(const ProviderInfo& entry, const ProviderConfig& config,
                                                           std::string_view local_server,
                                                           std::optional<std::string_view> api_key,
                                                           const ChatRequest& chat, const ProviderAdapter& adapter) {
    // A view into config's own string, with nullopt rather than an empty view marking an absent
    // setting.
    const std::optional<std::string_view> base_url =
        config.base_url ? std::optional<std::string_view>(*config.base_url) : std::nullopt;
    const auto address =
        client::provider_url(entry, catalog::configured_address(entry, base_url, local_server), entry.api_prefix);
    if (!address) return std::unexpected(errors::from_net_error(address.error()));
    auto built = adapter.build_request(entry, *address, config, chat);
    if (!built) return std::unexpected(std::move(built.error()));
    return client::authorize(std::move(*built), entry, base_url, local_server, api_key);
}

}  // namespace vellumary::translate
