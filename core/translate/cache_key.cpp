/*
 * Computes SHA-256 digests through OpenSSL functions looked up at run time. The first hash opens
 * the library, and the resolved pointers then serve later calls from a function-local static.
 * sha256 hashes one buffer in a single call, while CacheKeyHasher keeps a context across writes
 * and is finished once; the order of its fields is part of the key. A library that cannot be
 * opened or a failing digest step throws std::runtime_error.
 */
#include "core/translate/cache_key.h"

#include "core/base/shared_library.h"
#include "core/translate/sanitize.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace vellumary {

namespace {

constexpr std::size_t fingerprint_bytes = 16;

// The crypto library's digest functions, opened at the first hash: no start hashes.
struct Crypto {
    // decltype takes the signatures from OpenSSL's header without referring to the symbols at link
    // time.
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_MD_CTX_new) context_new = nullptr;
    decltype(&EVP_MD_CTX_free) context_free = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

// True only when every symbol was found, which is why the pointers are called elsewhere without
// null checks.
[[nodiscard]] bool resolve_all(const shared_library::Lookup& resolve, Crypto& crypto) {
    return resolve("EVP_Digest", crypto.digest) && resolve("EVP_sha256", crypto.sha256) &&
           resolve("EVP_MD_CTX_new", crypto.context_new) && resolve("EVP_MD_CTX_free", crypto.context_free) &&
           resolve("EVP_DigestInit_ex", crypto.init) && resolve("EVP_DigestUpdate", crypto.update) &&
           resolve("EVP_DigestFinal_ex", crypto.final);
}

// A failure here means the crypto library cannot hash at all: no caller can go on without keys.
void require(int ok, const char* step) {
    if (ok != 1) throw std::runtime_error(std::string("SHA-256 unavailable: ") + step);
}

[[nodiscard]] const Crypto& crypto() {
    // The name OpenSSL's ABI has had since version 3.0.
    static const auto library = shared_library::open<Crypto>("libcrypto.so.3", resolve_all);
    if (!library) throw std::runtime_error("SHA-256 unavailable: " + library.error());
    return *library;
}

// The header stores the context as void*, which spares its users the OpenSSL include.
[[nodiscard]] EVP_MD_CTX* as_context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

namespace cache_key {

Digest sha256(std::string_view bytes) {
    Digest digest{};
    unsigned int length = 0;
    const Crypto& library = crypto();
    require(library.digest(bytes.data(), bytes.size(), digest.data(), &length, library.sha256(), nullptr), "digest");
    return digest;
}

std::string to_hex(std::span<const uint8_t> bytes, std::size_t count) {
    constexpr std::string_view digits = "0123456789abcdef";
    const std::size_t taken = std::min(count, bytes.size());
    std::string out;
    out.reserve(taken * 2);
    for (std::size_t i = 0; i < taken; ++i) {
        // Byte 0xA7 gives 'a' from the high half, then '7' from the low half.
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string source_fingerprint(std::string_view text) {
    return to_hex(sha256(sanitize::normalize_newlines(text)), fingerprint_bytes);
}

}  // namespace cache_key

void CacheKeyHasher::Free::operator()(void* context) const { crypto().context_free(as_context(context)); }

CacheKeyHasher::CacheKeyHasher() : context_(crypto().context_new()) {
    // Tested before init uses the pointer. If init then throws, the already built `context_`
    // member still frees the context.
    require(context_ != nullptr, "context");
    require(crypto().init(as_context(context_.get()), crypto().sha256(), nullptr), "init");
}

void CacheKeyHasher::write(std::string_view field) {
    const auto length = static_cast<uint32_t>(field.size());
    // Written byte by byte, so the key does not depend on the machine's byte order: length 300
    // becomes 2C 01 00 00. The prefix keeps "ab", "c" apart from "a", "bc".
    const std::array<uint8_t, 4> prefix{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    require(crypto().update(as_context(context_.get()), prefix.data(), prefix.size()), "update");
    require(crypto().update(as_context(context_.get()), field.data(), field.size()), "update");
}

cache_key::Digest CacheKeyHasher::finish() {
    cache_key::Digest digest{};
    unsigned int length = 0;
    require(crypto().final(as_context(context_.get()), digest.data(), &length), "final");
    return digest;
}

}  // namespace vellumary
