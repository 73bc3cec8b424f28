/*
 * Lays the provider settings out in catalogue order, so that two copies can be compared row by
 * row; a provider without an entry still gets an empty row, which keeps the later rows at their
 * catalogue index.
 */
#include "src/app/settings/provider_view.h"

#include "core/providers/catalog.h"

namespace vellumary::app {

ProviderView copy_settings_part(const Settings& settings) {
    ProviderView view{settings.default_provider, settings.ollama_server_url, {}};
    view.rows.reserve(catalog::PROVIDERS.size());
    for (const auto& provider : catalog::PROVIDERS) {
        const auto entry = settings.providers.find(std::string(provider.id));
        if (entry == settings.providers.end()) {
            view.rows.emplace_back();
            continue;
        }
        const auto& config = entry->second;
        view.rows.push_back({config.model, config.base_url, config.key_host, config.has_api_key});
    }
    return view;
}

}  // namespace vellumary::app
