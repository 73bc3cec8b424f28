/*
 * Builds provider URLs, collects the hosts an exchange may reach and attaches the API key to a
 * request. authorize works in a fixed order: it resolves the entry's base URL, compares origins,
 * and only then looks at the key, so the credential header is not built for a foreign origin. The
 * host sets and authorize both resolve addresses through catalog::base_url, which keeps them in
 * step.
 */
#include "core/providers/targets.h"

#include "core/base/unicode.h"

#include <algorithm>

namespace vellumary::client {

namespace {

[[nodiscard]] bool same_origin(const url::Url& a, const url::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

// Accepts tab and printable ASCII only. This keeps out CR and LF, which could end the header line
// early, and also bytes from 0x80 up, whether char is signed or not.
[[nodiscard]] bool valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// Both bearer styles build the same header; they differ only in authorize, where OptionalBearer
// may go without a key.
[[nodiscard]] std::optional<Header> credential_header(AuthStyle style, std::string_view key) {
    switch (style) {
        case AuthStyle::None: return std::nullopt;
        case AuthStyle::Bearer:
        case AuthStyle::OptionalBearer: {
            SecretString value("Bearer ");
            value.append(key);
            return Header("authorization", value.view());
        }
        case AuthStyle::ApiKeyHeader: return Header("x-api-key", key);
        case AuthStyle::GoogApiKeyHeader: return Header("x-goog-api-key", key);
    }
    return std::nullopt;
}

// An entry whose base URL does not resolve adds no host, and the others are still collected.
void add_resolved_host(HostSet& hosts, const ProviderInfo& entry, std::string_view configured) {
    const auto base = catalog::base_url(entry, configured);
    if (base) (void)add_host(hosts, *base);
}

}  // namespace

std::expected<url::Url, NetError> provider_url(const ProviderInfo& entry, std::string_view configured,
                                               std::string_view path) {
    const auto base = catalog::base_url(entry, configured);
    if (!base) return std::unexpected(base.error());
    // Plain text concatenation: a base ending in "/v1" needs a path such as "/models", with its
    // own leading slash.
    auto parsed = url::parse(*base + std::string(path));
    if (!parsed) return std::unexpected(NetError::InvalidUrl{});
    return std::move(*parsed);
}

HostSet catalog_hosts(std::string_view ollama_server_url) {
    HostSet hosts;
    for (const ProviderInfo& entry : catalog::PROVIDERS) add_resolved_host(hosts, entry, ollama_server_url);
    return hosts;
}

HostSet allowed_hosts_for(const ProviderInfo& entry, std::optional<std::string_view> base_url,
                          std::string_view ollama_server_url) {
    HostSet hosts = catalog_hosts(ollama_server_url);
    if (entry.base.kind == BaseUrl::Kind::UserSupplied) {
        add_resolved_host(hosts, entry, base_url.value_or(std::string_view{}));
    }
    return hosts;
}

std::expected<HttpRequest, ProviderError> authorize(HttpRequest request, const ProviderInfo& entry,
                                                    std::optional<std::string_view> base_url,
                                                    std::string_view ollama_server_url,
                                                    std::optional<std::string_view> api_key) {
    const auto base = catalog::base_url(entry, catalog::configured_address(entry, base_url, ollama_server_url));
    if (!base) return std::unexpected(errors::from_net_error(base.error()));
    const auto base_parsed = url::parse(*base);
    if (!base_parsed) return std::unexpected(ProviderError::Net{NetError::InvalidUrl{}});
    if (!same_origin(request.url, *base_parsed)) {
        return std::unexpected(ProviderError::Net{NetError::HostNotAllowed{request.url.host().value_or("")}});
    }
    // An absent key and one of blanks only both end up empty here and are treated alike.
    const std::string_view key = api_key ? unicode::trim(*api_key) : std::string_view{};
    if (key.empty()) {
        if (entry.auth_style == AuthStyle::None || entry.auth_style == AuthStyle::OptionalBearer) return request;
        return std::unexpected(ProviderError::NoKey{});
    }
    auto header = credential_header(entry.auth_style, key);
    // With AuthStyle::None a configured key is left out and the request goes on without it.
    if (!header) return request;
    if (!valid_header_value(header->value.view())) {
        return std::unexpected(ProviderError::Unreadable{"an API key not valid in a header"});
    }
    // The header is appended, not replaced, so the request should not already carry one of the
    // same name.
    request.headers.push_back(std::move(*header));
    return request;
}

}  // namespace vellumary::client
