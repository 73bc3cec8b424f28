/*
 * Makes and opens the tests' envelopes and writes key files that hold them. `sealed` puts the
 * prefix before the plaintext and encodes the whole as base64; `unprotect` expects the bytes
 * already decoded, so it only checks and strips the prefix.
 */
#include "support/fake_envelope.h"

#include "core/base/base64.h"
#include "core/json/json.h"

namespace vellumary::test {

std::optional<SecretBytes> FakeEnvelope::unprotect(std::span<const char> blob) const {
    const std::string_view text(blob.data(), blob.size());
    if (!text.starts_with(envelope_prefix)) return std::nullopt;
    const std::string_view plaintext = text.substr(envelope_prefix.size());
    return SecretBytes(plaintext.begin(), plaintext.end());
}

std::string sealed(std::string_view plaintext) { return base64::encode(std::string(envelope_prefix) + std::string(plaintext)); }

std::string key_file(const std::vector<std::pair<std::string, std::string>>& keys,
                     const std::vector<std::pair<std::string, std::string>>& extra) {
    std::string out = "{";
    for (const auto& [id, key] : keys) {
        // More than the opening brace means a member is already there. The second loop tests the
        // same, so an extra member gets its comma after a key and none when it comes first.
        if (out.size() > 1) out += ',';
        json::append_string(out, "ApiKey:" + id);
        out += ':';
        json::append_string(out, sealed(key));
    }
    for (const auto& [name, value] : extra) {
        if (out.size() > 1) out += ',';
        json::append_string(out, name);
        out += ':' + value;
    }
    return out + "}";
}

}  // namespace vellumary::test
