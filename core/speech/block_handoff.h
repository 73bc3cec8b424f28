// The hand-off between a read-aloud fetch and its reading thread. The fetch runs on the network
// run time and puts each decoded block here; the reading thread takes the blocks and feeds the
// playback, which waits for the sound card. Waiting for room is asynchronous on the fetch's
// side, so no network thread is held while the playback catches up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/net/signal.h"
#include "core/speech/tts_stream.h"

namespace vellumary::audio {

// One second of read-aloud audio waits here at most, plus the block that passed the mark.
inline constexpr std::size_t HANDOFF_SAMPLES = 24'000;

class BlockHandOff final : public tts::SampleSink {
public:
    explicit BlockHandOff(std::size_t bound = HANDOFF_SAMPLES) : bound_(bound) {}

    // The fetch's side. `push` never waits: it keeps a copy, false once the reader closed.
    [[nodiscard]] bool push(std::span<const float> samples) override;
    // Completes once fewer than `bound` samples wait, true; false once the reader closed.
    [[nodiscard]] asio::awaitable<bool> ready() override;
    // No block follows; the reader takes what is left, then gets none.
    void finish();

    // The reading thread's side. The next block, waiting for one; none after `finish` once
    // everything was taken, or after `close`.
    [[nodiscard]] std::optional<std::vector<float>> take();
    // The reader wants no more: waiting blocks are dropped and the fetch is told.
    void close();

    [[nodiscard]] std::size_t waiting_samples() const;

private:
    void wake_fetch(std::unique_lock<std::mutex>& lock);

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::vector<float>> blocks_;
    std::size_t held_ = 0;
    bool finished_ = false;
    bool closed_ = false;
    std::shared_ptr<net::Signal> room_;  // set when the fetch waits for room
};

// Finishes the hand-off when it goes, however the fetch ends (returned, failed or thrown).
class HandOffEnd {
public:
    explicit HandOffEnd(BlockHandOff& handoff) : handoff_(handoff) {}
    HandOffEnd(const HandOffEnd&) = delete;
    HandOffEnd& operator=(const HandOffEnd&) = delete;
    ~HandOffEnd() { handoff_.finish(); }

private:
    BlockHandOff& handoff_;
};

}  // namespace vellumary::audio
