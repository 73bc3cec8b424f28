// The interface texts embedded in the program, one entry per file of core/i18n.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vellumary::i18n {

// Each language has two texts: the keys carried over from the former version and the added ones.
enum class TextPart : uint8_t { Base, Added };
inline constexpr TextPart base_part = TextPart::Base;
inline constexpr TextPart added_part = TextPart::Added;

struct EmbeddedText {
    std::string_view code;
    TextPart part = TextPart::Base;
    std::span<const unsigned char> bytes;
};

// Every embedded text (generated at build time from the folder's files).
[[nodiscard]] std::span<const EmbeddedText> embedded_texts();

}  // namespace vellumary::i18n
