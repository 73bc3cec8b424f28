// The readers of the speech services' answers: JSON records, base64 audio, WAV and interactions
// audio, and the streamed read-aloud answer cut into pieces the input chooses.
#include <optional>
#include <string>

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

namespace {

std::string interactions_answer(Bytes audio, std::string_view mime_type) {
    return R"({"steps":[{"content":[{"mime_type":")" + std::string(mime_type) + R"(","data":")" +
           vellumary::base64::encode(audio) + R"("}]}]})";
}

// Whatever rate an answer names, the reader builds no more than its cap, and nothing at all from
// a rate below the floor.
void converts_within_limits(std::string_view body, const tts::AudioLimits& limits, std::optional<uint32_t> rate) {
    const auto samples = tts::interactions_audio(body, limits);
    if (!samples) return;
    require(samples->size() <= limits.max_samples, "more samples than the cap");
    if (rate) require(*rate >= limits.min_rate, "a rate below the floor was converted");
}

}  // namespace

// The bytes as a WAV file, as the audio of an interactions answer (a WAV and raw PCM at a rate
// the first four bytes choose) and as an answer body of their own.
void wav_audio(Bytes bytes) {
    const auto wav = tts::read_wav(bytes);
    if (wav) {
        require(wav->rate > 0, "a WAV of rate zero");
        require(wav->samples.size() * 2 <= bytes.size(), "more samples than the file has bytes");
    }
    converts_within_limits(text_of(bytes), {}, std::nullopt);

    // A small cap, so that short inputs reach it.
    const tts::AudioLimits limits{.max_samples = bytes.empty() ? 0 : std::size_t{bytes[0]} * 64};
    converts_within_limits(interactions_answer(bytes, "audio/wav"), limits,
                           wav ? std::optional<uint32_t>(wav->rate) : std::nullopt);
    if (bytes.size() >= 4) {
        const uint32_t rate = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                              (uint32_t{bytes[3]} << 24);
        converts_within_limits(interactions_answer(bytes, "audio/pcm;rate=" + std::to_string(rate)), limits,
                               rate == 0 ? tts::READ_ALOUD_RATE : rate);
    }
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
