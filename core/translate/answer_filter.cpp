/*
 * Carries each streamed event from the parser through a filter to the sink. push_event measures
 * how much the parser added to `text`, cuts it to the remaining `room` and filters just that new
 * stretch. The vision filter withholds text while it could still be only the no-text marker, so
 * finish has to be called after the last event to release or reject what is held.
 */
#include "core/translate/answer_filter.h"

#include "core/base/log.h"
#include "core/base/unicode.h"

#include <utility>

namespace vellumary {

namespace {

constexpr std::string_view log_target = "vellumary_core::engine";

[[nodiscard]] bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// While the held answer may still be only the marker (with white space around it).
[[nodiscard]] bool may_be_marker(std::string_view held) {
    const std::string_view t = unicode::trim_start(held);
    // Blank text trims to nothing, which is a prefix of the marker, so it is held too. "[[NO"
    // stays held; "[[NOT" does not match and is released.
    if (t.size() <= no_text_marker.size()) return no_text_marker.starts_with(t);
    return t.starts_with(no_text_marker) && is_blank(t.substr(no_text_marker.size()));
}


// The longest start of `text` within `bytes` that does not split a character.
[[nodiscard]] std::size_t whole_characters(std::string_view text, std::size_t bytes) {
    // text[bytes] is the first byte to be dropped; while it is a UTF-8 continuation byte, the cut
    // would split a character and moves back. For a two-byte character, a cut at 1 becomes 0.
    if (bytes >= text.size()) return text.size();
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return bytes;
}

[[nodiscard]] std::string filter_vision(VisionFilter& vision, std::string_view text) {
    if (vision.released) return std::string(text);
    vision.held += text;
    if (may_be_marker(vision.held)) return {};
    vision.released = true;
    return std::exchange(vision.held, {});
}

}  // namespace

std::string AnswerFilter::filter(std::string_view text) {
    if (auto* chunk = std::get_if<ChunkFilter>(&value)) return chunk->filter(text);
    if (auto* vision = std::get_if<VisionFilter>(&value)) return filter_vision(*vision, text);
    return std::string(text);
}

std::expected<std::optional<std::string>, JobError> AnswerFilter::finish(std::string_view provider_name) {
    if (auto* chunk = std::get_if<ChunkFilter>(&value)) return chunk->finish();
    auto* vision = std::get_if<VisionFilter>(&value);
    if (vision == nullptr || vision->released) return std::nullopt;
    const std::string_view trimmed = unicode::trim(vision->held);
    if (trimmed.empty()) return std::unexpected(JobError::Image{ImageError::EmptyAnswer{std::string(provider_name)}});
    if (trimmed == no_text_marker) return std::unexpected(JobError::Image{ImageError::NoText{}});
    vision->released = true;
    // A held beginning such as "[[NO" that never grew into the marker is ordinary text, so it goes
    // out untrimmed.
    return std::exchange(vision->held, {});
}

bool FilteredAnswer::push_event(const sse::Item& item, const ProviderAdapter& adapter, StreamState& state,
                                WireDialect dialect, AnswerSink& sink) {
    if (!first_byte_marked) {
        sink.mark_first_byte();
        first_byte_marked = true;
    }
    if (!keep_whole) text.clear();  // keeps its storage for the next event
    const std::size_t before = text.size();
    const bool stop = engine::read_stream_event(item, adapter, state, dialect == WireDialect::Anthropic, *this);
    // With `room` at 4, an event adding three ASCII letters and a two-byte character keeps only
    // the three letters.
    if (text.size() - before > room) {
        text.resize(before + whole_characters(std::string_view(text).substr(before), room));
        over_cap = true;
    }
    const std::string_view event_text = std::string_view(text).substr(before);
    room -= event_text.size();
    if (!event_text.empty()) {
        // Set from what the event brought, even when the filter holds all of it back.
        got_text = true;
        if (!is_blank(event_text)) got_nonblank = true;
        const std::string shown = filter.filter(event_text);
        if (!shown.empty()) {
            if (keep_whole) visible += shown;
            sink.push_text(shown);
        }
    }
    if (over_cap) {
        log::warn(log_target, "the answer passed its size cap and was cut there");
        // An error the parser has already set takes precedence over the truncation.
        if (!error) error = ProviderError::Truncated{};
        return true;
    }
    return stop;
}

}  // namespace vellumary
