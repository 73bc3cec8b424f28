// The former key file's base64: its blobs go straight into wiping buffers.
#include "core/legacy/legacy_secrets.h"

namespace vellumary::legacy_secrets {

namespace {

constexpr int no_sextet = -1;

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return no_sextet;
}

// The pads of the last group: one or two, never three.
std::optional<size_t> pads_of(std::string_view last_group) {
    if (last_group[3] != '=') return 0;
    if (last_group[2] != '=') return 1;
    if (last_group[1] != '=') return 2;
    return std::nullopt;
}

}  // namespace

std::optional<SecretBytes> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const auto pads = pads_of(text.substr(text.size() - 4));
    if (!pads) return std::nullopt;
    // A failure releases `bytes`, which wipes what was decoded so far.
    SecretBytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        const size_t characters = last ? 4 - *pads : 4;
        uint32_t bits = 0;
        for (size_t at = 0; at < 4; ++at) {
            int value = 0;
            if (at < characters) {
                value = sextet(text[group + at]);
                if (value == no_sextet) return std::nullopt;
            }
            bits = (bits << 6) | static_cast<uint32_t>(value);
        }
        const size_t produced = characters - 1;
        for (size_t index = 0; index < produced; ++index) {
            bytes.push_back(static_cast<char>((bits >> (16 - 8 * index)) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace vellumary::legacy_secrets
