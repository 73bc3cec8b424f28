/*
 * Rebuilds 16-bit samples from byte pieces cut at any point, turns them into floats for a sink,
 * and reads a streamed chat answer event by event. parse_stream records what it sees in
 * StreamProgress and says when to stop; audio goes through PcmFeed, whose assembler carries an odd
 * byte to the next piece. After the body has ended, stream_outcome weighs the recorded flags into
 * one result.
 */
#include "core/speech/tts_stream.h"

#include <string>

#include "core/providers/openai_compat.h"
#include "core/speech/answers.h"
#include "core/speech/errors.h"

namespace vellumary::tts {

namespace {

ProviderError unreadable(std::string_view reason) { return ProviderError::Unreadable{std::string(reason)}; }

constexpr std::string_view NOT_A_STREAM = "the read-aloud answer is not a readable event stream";
constexpr std::string_view CUT = "the read-aloud answer was cut before its end";

bool stop_with(StreamProgress& progress, ProviderError error) {
    progress.error = std::move(error);
    return true;
}

bool parse_event(StreamProgress& progress, const sse::Event& event) {
    const auto chunk = speech::Chunk::from_json(event.data);
    if (!chunk) return stop_with(progress, unreadable("a stream event that is not a chat completion chunk"));
    if (chunk->error)
        return stop_with(progress, providers::openai_compat::error_in_stream(*chunk->error, event.data, false));
    // A chunk without choices carries no audio and is skipped; it is not an error.
    if (!chunk->choices || chunk->choices->empty()) return false;
    const speech::Choice& choice = chunk->choices->front();

    std::vector<unsigned char> audio;
    if (choice.delta && choice.delta->audio && choice.delta->audio->data) {
        auto decoded = speech::decode_audio_base64(*choice.delta->audio->data);
        if (!decoded) return stop_with(progress, unreadable("the read-aloud answer's audio is not base64"));
        audio = std::move(*decoded);
    }
    bool stop = false;
    // The stop is only noted here, since the same event may carry the last audio, which must still
    // be pushed below.
    if (choice.finish_reason == "stop") {
        progress.saw_stop = true;
        stop = true;
    } else if (choice.finish_reason == "length" || choice.finish_reason == "content_filter") {
        // Reading goes on after a cut, so later audio is still played, but stream_outcome reports
        // the failure even if the stream then closes with its done marker.
        progress.saw_cut = true;
    }
    if (!audio.empty() && !progress.pcm.push_bytes(audio)) {
        progress.sink_refused = true;
        return true;
    }
    return stop;
}

}  // namespace

// Pieces 01 02 03 and then 04 give 0x0201 = 513 with 03 carried, then 0x0403 = 1027. Pieces must
// arrive in order, since one lost byte would shift every later sample.
void Pcm16Assembler::push(std::span<const unsigned char> bytes, std::vector<int16_t>& out) {
    if (bytes.empty()) return;
    if (has_carry) {
        out.push_back(static_cast<int16_t>(static_cast<uint16_t>(carry | (bytes[0] << 8))));
        has_carry = false;
        bytes = bytes.subspan(1);
    }
    // Reserve at once when the free room is at most half the piece, so long answers grow rarely.
    const size_t free_room = out.capacity() - out.size();
    if (free_room <= bytes.size() / 2) out.reserve(out.size() + bytes.size() / 2 + 1);
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    if (i < bytes.size()) {
        has_carry = true;
        carry = bytes[i];
    }
}

bool PcmFeed::push_bytes(std::span<const unsigned char> bytes) {
    samples16.clear();
    samples.clear();
    assembler.push(bytes, samples16);
    samples.resize(samples16.size());
    for (size_t i = 0; i < samples16.size(); ++i) samples[i] = sample_to_float(samples16[i]);
    // A single byte may complete no sample; the sink is then not called and reading goes on.
    if (samples.empty()) return true;
    return sink->push(samples);
}

bool parse_stream(StreamProgress& progress, const sse::Item& item) {
    if (item.is_done()) {
        progress.done = true;
        return true;
    }
    if (item.error() != nullptr) return stop_with(progress, unreadable(NOT_A_STREAM));
    return parse_event(progress, *item.event());
}

std::optional<ProviderError> stream_outcome(StreamProgress& progress, sse::Decoder&& decoder,
                                            const std::optional<NetError>& read, bool stopped) {
    // Leftovers in the decoder are turned into a decode error through parse_stream, which stores
    // it in `progress.error` for the checks below.
    if (!read && !stopped && !std::move(decoder).finish())
        (void)parse_stream(progress, sse::Item{sse::DecodeError{}});
    progress.pcm.assembler = {};
    progress.pcm.samples16 = {};
    progress.pcm.samples = {};
    // The order decides which cause is reported: a refusing sink comes before a failed read, and
    // that before an error in the stream. A body that ends with neither a stop nor a done marker
    // counts as cut.
    if (progress.sink_refused) return ProviderError::Cancelled{};
    if (read) return errors::from_net_error(*read);
    if (progress.error) return progress.error;
    if (progress.saw_cut) return unreadable(CUT);
    if (progress.saw_stop || progress.done) return std::nullopt;
    return unreadable(CUT);
}

}  // namespace vellumary::tts
