/*
 * Turns a warm-up command into one request with its gate key and spacing, or into nothing. The
 * base address is resolved and parsed first, then is_plain chooses between a probe and a
 * keep-alive; a step that yields nothing ends the attempt without an error.
 */
#include "core/engine/warm_up.h"

#include "core/providers/catalog.h"
#include "core/net/client.h"

namespace vellumary::engine {

namespace {

// False only for a local server whose auth style needs no key. A local server that requires one is
// probed like a remote provider.
[[nodiscard]] bool is_plain(const ProviderInfo& entry) {
    if (entry.base.kind != BaseUrl::Kind::LocalServer) return true;
    return catalog::requires_key(entry.auth_style);
}

}  // namespace

std::optional<WarmUpTarget> warm_up_target(const WarmUpRequest& request) {
    const ProviderInfo& entry = request.entry;
    const std::optional<std::string_view> user_address =
        request.settings.base_url ? std::optional<std::string_view>(*request.settings.base_url) : std::nullopt;
    const auto base = catalog::base_url(entry, catalog::configured_address(entry, user_address, request.local_server));
    if (!base || base->empty()) return std::nullopt;
    const auto parsed = url::parse(*base);
    if (!parsed || !parsed->host()) return std::nullopt;

    if (is_plain(entry)) {
        auto probe = warmup::probe_request(*base);
        if (!probe) return std::nullopt;
        std::string key = warmup::probe_key(probe->url);
        return WarmUpTarget{std::move(*probe), std::move(key), warmup::probe_repeat};
    }
    // Being a local-server entry is not enough: its address can come from the settings and name
    // another machine, so the host itself is checked.
    if (!request.keep_alive || !client::is_local_host(client::normalize_host(*parsed->host()))) return std::nullopt;
    const auto model = warmup::keep_alive_model(request.model, entry);
    if (!model) return std::nullopt;
    auto keep_alive = warmup::keep_alive_request(*base, *model);
    if (!keep_alive) return std::nullopt;
    return WarmUpTarget{std::move(*keep_alive), warmup::keep_alive_key(*base, *model), warmup::keep_alive_repeat};
}

}  // namespace vellumary::engine
