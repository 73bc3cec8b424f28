// The provider ids that no keyring entry can be made for: the key store refuses them before any
// call reaches the keyring, and the former-key import passes them over.
#pragma once

#include <optional>
#include <string_view>

#include "core/secrets/secrets.h"

namespace vellumary::secrets {

inline constexpr std::string_view nul_in_name_reason = "a name holds a NUL character";

// The refusal of a provider id, trimmed as the key store trims it: empty, too long, or holding a
// NUL, at which the keyring's C interface would cut the id short.
[[nodiscard]] std::optional<KeyStoreError> refused_id(std::string_view provider);

}  // namespace vellumary::secrets
