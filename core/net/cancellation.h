// Cancellation tokens: cancelling one cancels its children (and theirs), never its parent.
// Copies share one state. A coroutine can await the cancelled state; other code registers a
// callback that runs on the cancelling thread.
#pragma once

#include "core/net/signal.h"

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace vellumary::net {

class CancellationToken {
public:
    CancellationToken();

    // Cancels this token and every child made from it; later calls do nothing.
    void cancel() const;
    [[nodiscard]] bool is_cancelled() const noexcept;

    // A new token that is cancelled with this one (at once when this one already is).
    [[nodiscard]] CancellationToken child() const;

    // Runs `callback` on the cancelling thread when the token is cancelled, at once when it is
    // already. Dropping the registration removes the callback.
    [[nodiscard]] Registration on_cancel(Signal::Callback callback) const;

    // Completes once the token is cancelled.
    [[nodiscard]] asio::awaitable<void> cancelled() const;

    template <typename CompletionToken>
    auto async_wait(CompletionToken&& token) const {
        return net::async_wait(state_->signal, std::forward<CompletionToken>(token));
    }

private:
    struct State {
        std::shared_ptr<Signal> signal = std::make_shared<Signal>();
        Registration parent_link;  // removes this token from its parent's list when it is dropped
    };
    std::shared_ptr<State> state_;
};

}  // namespace vellumary::net
