// The App's copy of the provider settings that the settings bridge compares every frame: the
// default provider, the Ollama server address and one row per catalogue provider.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings/settings.h"

namespace vellumary {

// The members of one `ProviderConfig` that the App shows and edits.
struct ProviderViewRow {
    std::optional<std::string> model;
    std::optional<std::string> base_url;
    std::optional<std::string> key_host;
    bool has_api_key = false;

    friend bool operator==(const ProviderViewRow&, const ProviderViewRow&) = default;
};

struct ProviderView {
    std::string default_provider;
    std::string ollama_server_url;
    std::vector<ProviderViewRow> rows;  // in catalogue order

    friend bool operator==(const ProviderView&, const ProviderView&) = default;
};

}  // namespace vellumary

namespace vellumary::app {

// Exactly one row per catalogue provider, from its `providers` entry or empty without one.
[[nodiscard]] ProviderView copy_settings_part(const Settings& settings);

}  // namespace vellumary::app
