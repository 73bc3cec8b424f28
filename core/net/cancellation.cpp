#include "core/net/cancellation.h"

namespace vellumary::net {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { state_->signal->set(); }

bool CancellationToken::is_cancelled() const noexcept { return state_->signal->is_set(); }

CancellationToken CancellationToken::child() const {
    CancellationToken child;
    std::weak_ptr<Signal> weak = child.state_->signal;
    child.state_->parent_link = state_->signal->on_set([weak] {
        if (auto signal = weak.lock()) signal->set();
    });
    return child;
}

Registration CancellationToken::on_cancel(Signal::Callback callback) const {
    return state_->signal->on_set(std::move(callback));
}

namespace {

// A free coroutine: it owns the signal, so the token it came from may be a temporary.
asio::awaitable<void> wait_for(std::shared_ptr<Signal> signal) {
    co_await net::async_wait(std::move(signal), asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> CancellationToken::cancelled() const { return wait_for(state_->signal); }

}  // namespace vellumary::net
