// Text formatted into a buffer the caller keeps: a text short enough for the buffer's own room,
// or one written again each frame into the same buffer, allocates nothing.
#pragma once

#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vellumary {

// Replaces what `out` held; the view lasts until `out` is written again.
template <typename... Args>
std::string_view format_into(fmt::memory_buffer& out, fmt::format_string<Args...> format, Args&&... args) {
    out.clear();
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
    return {out.data(), out.size()};
}

}  // namespace vellumary
