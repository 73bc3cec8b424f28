// The tests' stand-in for the former version's data protection: a blob opens when it is the
// envelope "VLM-TEST-ENVELOPE:" followed by the plaintext (an empty plaintext included).
#pragma once

#include <string>
#include <string_view>

#include "core/legacy/legacy_secrets.h"

namespace vellumary::test {

inline constexpr std::string_view envelope_prefix = "VLM-TEST-ENVELOPE:";

class FakeEnvelope final : public legacy_secrets::Unprotector {
public:
    [[nodiscard]] std::optional<SecretBytes> unprotect(std::span<const char> blob) const override;
};

// The base64 text of the envelope around `plaintext`, as a former key member's value.
[[nodiscard]] std::string sealed(std::string_view plaintext);

// A former key file: one member "ApiKey:{id}" per pair, each value sealed; `extra` members are
// written as given (name, raw JSON value).
[[nodiscard]] std::string key_file(const std::vector<std::pair<std::string, std::string>>& keys,
                                   const std::vector<std::pair<std::string, std::string>>& extra = {});

}  // namespace vellumary::test
