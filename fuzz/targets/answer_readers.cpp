// Readers of a streamed answer as the engine reads it: the event stream through a dialect and an
// answer filter to what the user is shown.
#include <optional>
#include <string>
#include <vector>

#include "core/net/sse.h"
#include "core/providers/catalog.h"
#include "core/translate/answer_filter.h"
#include "core/base/unicode.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

class ShownText final : public AnswerSink {
public:
    void mark_first_byte() override {}
    void push_text(std::string_view text) override { shown += text; }
    std::string shown;
};

struct VisionReading {
    std::string received;
    std::string shown;
    std::optional<std::size_t> failure;  // the JobError's kind

    friend bool operator==(const VisionReading&, const VisionReading&) = default;
};

template <typename NextPiece>
VisionReading read_vision(const ProviderAdapter& adapter, NextPiece next) {
    sse::Decoder decoder;
    StreamState state;
    FilteredAnswer answer(AnswerFilter::vision());
    ShownText sink;
    std::vector<sse::Item> items;
    bool stopped = false;
    for (std::string_view piece = next(); !piece.empty() && !stopped; piece = next()) {
        items.clear();
        decoder.feed(piece, items);
        for (const sse::Item& item : items) {
            if (answer.push_event(item, adapter, state, WireDialect::OpenAiCompatible, sink)) {
                stopped = true;
                break;
            }
        }
    }
    if (!stopped && !std::move(decoder).finish()) {
        (void)answer.push_event(sse::Item{sse::DecodeError{sse::DecodeError::Kind::Cut, 0}}, adapter, state,
                                WireDialect::OpenAiCompatible, sink);
    }
    require(sink.shown == answer.visible, "the sink was shown other text than the answer's visible text");
    VisionReading reading{answer.text, sink.shown, std::nullopt};
    auto last = answer.filter.finish("OpenAI");
    if (!last) {
        reading.failure = last.error().value.index();
        require(sink.shown.empty(), "a reading that found no text showed some");
        const std::string_view trimmed = unicode::trim(answer.text);
        require(trimmed.empty() || trimmed == no_text_marker, "a reading with text failed as empty");
        return reading;
    }
    if (*last) reading.shown += **last;
    require(reading.shown == answer.text, "the released reading differs from the received text");
    return reading;
}

}  // namespace

// An image reading in the OpenAI dialect, read whole and in pieces that the input chooses: both
// show the same text, and only a blank answer or the bare marker fails.
void vision_answer(Bytes bytes) {
    const ProviderInfo* entry = catalog::find("OpenAI");
    require(entry != nullptr, "no OpenAI entry in the catalogue");
    const auto adapter = providers::adapter_for(*entry);
    Pieces pieces(bytes);
    bool whole_given = false;
    const VisionReading whole = read_vision(*adapter, [&] {
        const std::string_view stream = whole_given ? std::string_view() : pieces.stream();
        whole_given = true;
        return stream;
    });
    const VisionReading split = read_vision(*adapter, [&] { return pieces.next(); });
    require(whole == split, "a split image reading reads otherwise");
}

}  // namespace vellumary::fuzz
