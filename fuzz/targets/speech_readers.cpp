// The readers of the speech services' answers: JSON records, base64 audio, WAV and interactions
// audio, and the streamed read-aloud answer cut into pieces the input chooses.
#include "core/base/base64.h"
#include "core/net/sse.h"
#include "core/speech/answers.h"
#include "core/speech/stt.h"
#include "core/speech/tts_request.h"
#include "core/speech/tts_stream.h"
#include "core/speech/wav.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

struct CountingSink final : tts::SampleSink {
    size_t samples = 0;
    bool push(std::span<const float> block) override {
        require(!block.empty(), "an empty block reached the sink");
        for (float x : block) require(x >= -1.0f && x < 1.0f, "a sample outside full scale");
        samples += block.size();
        return true;
    }
};

}  // namespace

void speech_answers(Bytes bytes) {
    const std::string_view text = text_of(bytes);
    (void)speech::Answer::from_json(text);
    (void)speech::Chunk::from_json(text);
    (void)speech::JsonAnswer::from_json(text);
    (void)stt::answer_text(RequestStyle::Transcriptions, text);
    (void)stt::answer_text(RequestStyle::Interactions, text);
    if (const auto samples = tts::parse_json_answer(text))
        require(samples->size() <= text.size(), "more samples than the answer has bytes");
}

void audio_base64(Bytes bytes) {
    const auto decoded = speech::decode_audio_base64(text_of(bytes));
    if (decoded) require(vellumary::base64::decode(vellumary::base64::encode(*decoded)) == decoded, "round trip");
    const std::vector<unsigned char> raw(bytes.begin(), bytes.end());
    require(vellumary::base64::decode(vellumary::base64::encode(raw)) == raw, "encoded bytes read back");
}

void wav_audio(Bytes bytes) {
    if (const auto wav = tts::read_wav(bytes)) {
        require(wav->rate > 0, "a WAV of rate zero");
        require(wav->samples.size() * 2 <= bytes.size(), "more samples than the file has bytes");
    }
    (void)tts::interactions_audio(text_of(bytes));
}

void tts_stream(Bytes bytes) {
    CountingSink sink;
    tts::StreamProgress progress(sink);
    sse::Decoder decoder(tts::STREAM_LINE_LIMIT, tts::STREAM_DATA_LIMIT);
    Pieces pieces(bytes);
    bool stopped = false;
    std::vector<sse::Item> items;
    for (std::string_view piece = pieces.next(); !piece.empty() && !stopped; piece = pieces.next()) {
        items.clear();
        decoder.feed(piece, items);
        for (const sse::Item& item : items) {
            if (tts::parse_stream(progress, item)) {
                stopped = true;
                break;
            }
        }
    }
    const auto outcome = tts::stream_outcome(progress, std::move(decoder), std::nullopt, stopped);
    if (!outcome) require(progress.done || progress.saw_stop, "success without an end");
}

}  // namespace vellumary::fuzz
