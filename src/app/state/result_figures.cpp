/*
 * Measures a label by laying it out, and turns a job's instants and counts into display figures,
 * guarding each conversion that could wrap or divide by zero.
 */
#include "src/app/state/result_figures.h"

#include <algorithm>
#include <limits>

#include "src/display/bidi.h"
#include "src/display/toolkit/text.h"

namespace vellumary::app {

float bidi_label(toolkit::Context& context, std::string_view label) {
    auto galley = toolkit::layout_simple(context.fonts(), label, toolkit::FontId{"strong", 14}, toolkit::Rgba::white());
    return galley->rect().max.x - galley->rect().min.x;
}

JobStats job_stats(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point first_word,
                   const JobFigures& figures) {
    JobStats stats;
    // A negative difference would wrap to a huge value in the unsigned cast, so the field keeps
    // its 0.
    if (first_word > started) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(first_word - started).count();
        stats.first_word_ms = static_cast<uint64_t>(elapsed);
    }
    // 120 words in 4 seconds give 30; a NaN in `seconds` also fails the test and gives 0.
    stats.words_per_second = figures.seconds > 0 ? static_cast<float>(figures.word_count) / figures.seconds : 0.0f;
    // Capped while still 64 bits wide: a bare cast would turn 4294967296 into 0.
    stats.word_count = static_cast<uint32_t>(std::min<uint64_t>(figures.word_count, std::numeric_limits<uint32_t>::max()));
    stats.usage_reported = figures.usage_reported;
    stats.output_tokens = figures.output_tokens;
    stats.cost_micros = figures.cost_micros;
    stats.usage_estimated = figures.usage_estimated;
    stats.price_local = figures.price_local;
    stats.price_source = figures.price_source;
    return stats;
}

}  // namespace vellumary::app
