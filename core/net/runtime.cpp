/*
 * Runs the threads behind the network run time. submit() queues a job and wakes or starts a pool
 * thread, serve() is the loop that thread runs, and threads that have left the loop are joined by
 * a later submit() or by the destructor. The pool's counters, queue and thread lists are shared
 * under one mutex. Runtime::build() adds the workers that drive the I/O context, and
 * build_runtime() keeps one such object for the process.
 */
#include "core/net/runtime.h"

#include "core/net/once_cell.h"
#include "core/base/threads.h"

#include <algorithm>

namespace vellumary::net {

std::string JoinError::text() const {
    // A null exception_ptr must not be rethrown, so a Panicked error without one reads "aborted"
    // too.
    if (kind == Kind::Aborted || !panic) return "aborted";
    try {
        std::rethrow_exception(panic);
    } catch (...) {
        return threads::current_exception_text();
    }
}

namespace {

ThreadStarter or_default(ThreadStarter start_thread) {
    if (start_thread) return start_thread;
    return [](std::string name, std::function<void()> body) { return threads::spawn(std::move(name), std::move(body)); };
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle, ThreadStarter start_thread)
    : max_threads_(max_threads), idle_(idle), start_thread_(or_default(std::move(start_thread))) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    // Walks the list without the lock, because the threads need it to finish; no submit() may run
    // alongside.
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void BlockingPool::submit(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    reap_finished();
    queue_.push_back(std::move(job));
    // A woken thread counts as idle until it gets the lock, so the test is against the queue
    // length: with one idle thread and two queued jobs, a second thread is started.
    if (idle_count_ >= queue_.size()) {  // enough idle threads for every queued job
        lock.unlock();
        work_ready_.notify_one();
        return;
    }
    if (live_ >= max_threads_) return;  // queued until a thread is free
    try {
        threads_.push_back(start_thread_(Runtime::thread_name, [this] { serve(); }));
        // The new thread cannot pass the lock in serve() before submit() lets go, so it is counted
        // before it can subtract itself.
        ++live_;
    } catch (const std::system_error&) {
        if (live_ == 0) {
            // With no thread alive the job would wait unseen, so it is taken back and the caller
            // gets the error.
            queue_.pop_back();
            throw;
        }
        // The threads already running take the job in turn.
    }
}

void BlockingPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();  // every job catches its own exceptions
            lock.lock();
            continue;
        }
        // Tested only once the queue is empty, so jobs queued before the stop still run.
        if (stopping_) break;
        ++idle_count_;
        const bool woken = work_ready_.wait_for(lock, idle_, [this] { return !queue_.empty() || stopping_; });
        --idle_count_;
        if (!woken) break;
    }
    --live_;
    finished_.push_back(std::this_thread::get_id());
}

void BlockingPool::reap_finished() {
    for (auto id : finished_) {
        auto found = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (found == threads_.end()) continue;
        // Joining under the lock cannot deadlock, since the id was added in the thread's last
        // locked section.
        found->join();  // it has left its loop and only has to return
        threads_.erase(found);
    }
    finished_.clear();
}

Runtime::Runtime(BuildKey, const RuntimeSettings& settings)
    : io_(static_cast<int>(settings.worker_threads)),
      keep_running_(io_.get_executor()),
      blocking_(settings.max_blocking_threads, settings.blocking_idle, settings.start_thread) {}

Runtime::~Runtime() {
    keep_running_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::build(RuntimeSettings settings) {
    try {
        settings.start_thread = or_default(std::move(settings.start_thread));
        // If a later thread fails to start, unwinding destroys this object, which stops and joins
        // the workers already running.
        auto runtime = std::make_unique<Runtime>(BuildKey{}, settings);
        for (std::size_t i = 0; i < settings.worker_threads; ++i) {
            runtime->workers_.push_back(settings.start_thread(thread_name, [io = &runtime->io_] {
                for (;;) {
                    try {
                        io->run();
                        return;
                    } catch (...) {
                        // A handler that throws must not take a worker with it.
                    }
                }
            }));
        }
        return runtime;
    } catch (const std::system_error& error) {
        return std::unexpected(error.code());
    }
}

namespace {

OnceCell<Runtime, std::error_code>& process_runtime() {
    static NeverDestroyed<OnceCell<Runtime, std::error_code>> cell;
    return cell.get();
}

}  // namespace

std::expected<std::reference_wrapper<Runtime>, std::error_code> build_runtime() {
    return process_runtime().get_or_build([] { return Runtime::build(); });
}

bool runtime_built() { return process_runtime().get() != nullptr; }

}  // namespace vellumary::net
