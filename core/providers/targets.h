// Where a provider request may go and how it is armed: the request URL from the provider's base
// URL, the allowed-host set of an exchange, and the key header only for the provider's own origin.
// These belong to the client's rules but need the catalogue, so they live beside it.
#pragma once

#include "core/net/client.h"
#include "core/providers/catalog.h"
#include "core/providers/provider_error.h"

#include <expected>
#include <optional>
#include <string_view>

namespace vellumary::client {

// `configured` is the address the entry's base kind reads (catalog::configured_address).
[[nodiscard]] std::expected<url::Url, NetError> provider_url(const ProviderInfo& entry, std::string_view configured,
                                                             std::string_view path);

// The hosts of every catalogue entry whose base URL resolves against `ollama_server_url`.
[[nodiscard]] HostSet catalog_hosts(std::string_view ollama_server_url);

// catalog_hosts plus, for the user-supplied entry, the host of its base_url setting.
[[nodiscard]] HostSet allowed_hosts_for(const ProviderInfo& entry, std::optional<std::string_view> base_url,
                                        std::string_view ollama_server_url);

// Refuses a request whose origin (scheme, host, port) is not the base URL's, key or no key;
// then adds the credential header of the entry's AuthStyle from the trimmed key.
[[nodiscard]] std::expected<HttpRequest, ProviderError> authorize(HttpRequest request, const ProviderInfo& entry,
                                                                  std::optional<std::string_view> base_url,
                                                                  std::string_view ollama_server_url,
                                                                  std::optional<std::string_view> api_key);

}  // namespace vellumary::client
