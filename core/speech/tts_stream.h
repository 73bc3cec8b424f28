// Read-aloud audio on its way out of an exchange: the sink it goes to, 16-bit samples assembled
// from byte pieces, and the streamed chat-completion answer read event by event.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/net/net_error.h"
#include "core/net/sse.h"
#include "core/providers/provider_error.h"

namespace vellumary::tts {

// Where decoded mono float samples (24,000 Hz, full scale 1.0) go. `push` may wait, for
// instance until the playback has room; false: no more audio is wanted.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    [[nodiscard]] virtual bool push(std::span<const float> samples) = 0;
    // Suspends, holding no thread, until the sink has room again; the exchanges await it between
    // pushes. False: no more audio is wanted. A sink without a bound is always ready.
    [[nodiscard]] virtual asio::awaitable<bool> ready() { co_return true; }
};

// The low byte of a sample whose high byte is still to come.
struct Pcm16Assembler {
    bool has_carry = false;
    uint8_t carry = 0;

    // Appends the little-endian samples that `bytes` completes.
    void push(std::span<const unsigned char> bytes, std::vector<int16_t>& out);
};

// s x 2^-15.
[[nodiscard]] constexpr float sample_to_float(int16_t s) { return static_cast<float>(s) * (1.0f / 32768.0f); }

struct PcmFeed {
    explicit PcmFeed(SampleSink& sink_) : sink(&sink_) {}

    std::vector<int16_t> samples16;  // emptied for each piece, storage kept
    std::vector<float> samples;
    SampleSink* sink;
    Pcm16Assembler assembler;

    // True to go on; false when the sink wants no more.
    [[nodiscard]] bool push_bytes(std::span<const unsigned char> bytes);
};

struct StreamProgress {
    explicit StreamProgress(SampleSink& sink) : pcm(sink) {}

    bool done = false;
    std::optional<ProviderError> error;
    bool saw_stop = false;
    bool saw_cut = false;
    PcmFeed pcm;
    bool sink_refused = false;
};

inline constexpr std::size_t STREAM_LINE_LIMIT = 1'048'576;
inline constexpr std::size_t STREAM_DATA_LIMIT = 4'194'304;

// Applies one decoder item; true when reading must stop.
[[nodiscard]] bool parse_stream(StreamProgress& progress, const sse::Item& item);

// The outcome of a streamed answer once its body ended (`read` is the body read's outcome).
// The decoder is asked about leftovers only when the body ended cleanly and reading never stopped.
[[nodiscard]] std::optional<ProviderError> stream_outcome(StreamProgress& progress, sse::Decoder&& decoder,
                                                          const std::optional<NetError>& read, bool stopped);

}  // namespace vellumary::tts
