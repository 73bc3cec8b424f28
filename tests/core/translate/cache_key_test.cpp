/*
 * Checks the hashing behind the cache keys: SHA-256 with its hex form, the hasher that joins
 * several fields into one key, and the fingerprint of a source text.
 */
#include "core/translate/cache_key.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(CacheKey, Sha256AndHex) {
    const auto digest = cache_key::sha256("abc");
    EXPECT_EQ(cache_key::to_hex(digest, digest.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(cache_key::to_hex(digest, 4), "ba7816bf");
    // The second argument counts bytes, not digits, and is limited to the 32 that the digest has.
    EXPECT_EQ(cache_key::to_hex(digest, 100).size(), 64u);
    EXPECT_EQ(cache_key::to_hex(cache_key::sha256(""), 2), "e3b0");
}

TEST(CacheKey, FieldsAreLengthPrefixed) {
    const auto key = [](std::initializer_list<std::string_view> fields) {
        CacheKeyHasher hasher;
        for (auto field : fields) hasher.write(field);
        const auto digest = hasher.finish();
        return cache_key::to_hex(digest, digest.size());
    };
    // "1" as one field is the bytes 01 00 00 00 31.
    EXPECT_EQ(key({"1"}), cache_key::to_hex(cache_key::sha256(std::string_view("\x01\0\0\0" "1", 5)), 32));
    // Without the length prefix both sides would hash the same "abc".
    EXPECT_NE(key({"ab", "c"}), key({"a", "bc"}));
    EXPECT_NE(key({"a", ""}), key({"a"}));
    EXPECT_EQ(key({"a", "b"}), key({"a", "b"}));
}

TEST(CacheKey, SourceFingerprintIgnoresLineEnds) {
    const std::string fingerprint = cache_key::source_fingerprint("a\nb");
    EXPECT_EQ(fingerprint.size(), 32u);
    EXPECT_EQ(cache_key::source_fingerprint("a\r\nb"), fingerprint);
    EXPECT_EQ(cache_key::source_fingerprint("a\rb"), fingerprint);
    // 16 bytes of the digest give the 32 digits, taken after line ends have become "\n".
    EXPECT_EQ(fingerprint, cache_key::to_hex(cache_key::sha256("a\nb"), 16));
    EXPECT_NE(cache_key::source_fingerprint("a b"), fingerprint);
}

}  // namespace
}  // namespace vellumary
