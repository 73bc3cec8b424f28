// What the tests that run the App in a real window give it: a start without global hot keys whose
// settings live in the test's folder, and services that never reach the update server.
#pragma once

#include <filesystem>
#include <memory>

#include "core/settings/settings_store.h"
#include "src/app/app.h"

namespace vellumary::test {

// The default view with the three hot keys cleared (another test may hold them), the settings
// file in `folder` opened into `store`, and the light theme.
[[nodiscard]] StartupRecord window_test_start(const std::filesystem::path& folder,
                                              std::shared_ptr<SettingsStore>& store);

// The system's services except the update check, with the data folder at `folder`.
[[nodiscard]] AppServices window_test_services(const std::filesystem::path& folder);

}  // namespace vellumary::test
