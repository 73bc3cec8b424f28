// The key store's backend on Linux: the Secret Service of the session bus, through libsecret.
// An entry carries the attributes service "Vellumary" and user the provider id, and the label
// "{id}.Vellumary". It never unlocks anything, so it never shows a prompt.
#pragma once

#include "core/secrets/secrets.h"

namespace vellumary::platform {

class SecretServiceKeyring final : public KeyringBackend {
public:
    [[nodiscard]] KeyAnswer get(std::string_view id) override;
    [[nodiscard]] KeyResult set(std::string_view id, std::string_view key) override;
    [[nodiscard]] KeyResult remove(std::string_view id) override;
};

}  // namespace vellumary::platform
