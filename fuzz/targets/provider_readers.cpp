// Readers of the providers' answers: each dialect's stream, error bodies and model lists, and the
// local server's model tags and download lines.
#include <string>
#include <vector>

#include "core/net/sse.h"
#include "core/providers/adapter.h"
#include "core/providers/catalog.h"
#include "core/providers/ollama_setup.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

// Returns the first catalogue row with the dialect. The adapter is then built from that row, so
// other providers of the same dialect are not tried.
const ProviderInfo& entry_of(WireDialect dialect) {
    for (const ProviderInfo& entry : catalog::PROVIDERS) {
        if (entry.dialect == dialect) return entry;
    }
    broken("no provider of this dialect");
}

// The first byte chooses the operation: a stream, an error body (the next two bytes are the
// status) or a model list.
void dialect(WireDialect wire, Bytes bytes) {
    if (bytes.empty()) return;
    const auto adapter = providers::adapter_for(entry_of(wire));
    // The remainder picks the branch: byte 3 gives 0 and a stream, byte 4 gives 1 and an error
    // body, byte 5 gives 2 and a model list.
    const uint8_t choice = bytes[0] % 3;
    const Bytes rest = bytes.subspan(1);
    if (choice == 0) {
        sse::Decoder decoder;
        StreamState state;
        for (const sse::Item& item : decoder.feed(text_of(rest))) {
            const sse::Event* event = item.event();
            // An item that carries no event gives a null pointer and is skipped; the stream goes
            // on.
            if (event == nullptr) continue;
            // A copy taken before each event, because parse_stream_event() changes state in place
            // and a failure must leave it as it was.
            const StreamState before = state;
            const auto items = adapter->parse_stream_event(*event, state);
            if (!items) {
                require(state == before, "a failed stream event changed the state");
                static_cast<void>(errors::provider_error_text(items.error()));
                // The first failed event ends the run, so nothing is parsed on top of a failure.
                return;
            }
        }
    } else if (choice == 1) {
        if (rest.size() < 2) return;
        // The high byte comes first: 0x01 0x90 gives 400. Values that are no HTTP status occur
        // too, and map_error() has to cope with them.
        const auto status = static_cast<uint16_t>(rest[0] << 8 | rest[1]);
        static_cast<void>(errors::provider_error_text(adapter->map_error(status, text_of(rest.subspan(2)))));
    } else {
        const auto models = adapter->parse_model_list(text_of(rest));
        if (!models) static_cast<void>(errors::provider_error_text(models.error()));
    }
}

}  // namespace

// The dialect is fixed by the target and not by a byte of the input.
void dialect_openai(Bytes bytes) { dialect(WireDialect::OpenAiCompatible, bytes); }
void dialect_anthropic(Bytes bytes) { dialect(WireDialect::Anthropic, bytes); }
void dialect_gemini(Bytes bytes) { dialect(WireDialect::Gemini, bytes); }

void ollama_tags(Bytes bytes) { static_cast<void>(providers::ollama_setup::parse_tags(text_of(bytes))); }

// Reads one download answer whole and in pieces, and expects the same lines and the same final
// success from both readers.
void ollama_pull(Bytes bytes) {
    Pieces pieces(bytes);
    constexpr std::size_t line_limit = 64;
    providers::ollama_setup::PullReader whole(line_limit);
    const std::vector<providers::ollama_setup::PullLine> whole_lines = whole.feed(pieces.stream());
    providers::ollama_setup::PullReader split(line_limit);
    std::vector<providers::ollama_setup::PullLine> split_lines;
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
        for (providers::ollama_setup::PullLine& line : split.feed(piece)) {
            // This comes before the move below, which empties the line. Only the split reader gets
            // these calls, so the comparisons at the end also demand that progress() alters
            // neither the lines nor the success.
            static_cast<void>(split.progress(line, 1));
            split_lines.push_back(std::move(line));
        }
    }
    require(split_lines == whole_lines, "a split download answer reads as other lines");
    require(split.succeeded() == whole.succeeded(), "a split download answer succeeds otherwise");
}

}  // namespace vellumary::fuzz
