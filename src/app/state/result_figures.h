// Small measures of the result the panes and the frame logic share: the width of a label in
// display order, and the figures of a finished translation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "src/app/state/view_state.h"
#include "src/display/toolkit/context.h"

namespace vellumary::app {

// The width in points of `label` in display order, on one line in "strong" at 14 px.
[[nodiscard]] float bidi_label(toolkit::Context& context, std::string_view label);

// What a finished job's figures are made from beside its instants.
struct JobFigures {
    float seconds = 0;       // the time the words took to arrive
    uint64_t word_count = 0;
    uint8_t usage_reported = 0;
    uint64_t output_tokens = 0;
    std::optional<uint64_t> cost_micros;
    bool usage_estimated = false;
    bool price_local = false;
    uint8_t price_source = 2;
};

// Elapsed milliseconds from `started` to `first_word` (0 when the second lies before the first,
// saturating), the words per second (0 when `seconds` is not positive), the count capped at 32 bits.
[[nodiscard]] JobStats job_stats(std::chrono::steady_clock::time_point started,
                                 std::chrono::steady_clock::time_point first_word, const JobFigures& figures);

}  // namespace vellumary::app
