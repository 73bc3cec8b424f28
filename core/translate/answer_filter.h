// One step of reading a streamed answer: the adapter parses a stream item, the answer's text,
// usage and finish reason are gathered, and the new text passes a filter before it is shown:
// none, the part filter of a text sent in parts, or the vision filter that holds back a
// possible "[[NO_TEXT]]" marker.
#pragma once

#include "core/net/sse.h"
#include "core/providers/adapter.h"
#include "core/translate/chunk_filter.h"
#include "core/translate/errors.h"
#include "core/translate/stream_reader.h"

#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vellumary {

inline constexpr std::string_view no_text_marker = "[[NO_TEXT]]";
using engine::unreadable_stream_event;

// Where the visible text of an answer goes; the caller's own locking applies.
class AnswerSink {
public:
    virtual ~AnswerSink() = default;
    virtual void mark_first_byte() = 0;
    virtual void push_text(std::string_view text) = 0;
};

struct VisionFilter {
    std::string held;
    bool released = false;
};

struct AnswerFilter {
    struct None {};
    using Value = std::variant<None, ChunkFilter, VisionFilter>;

    Value value;

    [[nodiscard]] static AnswerFilter none() { return {None{}}; }
    [[nodiscard]] static AnswerFilter chunk(ChunkFilter filter = {}) { return {std::move(filter)}; }
    [[nodiscard]] static AnswerFilter vision() { return {VisionFilter{}}; }

    // The visible part of one event's text.
    [[nodiscard]] std::string filter(std::string_view text);

    // The last text to show, none, or the failure of an image reading that found no text.
    [[nodiscard]] std::expected<std::optional<std::string>, JobError> finish(std::string_view provider_name);
};

// The reading of one answer (engine::StreamReading) with what its filter let through.
struct FilteredAnswer : engine::StreamReading {
    std::string visible;  // what the sink was given
    AnswerFilter filter;
    bool got_text = false;
    bool got_nonblank = false;
    bool first_byte_marked = false;
    // False when the caller needs neither whole text (an answer in one part, which its sink
    // keeps): `text` then holds only the latest event's text and `visible` stays empty.
    bool keep_whole = true;
    // The bytes of text the answer may still bring; the text past it is dropped and the answer
    // ends as cut at a length limit (ProviderError::Truncated).
    std::size_t room = std::numeric_limits<std::size_t>::max();
    bool over_cap = false;

    explicit FilteredAnswer(AnswerFilter answer_filter) : filter(std::move(answer_filter)) {}

    // True when reading must stop: the answer ended or failed.
    [[nodiscard]] bool push_event(const sse::Item& item, const ProviderAdapter& adapter, StreamState& state,
                                  WireDialect dialect, AnswerSink& sink);
};

}  // namespace vellumary
