// The one text of a result made of parts.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vellumary::app {

// The non-blank texts in order, unchanged, with "\n\n" between them; parts without a text are
// skipped.
[[nodiscard]] std::string join_texts(std::span<const std::optional<std::string>> parts);

}  // namespace vellumary::app
