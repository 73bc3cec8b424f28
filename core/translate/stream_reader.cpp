/*
 * Folds the decoded items of one streamed answer into a StreamReading. The caller feeds items in
 * order, with the same state and reading each time, until read_stream_event returns true; the
 * adapter interprets each event and may update the state on the way.
 */
#include "core/translate/stream_reader.h"

#include "core/translate/stream_end.h"

namespace vellumary::engine {

namespace {

// Applies the parsed items of one event.
void take_items(const StreamItems& items, StreamReading& reading) {
    for (const StreamItem& item : items) {
        if (const auto* piece = item.get_if<StreamItem::Text>()) {
            reading.text += piece->text;
        } else if (const auto* usage = item.get_if<StreamItem::Usage>()) {
            reading.usage = usage->usage;
        } else if (const auto* finish = item.get_if<StreamItem::Finish>(); finish != nullptr && !reading.finish_reason) {
            reading.finish_reason = finish->reason;
        }
    }
}

}  // namespace

std::optional<vellumary::TokenUsage> input_side_usage(const StreamState& state) {
    const auto& kept = state.usage;
    if (!kept || (!kept->input && !kept->cached_input)) return std::nullopt;
    return vellumary::TokenUsage{kept->input, std::nullopt, kept->cached_input};
}

bool read_stream_event(const sse::Item& item, const ProviderAdapter& adapter, StreamState& state, bool end_check,
                       StreamReading& reading) {
    if (item.is_done()) {
        reading.ended = true;
        return true;
    }
    if (const auto* failure = item.error()) {
        if (failure->kind == sse::DecodeError::Kind::Cut) {
            reading.cut = true;
            // Text and finish reason gathered so far stay, but complete() no longer accepts that
            // finish reason as a whole answer.
            return false;
        }
        reading.error = ProviderError::Unreadable{std::string(unreadable_stream_event)};
        return true;
    }
    const sse::Event& event = *item.event();
    auto parsed = adapter.parse_stream_event(event, state);
    if (!parsed) {
        reading.error = std::move(parsed.error());
        return true;
    }
    take_items(*parsed, reading);
    // Must follow the parse, which may have just stored the counts in the state; the first counts
    // found are kept.
    if (!reading.early_usage) reading.early_usage = input_side_usage(state);
    // Checked after take_items, so whatever the closing event itself carries is still applied.
    if (end_check && is_stream_end(event)) {
        reading.ended = true;
        return true;
    }
    return false;
}

}  // namespace vellumary::engine
