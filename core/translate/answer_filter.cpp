#include "core/translate/answer_filter.h"

#include "core/translate/stream_end.h"
#include "core/unicode.h"

#include <utility>

namespace vellumary {

namespace {

[[nodiscard]] bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// While the held answer may still be only the marker (with white space around it).
[[nodiscard]] bool may_be_marker(std::string_view held) {
    const std::string_view t = unicode::trim_start(held);
    if (t.size() <= no_text_marker.size()) return no_text_marker.starts_with(t);
    return t.starts_with(no_text_marker) && is_blank(t.substr(no_text_marker.size()));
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
    return std::exchange(vision->held, {});
}

bool FilteredAnswer::push_event(const sse::Item& item, const ProviderAdapter& adapter, StreamState& state,
                                WireDialect dialect, AnswerSink& sink) {
    if (!first_byte_marked) {
        sink.mark_first_byte();
        first_byte_marked = true;
    }
    if (item.is_done()) {
        ended = true;
        return true;
    }
    if (const auto* failure = item.error()) {
        if (failure->kind == sse::DecodeError::Kind::Cut) {
            cut = true;
            return false;
        }
        error = ProviderError::Unreadable{std::string(unreadable_stream_event)};
        return true;
    }
    const auto& event = *item.event();
    auto parsed = adapter.parse_stream_event(event, state);
    if (!parsed) {
        error = std::move(parsed.error());
        return true;
    }
    std::string event_text;
    for (auto& parsed_item : *parsed) {
        if (auto* piece = std::get_if<StreamItem::Text>(&parsed_item.value)) {
            event_text += piece->text;
            got_text = true;
        } else if (auto* reported = std::get_if<StreamItem::Usage>(&parsed_item.value)) {
            usage = reported->usage;
        } else if (auto* finish = std::get_if<StreamItem::Finish>(&parsed_item.value)) {
            if (!finish_reason) finish_reason = finish->reason;
        }
    }
    if (!event_text.empty()) {
        text += event_text;
        if (!is_blank(event_text)) got_nonblank = true;
        const std::string shown = filter.filter(event_text);
        if (!shown.empty()) {
            visible += shown;
            sink.push_text(shown);
        }
    }
    if (dialect == WireDialect::Anthropic && engine::is_stream_end(event)) {
        ended = true;
        return true;
    }
    return false;
}

}  // namespace vellumary
