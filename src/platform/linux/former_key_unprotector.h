// The stand-in for the former version's data protection on Linux: its blobs were sealed by
// another system for one user there, and nothing here can open them.
#pragma once

#include "core/legacy/legacy_secrets.h"

namespace vellumary::platform {

class FormerKeyUnprotector final : public legacy_secrets::Unprotector {
public:
    // Always none: a former key file with key members ends as given up.
    [[nodiscard]] std::optional<SecretBytes> unprotect(std::span<const char> blob) const override;
};

}  // namespace vellumary::platform
