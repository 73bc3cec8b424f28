#include "core/translate/cache_key.h"

#include "core/translate/sanitize.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace vellumary {

namespace {

constexpr std::size_t fingerprint_bytes = 16;

[[nodiscard]] EVP_MD_CTX* as_context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// A failure here means the crypto library cannot hash at all: no caller can go on without keys.
void require(int ok, const char* step) {
    if (ok != 1) throw std::runtime_error(std::string("SHA-256 unavailable: ") + step);
}

}  // namespace

namespace cache_key {

Digest sha256(std::string_view bytes) {
    Digest digest{};
    unsigned int length = 0;
    require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr), "digest");
    return digest;
}

std::string to_hex(std::span<const uint8_t> bytes, std::size_t count) {
    constexpr std::string_view digits = "0123456789abcdef";
    const std::size_t taken = std::min(count, bytes.size());
    std::string out;
    out.reserve(taken * 2);
    for (std::size_t i = 0; i < taken; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string source_fingerprint(std::string_view text) {
    return to_hex(sha256(sanitize::normalize_newlines(text)), fingerprint_bytes);
}

}  // namespace cache_key

void CacheKeyHasher::Free::operator()(void* context) const { EVP_MD_CTX_free(as_context(context)); }

CacheKeyHasher::CacheKeyHasher() : context_(EVP_MD_CTX_new()) {
    require(context_ != nullptr, "context");
    require(EVP_DigestInit_ex(as_context(context_.get()), EVP_sha256(), nullptr), "init");
}

void CacheKeyHasher::write(std::string_view field) {
    const auto length = static_cast<uint32_t>(field.size());
    const std::array<uint8_t, 4> prefix{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    require(EVP_DigestUpdate(as_context(context_.get()), prefix.data(), prefix.size()), "update");
    require(EVP_DigestUpdate(as_context(context_.get()), field.data(), field.size()), "update");
}

cache_key::Digest CacheKeyHasher::finish() {
    cache_key::Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(as_context(context_.get()), digest.data(), &length), "final");
    return digest;
}

}  // namespace vellumary
