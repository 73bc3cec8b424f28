// A value built once on first use under a lock; a failed build stores nothing, so the next
// call builds again. Once built, the value is read without the lock and lives as long as the cell.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

namespace vellumary::net {

template <typename T, typename E>
class OnceCell {
public:
    using Result = std::expected<std::reference_wrapper<T>, E>;

    // `build` returns std::expected<std::unique_ptr<T>, E>; it runs under the build lock.
    template <typename Build>
    [[nodiscard]] Result get_or_build(Build&& build) {
        if (T* ready = value_.load(std::memory_order_acquire)) return std::ref(*ready);
        std::lock_guard lock(build_lock_);
        if (T* ready = value_.load(std::memory_order_acquire)) return std::ref(*ready);
        auto built = std::forward<Build>(build)();
        if (!built) return std::unexpected(std::move(built.error()));
        storage_ = std::move(*built);
        value_.store(storage_.get(), std::memory_order_release);
        return std::ref(*storage_);
    }

    [[nodiscard]] T* get() const { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<T*> value_{nullptr};
    std::mutex build_lock_;
    std::unique_ptr<T> storage_;
};

// Holds a process-wide value that is never destroyed, not even by the static destructors at
// exit: threads that use it may still run then, and a forked child that exits has none of the
// value's threads to join.
template <typename T>
class NeverDestroyed {
public:
    NeverDestroyed() { std::construct_at(&value_); }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    ~NeverDestroyed() {}  // NOLINT: on purpose, the value stays

    [[nodiscard]] T& get() { return value_; }

private:
    union {
        T value_;
    };
};

}  // namespace vellumary::net
