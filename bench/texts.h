// Texts the benchmarks build to a size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellumary::bench {

// `piece` repeated and cut to exactly `bytes` (the pieces are ASCII, so any cut is a whole character).
[[nodiscard]] inline std::string repeated_to(std::string_view piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    text.resize(bytes);
    return text;
}

}  // namespace vellumary::bench
