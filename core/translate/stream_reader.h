// The rules for reading one streamed answer, shared by every caller of an adapter: "[DONE]" and
// failures stop, text is gathered, the last usage record and the first finish reason win, and a
// Messages answer may end at its "message_stop" event.
#pragma once

#include "core/net/sse.h"
#include "core/providers/adapter.h"

#include <optional>
#include <string>
#include <string_view>

namespace vellumary::engine {

inline constexpr std::string_view unreadable_stream_event = "an unreadable stream event";
// A body in another format than the stream asked for: a page, or a whole JSON answer.
inline constexpr std::string_view not_an_event_stream = "an answer that is not an event stream";

struct StreamReading {
    std::string text;                           // every piece as the provider sent it
    std::optional<vellumary::TokenUsage> usage;  // the latest record, as the provider reported it
    // The input-side counts the adapter kept before any record came (a Messages stream's start).
    std::optional<vellumary::TokenUsage> early_usage;
    std::optional<FinishReason> finish_reason;  // the first one
    std::optional<ProviderError> error;         // what stopped the reading
    bool ended = false;                         // "[DONE]" or the end marker
    bool cut = false;                           // the decoder reported a cut stream

    // The provider finished its answer: its end marker, or a finish reason in a stream not cut.
    [[nodiscard]] bool complete() const { return ended || (!cut && finish_reason); }
    // The latest record, else the early input-side counts, else none.
    [[nodiscard]] std::optional<vellumary::TokenUsage> reported_usage() const { return usage ? usage : early_usage; }
};

// The input and cached-input counts the adapter kept, without output; none when it kept neither.
[[nodiscard]] std::optional<vellumary::TokenUsage> input_side_usage(const StreamState& state);

// Applies one decoded item; true when reading ends. A cut stream only sets `cut`.
// `end_check`: the answer may end at the Messages end marker.
[[nodiscard]] bool read_stream_event(const sse::Item& item, const ProviderAdapter& adapter, StreamState& state,
                                     bool end_check, StreamReading& reading);

}  // namespace vellumary::engine
