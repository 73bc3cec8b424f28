/*
 * Turns the body of a read-aloud answer into mono float samples at READ_ALOUD_RATE.
 * interactions_audio drives the path: it parses the body, picks the first usable audio part,
 * decodes its base64 and lets the media type decide whether the bytes are bare PCM or go through
 * the WAV chunk walk. Both branches end in a rate and float samples, which are held against the
 * limits before the resampler builds its output. Failures leave as ProviderError::Unreadable with
 * one of the fixed texts, and no state survives a call.
 */
#include "core/speech/wav.h"

#include <algorithm>
#include <charconv>

#include "core/speech/answers.h"
#include "core/speech/resample.h"
#include "core/base/unicode.h"

namespace vellumary::tts {

namespace {

using speech::Answer;
using speech::Part;
using speech::Step;

constexpr std::string_view NOT_JSON = "the read-aloud answer is not JSON";
constexpr std::string_view NO_AUDIO = "the read-aloud answer has no audio";
constexpr std::string_view NOT_BASE64 = "the read-aloud answer's audio is not base64";
constexpr std::string_view NOT_WAV = "the read-aloud answer's audio is not a 16-bit mono PCM WAV";
constexpr std::string_view RATE_TOO_LOW = "the read-aloud answer's audio rate is too low";
constexpr std::string_view TOO_LONG = "the read-aloud answer's audio is too long";

ProviderError unreadable(std::string_view reason) { return ProviderError::Unreadable{std::string(reason)}; }

// Does no bounds check: the caller must know that at + 1 lies inside `bytes`.
uint16_t u16_at(std::span<const unsigned char> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not land in the sign
// bit of an int. Bytes 80 BB 00 00 give 0xBB80, a rate of 48,000.
uint32_t u32_at(std::span<const unsigned char> bytes, size_t at) {
    return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
           (uint32_t{bytes[at + 3]} << 24);
}

bool id_at(std::span<const unsigned char> bytes, size_t at, std::string_view id) {
    return std::equal(id.begin(), id.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// The rate of a "fmt " body when it describes 16-bit mono plain PCM, else none.
std::optional<uint32_t> pcm_format_rate(std::span<const unsigned char> body) {
    // The last field read sits at offsets 14 and 15, so 16 bytes are enough; a longer body is
    // accepted and its extra bytes ignored.
    if (body.size() < 16) return std::nullopt;
    const uint32_t rate = u32_at(body, 4);
    // A zero rate is refused here because converted_size_bound later divides by it. The tag must
    // be exactly 1, so the extensible format tag is refused even when it wraps 16-bit PCM.
    if (rate == 0 || u16_at(body, 0) != 1 || u16_at(body, 2) != 1 || u16_at(body, 14) != 16) return std::nullopt;
    return rate;
}

std::vector<int16_t> pcm16(std::span<const unsigned char> bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    // The cast reinterprets the pair as two's complement: 0xFFFF becomes -1.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(u16_at(bytes, 2 * i));
    return samples;
}

// Folds only `text`; `lower` must already be in lower case or nothing matches.
bool equals_ascii_folded(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// An unsigned 32-bit decimal with an optional leading "+"; none otherwise.
std::optional<uint32_t> parse_u32(std::string_view text) {
    // std::from_chars accepts no leading plus, so one is removed first; the digit check then still
    // refuses "++5" and "-5".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: "4294967296" comes back with an error and gives none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// `rate` counts only when `raw` is set; otherwise the WAV header supplies the rate.
struct AudioKind {
    bool raw = false;
    uint32_t rate = READ_ALOUD_RATE;
};

// A missing media type, or one that is not raw PCM, means the bytes are read as a WAV. "audio/L16;
// rate=16000" gives raw at 16,000, and "audio/L16" alone keeps the default rate.
AudioKind classify(const std::optional<std::string>& mime_type) {
    if (!mime_type) return {};
    std::string_view rest = *mime_type;
    const size_t semicolon = rest.find(';');
    const std::string media = ascii_lower(unicode::trim(rest.substr(0, semicolon)));
    AudioKind kind;
    kind.raw = media.starts_with("audio/l16") || media.starts_with("audio/pcm");
    if (!kind.raw) return kind;
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    while (!rest.empty()) {
        const size_t cut = rest.find(';');
        const std::string_view parameter = unicode::trim(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equals_ascii_folded(unicode::trim(parameter.substr(0, equals)), "rate")) continue;
        const auto rate = parse_u32(unicode::trim(parameter.substr(equals + 1)));
        // An unreadable or zero rate leaves the earlier value in place, and of several valid ones
        // the last wins.
        if (rate && *rate != 0) kind.rate = *rate;
    }
    return kind;
}

// The caller must have checked that `steps` is set. The returned pointer points into `answer`,
// which has to stay alive while it is used.
const Part* first_audio_part(const Answer& answer) {
    for (const Step& step : *answer.steps) {
        // A step or part without a type is given the benefit of the doubt; only a different stated
        // type rules it out.
        if (step.type && *step.type != "model_output") continue;
        for (const Part& part : step.content)
            if ((!part.type || *part.type == "audio") && part.data) return &part;
    }
    return nullptr;
}

std::vector<float> to_float(std::span<const int16_t> samples) {
    std::vector<float> floats(samples.size());
    // Dividing by 32768 maps -32768 to exactly -1.0, while 32767 stays just under 1.0.
    std::ranges::transform(samples, floats.begin(), [](int16_t s) { return static_cast<float>(s) / 32768.0f; });
    return floats;
}

}  // namespace

std::vector<float> pcm16_to_float(std::span<const unsigned char> bytes) { return to_float(pcm16(bytes)); }

std::optional<WavAudio> read_wav(std::span<const unsigned char> bytes) {
    // 20 bytes are the 12-byte RIFF header plus one 8-byte chunk header. The RIFF size field is
    // not consulted.
    if (bytes.size() < 20 || !id_at(bytes, 0, "RIFF") || !id_at(bytes, 8, "WAVE")) return std::nullopt;
    std::optional<uint32_t> rate;
    size_t at = 12;
    // `at` never exceeds the size here, which keeps this unsigned subtraction from wrapping; the
    // check at the end of the loop upholds that.
    while (bytes.size() - at >= 8) {
        const uint32_t size = u32_at(bytes, at + 4);
        const size_t body = at + 8;
        const size_t left = bytes.size() - body;
        if (id_at(bytes, at, "data")) {
            // The samples mean nothing without a format, so "fmt " has to come before "data".
            if (!rate) return std::nullopt;
            return WavAudio{*rate, pcm16(bytes.subspan(body, std::min<size_t>(size, left)))};
        }
        // Tested after the "data" branch, because only that chunk may claim more bytes than are
        // present.
        if (size > left) return std::nullopt;
        if (id_at(bytes, at, "fmt ")) {
            rate = pcm_format_rate(bytes.subspan(body, size));
            if (!rate) return std::nullopt;
        }
        // Chunks are padded to even length: a body of 5 bytes at offset 20 puts the next header at
        // 26.
        at = body + size + (size % 2);
        if (at > bytes.size()) return std::nullopt;
    }
    return std::nullopt;
}

uint64_t converted_size_bound(uint64_t count, uint32_t rate) {
    // `rate` must not be 0. For 100 samples at 16,000 Hz the result is 150 + 1 = 151.
    if (rate == READ_ALOUD_RATE) return count;
    // ceil(count x 24,000 / rate), plus one for the rounding of the resampler's positions.
    return (count * READ_ALOUD_RATE + rate - 1) / rate + 1;
}

std::expected<std::vector<float>, ProviderError> interactions_audio(std::string_view body, const AudioLimits& limits) {
    const std::optional<Answer> answer = speech::Answer::from_json(body);
    if (!answer) return std::unexpected(unreadable(NOT_JSON));
    // first_audio_part dereferences `steps`, so this check has to come before it.
    if (!answer->steps || answer->steps->empty()) return std::unexpected(unreadable(NO_AUDIO));
    const Part* part = first_audio_part(*answer);
    if (part == nullptr) return std::unexpected(unreadable(NO_AUDIO));
    const auto bytes = speech::decode_audio_base64(*part->data);
    if (!bytes) return std::unexpected(unreadable(NOT_BASE64));

    const AudioKind kind = classify(part->mime_type);
    uint32_t rate = kind.rate;
    std::vector<float> samples;
    if (kind.raw) {
        samples = pcm16_to_float(*bytes);
    } else {
        const auto wav = read_wav(*bytes);
        if (!wav) return std::unexpected(unreadable(NOT_WAV));
        rate = wav->rate;
        samples = to_float(wav->samples);
    }
    if (rate < limits.min_rate) return std::unexpected(unreadable(RATE_TOO_LOW));
    // Checked before resampling, since a low rate multiplies the output: at 1,000 Hz each input
    // sample becomes about 24.
    if (converted_size_bound(samples.size(), rate) > limits.max_samples) return std::unexpected(unreadable(TOO_LONG));
    if (rate == READ_ALOUD_RATE) return samples;
    Resampler resampler(rate, READ_ALOUD_RATE);
    std::vector<float> out;
    resample::process(resampler, samples, out);
    resample::flush(resampler, out);
    return out;
}

}  // namespace vellumary::tts
