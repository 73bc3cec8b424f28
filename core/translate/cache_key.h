// The cache key of a request and the fingerprint of its source text: SHA-256 over
// length-prefixed fields, written as lower-case hexadecimal. Stable across runs and versions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vellumary {

namespace cache_key {

using Digest = std::array<uint8_t, 32>;

[[nodiscard]] Digest sha256(std::string_view bytes);

// The first `count` bytes (at most all of them), two digits per byte, high half first.
[[nodiscard]] std::string to_hex(std::span<const uint8_t> bytes, std::size_t count);

// The first 16 bytes of the digest of the text after line-end normalisation, as 32 digits.
[[nodiscard]] std::string source_fingerprint(std::string_view text);

}  // namespace cache_key

// A SHA-256 state fed field by field; each field goes in behind its length, so empty fields
// and field boundaries change the digest too.
class CacheKeyHasher {
public:
    CacheKeyHasher();

    // The field's byte length as a 32-bit little-endian number, then its bytes.
    void write(std::string_view field);

    // Ends the state; the hasher takes no further field.
    [[nodiscard]] cache_key::Digest finish();

private:
    struct Free {
        void operator()(void* context) const;
    };
    std::unique_ptr<void, Free> context_;
};

}  // namespace vellumary
