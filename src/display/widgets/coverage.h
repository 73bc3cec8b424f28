// Which texts the embedded fonts draw entirely, without a system font.
#pragma once
#include <ranges>
#include <string_view>

#include "src/display/toolkit/fonts.h"

namespace vellumary::widgets {

// True for an empty text, or when every character is in the map with "regular" or "strong"
// among the fonts that hold it.
[[nodiscard]] bool covered_by_embedded_fonts(std::string_view text, const toolkit::CharacterMap& map);

// The texts of the input that pass, lazily and in input order.
template <std::ranges::viewable_range Texts>
[[nodiscard]] auto covered_texts(Texts&& texts, const toolkit::CharacterMap& map) {
    return std::views::all(std::forward<Texts>(texts)) |
           std::views::filter([&map](const auto& text) { return covered_by_embedded_fonts(text, map); });
}

// The native names of language rows (anything with a `native_name` member) that pass.
template <std::ranges::viewable_range Rows>
[[nodiscard]] auto covered_native_names(Rows&& rows, const toolkit::CharacterMap& map) {
    return std::views::all(std::forward<Rows>(rows)) |
           std::views::transform([](const auto& row) { return std::string_view(row.native_name); }) |
           std::views::filter([&map](std::string_view name) { return covered_by_embedded_fonts(name, map); });
}

}  // namespace vellumary::widgets
