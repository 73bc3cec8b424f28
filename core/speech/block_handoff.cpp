/*
 * Passes decoded audio blocks from a coroutine to a blocking reader thread under one mutex. The
 * producer awaits ready() before it fetches more and then calls push(); the reader blocks in
 * take(), which wakes the producer once enough has drained.
 */
#include "core/speech/block_handoff.h"

#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace vellumary::audio {

bool BlockHandOff::push(std::span<const float> samples) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        // An empty block would reach the reader as a block without samples, so it is accepted but
        // not queued.
        if (samples.empty()) return true;
        blocks_.emplace_back(samples.begin(), samples.end());
        held_ += samples.size();
    }
    arrived_.notify_one();
    return true;
}

asio::awaitable<bool> BlockHandOff::ready() {
    for (;;) {
        std::shared_ptr<net::Signal> room;
        {
            std::lock_guard lock(mutex_);
            if (closed_) co_return false;
            if (held_ < bound_) co_return true;
            // Set in the same locked section that found no room, so a later take() or close()
            // finds the signal to wake.
            room_ = std::make_shared<net::Signal>();
            room = room_;
        }
        std::error_code aborted;  // the fetch itself was called off
        co_await net::async_wait(room, asio::redirect_error(asio::use_awaitable, aborted));
        if (aborted) co_return false;
    }
}

void BlockHandOff::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    arrived_.notify_all();
}

std::optional<std::vector<float>> BlockHandOff::take() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return closed_ || finished_ || !blocks_.empty(); });
    if (closed_ || blocks_.empty()) return std::nullopt;
    std::vector<float> block = std::move(blocks_.front());
    blocks_.pop_front();
    held_ -= block.size();
    // With a bound of 24000 and 30000 samples held, taking 4000 leaves 26000 and wakes nobody;
    // taking 4000 more leaves 22000 and does.
    if (held_ < bound_) wake_fetch(lock);
    return block;
}

void BlockHandOff::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    blocks_.clear();
    held_ = 0;
    wake_fetch(lock);
}

std::size_t BlockHandOff::waiting_samples() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// Returns with the lock released, so callers must not touch guarded state afterwards.
void BlockHandOff::wake_fetch(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<net::Signal> room = std::move(room_);
    lock.unlock();
    if (room) room->set();  // the fetch resumes on its own executor
}

}  // namespace vellumary::audio
