/*
 * Builds ids by running bytes through FNV-1a and a final mix; a child id starts from its parent's
 * value.
 */
#include "src/display/toolkit/id.h"

namespace vellumary::toolkit {
namespace {

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * fnv_prime;
    return h;
}

// Spreads the bits so that ids of consecutive salts do not cluster.
std::uint64_t finish(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

Id Id::make(std::string_view source) { return Id{finish(fnv(fnv_offset, source))}; }

Id Id::with(std::string_view salt) const {
    // The tag, "s" here and "n" for numbers, keeps a text salt and an index apart even when their
    // bytes match.
    std::uint64_t h = fnv(fnv_offset ^ value_, "s");
    return Id{finish(fnv(h, salt))};
}

Id Id::with(std::uint64_t salt) const {
    char bytes[8];
    // Low byte first by shifts, so ids do not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(salt >> (8 * i));
    std::uint64_t h = fnv(fnv_offset ^ value_, "n");
    return Id{finish(fnv(h, std::string_view(bytes, 8)))};
}

std::uint32_t Id::short_form() const {
    // Equal halves, as in 0x0000000500000005, cancel to 0 and become 1.
    auto folded = static_cast<std::uint32_t>(value_ ^ (value_ >> 32));
    return folded == 0 ? 1 : folded;
}

}  // namespace vellumary::toolkit
