// Reading only the parts of a document that a reader looks at: what it ignores is checked as JSON
// and dropped unbuilt, so that a large ignored value costs no memory.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "core/json/json.h"

namespace vellumary::json {

// One step from a container to a value in it: a member by its name, or an element by its index.
struct PathStep {
    bool in_object = false;
    std::string_view name;  // a member's
    size_t index = 0;       // an element's
};

// Whether the value at `step` inside the container that `path` (the steps from the root) leads to
// is built. A value not built is still read as JSON, nesting limit included, and then dropped: a
// member leaves no trace in its object, a container keeps its kind and positions but no contents.
using KeepValue = bool (*)(std::span<const PathStep> path, const PathStep& step);

// `parse_partial` building only what `keep` keeps.
[[nodiscard]] Partial parse_partial(std::string_view text, KeepValue keep);

// `read` over a document built only as far as `keep` keeps.
template <typename Reader>
[[nodiscard]] auto read(std::string_view text, KeepValue keep, Reader&& reader)
    -> decltype(reader(std::declval<const Value&>())) {
    return read_from(parse_partial(text, keep), std::forward<Reader>(reader));
}

}  // namespace vellumary::json
