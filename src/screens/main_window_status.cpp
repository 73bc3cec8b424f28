/*
 * Works out the result pane's status text and draws it with the busy dots and the cached badge.
 * result_status takes a base text from compose and, unless that text is to stand alone, lets
 * decorate add the improved and saved marks. status_bar does not compute the text but takes it
 * from the caller, so the two calls should see the same state within a frame. The App is read and
 * not changed; a click on the badge leaves as a message.
 */
#include "src/screens/main_window_status.h"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "core/i18n/formats.h"
#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/bidi.h"
#include "src/display/toolkit/areas.h"
#include "src/display/toolkit/text.h"
#include "src/display/widgets/caption.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::main_window {
namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr std::string_view separator = " \u00b7 ";
constexpr std::string_view dagger = "\u2020";
// Turns a word count into a rough token count when no count was reported.
constexpr double tokens_per_word = 1.3;
constexpr float dot_rest = 1.4f;
// Equals the largest radius, dot_rest plus a pulse of 1, so the first dot at full size just
// touches the band's left edge. Three dots reach 2.4 + 2 * 4.6 + 2.4 = 14, which is
// DOTS_MIN_WIDTH.
constexpr float dot_first = 2.4f;
constexpr float dot_step = 4.6f;
constexpr float badge_padding = 8;
constexpr float badge_half_height = 9;
// The same as badge_half_height, which makes the badge's ends half circles.
constexpr std::uint8_t badge_radius = 9;

bool running(JobState s) { return s == JobState::Translating || s == JobState::ReadingImage; }

std::string digits(std::uint64_t n) { return fmt::format("{}", n); }

// A base text and whether marks may be added to it. An empty optional with `decorated` set still
// matters: decorate can then show a mark by itself.
struct Composed {
    std::optional<std::string> text;
    bool decorated = true;
};

// The first of the ten rules that applies.
Composed compose(const ViewState& v) {
    const ResultState& r = v.result;
    const JobState s = r.job_state;
    const JobProgress& p = r.job_progress;
    const std::string model = r.job_model.value_or("");
    // An import gives way to a running job, whose own text is chosen further down. This text and
    // the speaking one are returned undecorated, so no mark from an earlier result is attached to
    // them.
    if (v.import_name && !running(s)) return {i18n::tr_args("StatusImporting", {*v.import_name}), false};
    if (v.speaking) return {std::string(i18n::tr("StatusSpeaking")), false};
    // Figures come before the texts for the job's state, so those are reached when job_stats is
    // empty.
    if (r.job_stats) return {figures_line(*r.job_stats)};
    if (v.result_cached) return {std::string(i18n::tr("StatusCached"))};
    // A batch with a single part falls through to the plain translating text, so "part 1 of 1" is
    // not shown.
    if (s == JobState::Translating && p.document_batch && p.part_count >= 2) {
        return {i18n::tr_args("StatusTranslatingDocumentPart", {digits(p.part_index), digits(p.part_count)})};
    }
    if (s == JobState::Translating) return {std::string(i18n::tr("StatusTranslating"))};
    if (s == JobState::ReadingImage && p.scanned_pages) {
        return {i18n::tr_args("StatusReadingPages", {model, digits(p.page_index), digits(p.page_count)})};
    }
    if (s == JobState::ReadingImage) return {i18n::tr_args("StatusReadingImage", {model})};
    if (s == JobState::Cancelled) return {std::string(i18n::tr("StatusCancelled"))};
    return {std::nullopt};
}

// Adds the saved mark behind the text and the improved mark in front, so with both the order is
// improved, text, saved. A missing or empty text is replaced by the mark, which avoids a stray
// separator.
std::optional<std::string> decorate(const ViewState& v, std::optional<std::string> text) {
    const JobState s = v.result.job_state;
    const bool exists = result_exists(v);
    auto joined = [](std::string_view a, std::string_view b) {
        std::string out(a);
        out += separator;
        out += b;
        return out;
    };
    if (!running(s) && v.result.result_saved && exists) {
        const std::string_view saved = i18n::tr("StatusSaved");
        text = text && !text->empty() ? joined(*text, saved) : std::string(saved);
    }
    // Stricter than the saved mark, which just needs that no job runs: the improved mark needs one
    // of these three end states.
    const bool ended = s == JobState::Done || s == JobState::Cancelled || s == JobState::Failed;
    if (ended && v.result.result_was_improvement && exists) {
        const std::string_view improved = i18n::tr("ResultImproved");
        text = text && !text->empty() ? joined(improved, *text) : std::string(improved);
    }
    return text;
}

// A reported count is used as it is, with "~" when the usage is marked as estimated. Otherwise the
// words give a guess: 100 words become "~130". Without words there is no figure.
std::optional<std::string> token_figure(const JobStats& j) {
    if (j.usage_reported == 1) return (j.usage_estimated ? "~" : "") + digits(j.output_tokens);
    if (j.word_count == 0) return std::nullopt;
    return "~" + digits(static_cast<std::uint64_t>(std::round(static_cast<double>(j.word_count) * tokens_per_word)));
}

void busy_dots(toolkit::Ui& ui, const StatusBand& band, float ym) {
    auto& ctx = ui.ctx();
    const double phase = dot_phase(ctx.time());
    auto painter = ui.painter();
    const toolkit::Rgba colour = widgets::current_palette(ctx).focus;
    for (int i = 0; i < 3; ++i) {
        // The centres lie at 2.4, 7.0 and 11.6 from the band's left edge.
        const Vec2 centre{band.left + dot_first + dot_step * static_cast<float>(i), ym};
        painter.add(toolkit::CircleShape{centre, dot_radius(phase, i), colour, {}});
    }
    // Asks for the next frame itself, since otherwise the dots would stand still until something
    // else caused a repaint. At 0.1 s a cycle of 1.2 s gets about twelve steps.
    ctx.request_repaint_after(DOT_REPAINT_SECONDS);
}

// False without figures or without a cost; status_bar asks it whether the text gets the tooltip
// explaining the dagger.
bool listed_price(const ViewState& v) {
    const auto& j = v.result.job_stats;
    return j && j->cost_micros && j->price_source == 1;
}

void cached_badge(const App& app, std::vector<UiMessage>& messages, toolkit::Ui& ui, const StatusBand& band, float ym) {
    auto& ctx = ui.ctx();
    const widgets::Palette& palette = widgets::current_palette(ctx);
    const bool busy = running(app.view_state.result.job_state);
    auto galley = toolkit::layout_simple(ctx.fonts(), i18n::tr("CachedBadge"), widgets::strong(12), toolkit::placeholder_colour);
    const float w = galley->size().x;
    const float end = band.right - band.group_width;
    // Built leftwards from the edge of the right-hand group: a label 44 wide gives a badge of 44 +
    // 16 = 60.
    const Rect rect{{end - w - 2 * badge_padding, ym - badge_half_height}, {end, ym + badge_half_height}};
    // While a job runs the badge senses hovering alone, so its tooltip still appears but it can be
    // neither clicked nor focused.
    auto response = ui.interact(rect, ui.id().with("cached-badge"),
                                busy ? toolkit::Sense::hover() : toolkit::Sense::click_and_focus());
    auto painter = ui.painter();
    painter.add(toolkit::RectShape{rect, toolkit::Rounding::same(badge_radius), palette.control, {}, toolkit::StrokeKind::Middle, 0});
    if (!galley->empty()) {
        painter.galley({rect.min.x + badge_padding, ym - galley->size().y / 2}, galley, busy ? palette.text_muted : palette.text);
    }
    toolkit::on_hover_text(ui, response, i18n::tr("CacheRetranslateTooltip"));
    if (response.clicked && !busy) messages.emplace_back(UiMessage::RetranslateIgnoringCache{});
}

}  // namespace

bool result_exists(const ViewState& v) { return v.result_full_text.has_value() || !v.result_paragraphs.empty(); }

std::string figures_line(const JobStats& j) {
    // Rounded before formatting; in the default rounding mode halves go to the even neighbour, so
    // 12.5 shows as 12 and 13.5 as 14.
    const std::string speed = fmt::format("{:.0f}", std::nearbyint(static_cast<double>(j.words_per_second)));
    std::string line = i18n::tr_args("LatencyLine", {digits(j.first_word_ms), speed});
    if (auto tokens = token_figure(j)) {
        line += separator;
        line += i18n::tr_args("LatencyTokens", {*tokens});
    }
    if (j.cost_micros) {
        line += separator;
        // A local price shows the free text in place of an amount. Otherwise "~" marks estimated
        // usage and the dagger a price whose source is 1.
        if (j.price_local) {
            line += i18n::tr("UsageLocalFree");
        } else {
            if (j.usage_estimated) line += "~";
            line += i18n::format_usd_micros(*j.cost_micros);
            if (j.price_source == 1) line += dagger;
        }
    } else if (j.price_source == 2) {
        // Reached when there is no cost. Other price sources add nothing here, so the line then
        // ends after the tokens.
        line += separator;
        line += i18n::tr("UsageNotPriced");
    }
    return line;
}

std::optional<std::string> result_status(const App& app) { return result_status(app.view_state); }

std::optional<std::string> result_status(const ViewState& v) {
    Composed composed = compose(v);
    if (!composed.decorated) return composed.text;
    return decorate(v, std::move(composed.text));
}

double dot_phase(double seconds) {
    // The fraction of the current cycle: 3.0 s is 2.5 cycles and gives 0.5. A negative time leaves
    // a negative remainder, which the next line lifts: -0.3 s gives -0.25, then 0.75.
    double phase = std::fmod(seconds / DOT_CYCLE_SECONDS, 1.0);
    if (phase < 0) phase += 1.0;
    // Adding 1.0 to a tiny negative remainder can round to exactly 1.0, so values this close to
    // the end become 0 and the result stays below 1.
    return phase >= 0.99999997 ? 0.0 : phase;
}

// Shifts the phase by a third of a cycle per dot, so the pulse travels from left to right. During
// the first two thirds of its own cycle a dot swells along half a sine wave, then it rests. At
// phase 0.5 dots 0 and 1 both have radius 1.4 + 0.71 = 2.11, one shrinking and one growing, while
// dot 2 rests at 1.4.
float dot_radius(double phase, int i) {
    double q = std::fmod(phase - static_cast<double>(i) / 3.0, 1.0);
    if (q < 0) q += 1.0;
    if (q >= 1.0) q = 0;
    if (q < 2.0 / 3.0) return dot_rest + static_cast<float>(std::sin(q * 1.5 * std::numbers::pi));
    return dot_rest;
}

void status_bar(const App& app, const std::optional<std::string>& text, std::vector<UiMessage>& messages,
                toolkit::Ui& ui, const StatusBand& band) {
    const ViewState& v = app.view_state;
    const float ym = (band.top + band.bottom) / 2;
    const float sw = std::max(band.right - band.left - band.group_width, 0.0f);
    float x0 = band.left;
    float tw = sw;
    // With a band from 0 to 400 and a group of 120, 280 remains; the dots take 20 of it and the
    // text starts at 20 with 260. If less than 14 remains, the dots are left out.
    if (sw >= DOTS_MIN_WIDTH && (running(v.result.job_state) || v.import_name)) {
        busy_dots(ui, band, ym);
        x0 = band.left + DOTS_ROOM;
        tw = std::max(sw - DOTS_ROOM, 0.0f);
    }
    if (text) {
        auto& fonts = ui.ctx().fonts();
        const std::string shown = widgets::fit_caption(fonts, *text, tw);
        const Rect painted = widgets::caption(ui, band.top, band.bottom, x0, shown,
                                              widgets::current_palette(ui.ctx()).text_muted);
        if (listed_price(v)) {
            // The tooltip's area is the rectangle the caption returned, so it covers the drawn
            // text and not the whole bar.
            auto hover = ui.interact(painted, ui.id().with("latency-listed-price"), toolkit::Sense::hover());
            const std::string tip = std::string(dagger) + " " + std::string(i18n::tr("UsageListedPrice"));
            toolkit::on_hover_text(ui, hover, tip);
        }
    }
    if (v.result_cached) cached_badge(app, messages, ui, band, ym);
}

}  // namespace vellumary::main_window
