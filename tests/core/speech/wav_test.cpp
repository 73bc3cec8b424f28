/*
 * Checks the WAV reader and the path from a JSON answer to samples at READ_ALOUD_RATE. The helpers
 * build input from the inside out: ramp() makes samples, pcm() turns them into bytes, chunk() and
 * riff() wrap those in a file, and answer() puts the result into JSON as base64. Tests then call
 * read_wav on the file or interactions_audio on the JSON. Expected audio comes from to_float()
 * when no rate change is needed and from resampled() otherwise.
 */
#include "core/speech/wav.h"

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "core/speech/resample.h"

namespace vellumary::tts {
namespace {

// Low byte first, as RIFF numbers and the PCM samples need. put32 builds on this, so 22050
// (0x5622) is written as 22 56 00 00.
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

std::vector<int16_t> ramp(size_t n) {
    std::vector<int16_t> samples(n);
    // The remainder is taken before the shift, so values stay within 16 bits: they start at
    // -32768, rise by 97 and wrap at index 676, where 65572 leaves 36 and gives -32732.
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(static_cast<int>(i * 97 % 65536) - 32768);
    return samples;
}

std::string pcm(std::span<const int16_t> samples) {
    std::string out;
    for (const int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    return out;
}

// The defaults describe a file that the reader accepts, so a test can spoil one field and know
// what caused the refusal.
struct Format {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
};

// A given size replaces the true one in the header, which lets a test declare more bytes than
// there are. An odd body gets a zero pad byte that the size does not count: "abc" is stored with
// size 3 but takes four bytes.
std::string chunk(std::string_view id, std::string_view body, std::optional<uint32_t> size = std::nullopt) {
    std::string out(id);
    put32(out, size.value_or(static_cast<uint32_t>(body.size())));
    out += body;
    if (body.size() % 2 == 1) out += '\0';
    return out;
}

std::string fmt_chunk(const Format& format) {
    std::string body;
    put16(body, format.tag);
    put16(body, format.channels);
    put32(body, format.rate);
    // The byte rate and the block size of 2 are those of 16-bit mono and do not follow the
    // channels and bits fields.
    put32(body, format.rate * 2);
    put16(body, 2);
    put16(body, format.bits);
    return chunk("fmt ", body);
}

std::string riff(std::string_view chunks) {
    std::string out = "RIFF";
    // The 4 counts the "WAVE" that stands between this size and the chunks.
    put32(out, static_cast<uint32_t>(chunks.size() + 4));
    return out + "WAVE" + std::string(chunks);
}

// Borrows the text without copying, so the string has to live until the reader returns.
std::span<const unsigned char> as_bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::vector<float> to_float(std::span<const int16_t> samples) {
    std::vector<float> out;
    for (const int16_t s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
    return out;
}

// Uses the same Resampler as the expected result, so comparisons show that the right rate and
// samples were used, not how good the filter is. Without the flush the samples still held back
// would be missing.
std::vector<float> resampled(std::span<const int16_t> samples, uint32_t rate) {
    Resampler resampler(rate, READ_ALOUD_RATE);
    std::vector<float> out;
    resample::process(resampler, to_float(samples), out);
    resample::flush(resampler, out);
    return out;
}

// A nullopt leaves the mime_type field out, which is a different case from an empty one. The type
// is inserted unescaped, so it must not contain quotes or backslashes.
std::string answer(std::string_view audio, std::optional<std::string_view> mime_type) {
    std::string part = R"({"type":"audio","data":")" + base64::encode(audio) + "\"";
    if (mime_type) part += R"(,"mime_type":")" + std::string(*mime_type) + "\"";
    return R"({"steps":[{"type":"model_output","content":[)" + part + "}]}]}";
}

TEST(WavReader, ReadsMonoPcmAndSkipsOddListChunk) {
    const auto samples = ramp(301);
    // The three-byte LIST body is followed by a pad byte. A reader that skipped just three bytes
    // would look for the data chunk one byte too early.
    const std::string file = riff(fmt_chunk({}) + chunk("LIST", "abc") + chunk("data", pcm(samples)));
    const auto wav = read_wav(as_bytes(file));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 22050u);
    EXPECT_EQ(wav->samples, samples);
}

TEST(WavReader, OversizedDataTakesWhatIsThereAndDropsAnOddByte) {
    const auto samples = ramp(10);
    // Both sizes exceed the 21 bytes present, which give ten samples and one byte left over. The
    // larger one would also wrap to zero if a pad byte were added in 32 bits.
    for (const uint32_t size : {1000u, 0xFFFFFFFFu}) {
        const std::string file = riff(fmt_chunk({}) + chunk("data", pcm(samples) + "x", size));
        const auto wav = read_wav(as_bytes(file.substr(0, file.size() - 1)));  // no pad byte at a cut end
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->samples, samples);
    }
}

TEST(WavReader, RefusesOtherFormatsAndBrokenFiles) {
    const std::string data = chunk("data", pcm(ramp(4)));
    // Each entry breaks one rule. The format must come before the data, and a size past the end is
    // tolerated for the data chunk but not for LIST. "RIFF1234WAV" is one byte short of the
    // twelve-byte file header.
    const std::vector<std::string> refused = {
        riff(fmt_chunk({.channels = 2}) + data),
        riff(fmt_chunk({.bits = 8}) + data),
        riff(fmt_chunk({.tag = 3}) + data),
        riff(fmt_chunk({.tag = 0xFFFE}) + data),
        riff(fmt_chunk({.rate = 0}) + data),
        riff(data + fmt_chunk({})),
        riff(fmt_chunk({})),                                   // no data chunk
        riff(fmt_chunk({}) + chunk("LIST", "", 100) + data),  // a body past the end
        riff(chunk("fmt ", "short") + data),
        riff(fmt_chunk({}) + "dat"),  // a header that does not fit
        "RIFX" + riff(fmt_chunk({}) + data).substr(4),
        "RIFF1234WAV",
        "",
    };
    for (const std::string& file : refused) EXPECT_FALSE(read_wav(as_bytes(file))) << testing::PrintToString(file);
}

TEST(WavReader, LaterFormatChunkReplacesTheEarlier) {
    const std::string file = riff(fmt_chunk({.rate = 8000}) + fmt_chunk({.rate = 16000}) + chunk("data", pcm(ramp(2))));
    ASSERT_TRUE(read_wav(as_bytes(file)));
    EXPECT_EQ(read_wav(as_bytes(file))->rate, 16000u);
}

TEST(InteractionsAudio, RawPcmRates) {
    const auto samples = ramp(480);
    const std::string raw = pcm(samples);
    // Here rate is the one expected to be used, not always the one written in the type.
    struct Case {
        std::optional<std::string_view> mime_type;
        uint32_t rate;
    };
    // Zero, letters, a minus sign and a number beyond 32 bits fall back to 24000, while a plus
    // sign is accepted. With two rates the last one counts. Letter case, blanks and unknown
    // parameters such as "x" do no harm.
    for (const Case& c : {Case{"audio/L16;codec=pcm;rate=16000", 16000}, Case{"audio/pcm; RATE = 48000", 48000},
                          Case{"audio/pcm;rate=0", 24000}, Case{"audio/pcm;rate=abc", 24000},
                          Case{"audio/pcm;rate=-8000", 24000}, Case{"audio/pcm;rate=+8000", 8000},
                          Case{"audio/pcm;rate=99999999999", 24000}, Case{"audio/pcm;rate=8000;rate=16000", 16000},
                          Case{" Audio/PCM ;x;rate=8000", 8000}, Case{"audio/pcm", 24000}}) {
        const auto got = interactions_audio(answer(raw, c.mime_type));
        ASSERT_TRUE(got) << *c.mime_type;
        EXPECT_EQ(*got, c.rate == 24000 ? to_float(samples) : resampled(samples, c.rate)) << *c.mime_type;
    }
    // The low-pass is needed only when the rate goes down, where high tones would otherwise fold
    // back into the audible range.
    EXPECT_TRUE(Resampler(48000, 24000).lowpass);
    EXPECT_FALSE(Resampler(16000, 24000).lowpass);
}

TEST(InteractionsAudio, OddRawByteIsDroppedWithoutResampling) {
    const auto samples = ramp(5);
    EXPECT_EQ(*interactions_audio(answer(pcm(samples) + "z", "audio/pcm")), to_float(samples));
}

TEST(InteractionsAudio, WavAnswersAreResampled) {
    const auto samples = ramp(2205);
    const std::string file = riff(fmt_chunk({}) + chunk("data", pcm(samples)));
    // An empty or missing type is read as WAV. The 8000 in ";rate=8000" is ignored, because the
    // rate in the file's own header counts.
    for (const std::optional<std::string_view> mime : {std::optional<std::string_view>("audio/wav"),
                                                       std::optional<std::string_view>(""),
                                                       std::optional<std::string_view>(";rate=8000"),
                                                       std::optional<std::string_view>()}) {
        const auto got = interactions_audio(answer(file, mime));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, resampled(samples, 22050));
        // 2205 samples at 22,050 Hz last a tenth of a second, which is 2400 samples at 24,000 Hz.
        EXPECT_EQ(got->size(), 2400u);
    }
    const std::string stereo = riff(fmt_chunk({.channels = 2}) + chunk("data", pcm(samples)));
    EXPECT_EQ(interactions_audio(answer(stereo, "audio/wav")).error(),
              ProviderError(ProviderError::Unreadable{"the read-aloud answer's audio is not a 16-bit mono PCM WAV"}));
}

// Rates below the floor are refused on both roads, and the cap holds whatever the rate: audio whose
// bound fits the cap is converted, one sample less of cap refuses it.
TEST(InteractionsAudio, RateFloorAndSampleCap) {
    // Expects each failure to be an Unreadable, as its reason is read without a check.
    const auto text = [](const std::expected<std::vector<float>, ProviderError>& got) {
        return got ? std::string("ok") : got.error().get_if<ProviderError::Unreadable>()->reason;
    };
    const std::string too_low = "the read-aloud answer's audio rate is too low";
    const std::string too_long = "the read-aloud answer's audio is too long";
    const std::string raw = pcm(ramp(100));
    EXPECT_EQ(text(interactions_audio(answer(raw, "audio/pcm;rate=1"))), too_low);
    // 999 is refused and 1000 accepted below, which pins the floor at 1000 Hz for raw PCM.
    EXPECT_EQ(text(interactions_audio(answer(raw, "audio/pcm;rate=999"))), too_low);
    EXPECT_EQ(text(interactions_audio(answer(riff(fmt_chunk({.rate = 1}) + chunk("data", raw)), "audio/wav"))), too_low);
    EXPECT_EQ(text(interactions_audio(answer(raw, "audio/pcm;rate=1000"))), "ok");

    // 100 samples at 8,000 Hz come to at most 301 at 24,000 Hz; at 24,000 Hz to exactly 100.
    const std::string wav = riff(fmt_chunk({.rate = 8000}) + chunk("data", raw));
    EXPECT_EQ(converted_size_bound(100, 8000), 301u);
    EXPECT_EQ(text(interactions_audio(answer(wav, "audio/wav"), {.max_samples = 301})), "ok");
    EXPECT_EQ(text(interactions_audio(answer(wav, "audio/wav"), {.max_samples = 300})), too_long);
    EXPECT_EQ(text(interactions_audio(answer(raw, "audio/pcm"), {.max_samples = 100})), "ok");
    EXPECT_EQ(text(interactions_audio(answer(raw, "audio/pcm"), {.max_samples = 99})), too_long);
    // Halving the rate gives 50 samples, and the bound adds one for rounding, so 51 is the
    // smallest cap that passes.
    EXPECT_EQ(text(interactions_audio(answer(raw, "audio/pcm;rate=48000"), {.max_samples = 51})), "ok");
    EXPECT_EQ(text(interactions_audio(answer(raw, "audio/pcm;rate=48000"), {.max_samples = 50})), too_long);

    // The default cap: 1,800,001 samples at the floor would come to more than thirty minutes.
    EXPECT_EQ(text(interactions_audio(answer(pcm(std::vector<int16_t>(1'800'001, 7)), "audio/pcm;rate=1000"))),
              too_long);
}

TEST(InteractionsAudio, PicksTheFirstQualifyingPart) {
    const std::string a = base64::encode(pcm(ramp(3)));
    const std::string b = base64::encode(pcm(std::vector<int16_t>{7, 8}));
    // The "thought" step is passed over, though its audio is usable. In the step without a type,
    // "Audio" has the wrong case and the next part has no data, so the untyped part holding 7 and
    // 8 is the first that counts.
    const std::string body =
        R"({"steps":[{"type":"thought","content":[{"type":"audio","data":")" + a + R"(","mime_type":"audio/pcm"}]},)"
        R"({"content":[{"type":"Audio","data":")" + a + R"(","mime_type":"audio/pcm"},{"type":"audio"},)"
        R"({"data":")" + b + R"(","mime_type":"audio/pcm"},{"data":")" + a + R"("}]}]})";
    EXPECT_EQ(*interactions_audio(body), to_float(std::vector<int16_t>{7, 8}));
}

TEST(InteractionsAudio, FailureTexts) {
    // Has the same limit as the helper above: a failure must be an Unreadable.
    const auto text = [](std::string_view body) {
        const auto got = interactions_audio(body);
        return got ? std::string("ok") : got.error().get_if<ProviderError::Unreadable>()->reason;
    };
    EXPECT_EQ(text(""), "the read-aloud answer is not JSON");
    // Valid JSON of the wrong shape gets the same text as no JSON at all, whereas absent or empty
    // steps mean no audio.
    EXPECT_EQ(text(R"({"steps":{}})"), "the read-aloud answer is not JSON");
    EXPECT_EQ(text("{}"), "the read-aloud answer has no audio");
    EXPECT_EQ(text(R"({"steps":[]})"), "the read-aloud answer has no audio");
    EXPECT_EQ(text(R"({"steps":[{"content":[{"type":"text","text":"x"}]}]})"), "the read-aloud answer has no audio");
    // "QR==" has the right length and alphabet, but the bits left over after its single byte are
    // not zero, so it is refused.
    EXPECT_EQ(text(R"({"steps":[{"content":[{"data":"QR=="}]}]})"), "the read-aloud answer's audio is not base64");
    // The blank and the escaped newline are trimmed, and the rest decodes to three zero bytes.
    // With no type given they are tried as a WAV file and refused.
    EXPECT_EQ(text(R"({"steps":[{"content":[{"data":" AAAA\n"}]}]})"),
              "the read-aloud answer's audio is not a 16-bit mono PCM WAV");
}

}  // namespace
}  // namespace vellumary::tts
