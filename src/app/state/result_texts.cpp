/*
 * Joins the parts that hold visible text.
 */
#include "src/app/state/result_texts.h"

#include "core/base/unicode.h"

namespace vellumary::app {

std::string join_texts(std::span<const std::optional<std::string>> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (!part || unicode::trim(*part).empty()) continue;
        // Tests the output, not the index, so skipped leading parts leave no separator.
        if (!joined.empty()) joined += "\n\n";
        joined += *part;
    }
    return joined;
}

}  // namespace vellumary::app
