// The process's one network run time: an I/O context served by two "vlm-net" worker threads,
// a pool of at most five "vlm-net" threads for blocking work, and join handles for both.
// Tasks are C++20 coroutines (asio::awaitable); each task runs on a strand of its own.
#pragma once

#include "core/net/signal.h"

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace vellumary::net {

// How a task or blocking job ended when it gave no value.
struct JoinError {
    enum class Kind : uint8_t { Panicked, Aborted };
    Kind kind = Kind::Aborted;
    std::exception_ptr panic;  // the escaped exception, for Panicked

    [[nodiscard]] bool is_panic() const noexcept { return kind == Kind::Panicked; }
    [[nodiscard]] bool is_aborted() const noexcept { return kind == Kind::Aborted; }
    // "aborted", or the escaped exception's text.
    [[nodiscard]] std::string text() const;
};

template <typename T>
using JoinResult = std::expected<T, JoinError>;

namespace detail {

template <typename T>
class TaskState {
public:
    void finish(JoinResult<T> result) {
        {
            std::lock_guard lock(mutex_);
            if (result_) return;
            result_.emplace(std::move(result));
        }
        finished_.notify_all();
        done_->set();
    }
    void finish_panicked(std::exception_ptr panic) {
        if (abort_requested()) return finish_aborted();
        finish(std::unexpected(JoinError{JoinError::Kind::Panicked, std::move(panic)}));
    }
    void finish_aborted() { finish(std::unexpected(JoinError{JoinError::Kind::Aborted, {}})); }

    [[nodiscard]] bool abort_requested() const noexcept { return abort_requested_.load(std::memory_order_acquire); }
    void request_abort() {
        abort_requested_.store(true, std::memory_order_release);
        if (on_abort_) on_abort_();
    }
    void set_on_abort(std::function<void()> on_abort) { on_abort_ = std::move(on_abort); }

    [[nodiscard]] bool is_finished() const noexcept { return done_->is_set(); }
    [[nodiscard]] const std::shared_ptr<Signal>& done() const noexcept { return done_; }

    JoinResult<T> take_blocking() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return result_.has_value(); });
        return std::move(*result_);
    }
    JoinResult<T> take() {
        std::lock_guard lock(mutex_);
        return std::move(*result_);
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::optional<JoinResult<T>> result_;
    std::shared_ptr<Signal> done_ = std::make_shared<Signal>();
    std::atomic<bool> abort_requested_{false};
    std::function<void()> on_abort_;  // set before the handle is handed out, read-only afterwards
};

template <typename T>
asio::awaitable<JoinResult<T>> join_state(std::shared_ptr<TaskState<T>> state) {
    co_await async_wait(state->done(), asio::use_awaitable);
    co_return state->take();
}

template <typename T>
asio::awaitable<void> run_task(asio::awaitable<T> task, std::shared_ptr<TaskState<T>> state) {
    if (state->abort_requested()) {
        state->finish_aborted();
        co_return;
    }
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->finish({});
        } else {
            state->finish(co_await std::move(task));
        }
    } catch (...) {
        state->finish_panicked(std::current_exception());
    }
}

}  // namespace detail

// The outcome of a spawned task or blocking job. Dropping the handle detaches the work; it
// goes on to its end. Move-only; join or wait at most once.
template <typename T>
class JoinHandle {
public:
    explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    // Asks the task to stop: it ends at its next suspension point with JoinError::Aborted.
    // A blocking job that has not started yet is skipped; a running one goes on.
    void abort() { state_->request_abort(); }
    [[nodiscard]] bool is_finished() const noexcept { return state_->is_finished(); }

    // Awaited from a coroutine.
    [[nodiscard]] asio::awaitable<JoinResult<T>> join() { return detail::join_state(state_); }
    // Blocks the calling thread; never call it on a thread of the run time.
    [[nodiscard]] JoinResult<T> wait() { return state_->take_blocking(); }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts a named thread that runs `body`; throws std::system_error when it cannot.
using ThreadStarter = std::function<std::thread(std::string name, std::function<void()> body)>;

struct RuntimeSettings {
    std::size_t worker_threads = 2;
    std::size_t max_blocking_threads = 5;
    std::chrono::milliseconds blocking_idle{10'000};  // an idle blocking thread ends after this
    ThreadStarter start_thread;                        // empty: threads::spawn
};

// The threads for blocking work: started as work arrives, up to the limit; idle ones end.
class BlockingPool {
public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle, ThreadStarter start_thread);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();  // runs what is queued, then joins every thread

    void submit(std::move_only_function<void()> job);

private:
    void serve();
    void reap_finished();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_;
    ThreadStarter start_thread_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t live_ = 0;
    std::size_t idle_count_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
};

class Runtime {
public:
    static constexpr const char* thread_name = "vlm-net";

    // Builds a run time with its worker threads running; the error when a thread or the I/O
    // driver cannot start.
    [[nodiscard]] static std::expected<std::unique_ptr<Runtime>, std::error_code> build(RuntimeSettings settings = {});

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();  // stops the I/O context, joins every thread (the process's run time is never dropped)

    [[nodiscard]] asio::io_context& io() noexcept { return io_; }
    [[nodiscard]] asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }

    template <typename T>
    JoinHandle<T> spawn(asio::awaitable<T> task) {
        auto state = std::make_shared<detail::TaskState<T>>();
        auto strand = asio::make_strand(io_);
        auto abort = std::make_shared<asio::cancellation_signal>();
        // The signal is emitted on the task's strand, so it never races the task itself.
        state->set_on_abort([strand, abort] {
            asio::post(strand, [abort] { abort->emit(asio::cancellation_type::terminal); });
        });
        asio::co_spawn(strand, detail::run_task(std::move(task), state),
                       asio::bind_cancellation_slot(abort->slot(), [abort](std::exception_ptr) {}));
        return JoinHandle<T>(std::move(state));
    }

    template <typename F>
    auto spawn_blocking(F job) -> JoinHandle<std::invoke_result_t<F&>> {
        using T = std::invoke_result_t<F&>;
        auto state = std::make_shared<detail::TaskState<T>>();
        blocking_.submit([state, job = std::move(job)]() mutable {
            if (state->abort_requested()) return state->finish_aborted();
            try {
                if constexpr (std::is_void_v<T>) {
                    job();
                    state->finish({});
                } else {
                    state->finish(job());
                }
            } catch (...) {
                state->finish_panicked(std::current_exception());
            }
        });
        return JoinHandle<T>(std::move(state));
    }

    // Runs `task` on the run time and blocks the calling thread (never one of the run time's)
    // until it ends.
    template <typename T>
    JoinResult<T> block_on(asio::awaitable<T> task) {
        return spawn(std::move(task)).wait();
    }

private:
    struct BuildKey {};

public:
    Runtime(BuildKey, const RuntimeSettings& settings);  // only through build()

private:

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    BlockingPool blocking_;
    std::vector<std::thread> workers_;
};

// The process's run time, built on first use and never dropped; the operating system's error
// when it could not be built (the next call tries again).
[[nodiscard]] std::expected<std::reference_wrapper<Runtime>, std::error_code> build_runtime();

// Whether the process's run time has been built; never builds it.
[[nodiscard]] bool runtime_built();

}  // namespace vellumary::net
