/*
 * Carries an exception to a replaceable hook as a PanicInfo. A process-wide slot holds the hook
 * behind a mutex, and an empty slot stands for default_hook. Inside a catch block,
 * info_of_current_exception rethrows the exception to learn its type and fills in the thread,
 * location and message; report then passes these to the hook. The terminate handler takes the same
 * path before it aborts.
 */
#include "core/base/panic.h"

#include <fmt/format.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/base/threads.h"

namespace vellumary::panic {

namespace {

struct HookSlot {
    std::mutex mutex;
    std::shared_ptr<const Hook> hook;
};

HookSlot& slot() {
    static HookSlot instance;
    return instance;
}

// Threads that were never named carry the process's name, which the kernel copies on creation.
std::string process_name() {
    std::FILE* file = std::fopen("/proc/self/comm", "re");
    if (file == nullptr) return {};
    char buffer[32] = {};
    const auto read = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    std::string name(buffer, read);
    // The kernel ends this text with a newline; it must go, or the comparison in thread_name would
    // never match.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

void on_terminate() {
    PanicInfo info;
    // info_of_current_exception rethrows, which needs an exception in flight, so a direct call of
    // std::terminate gets a fixed text instead.
    if (std::current_exception()) {
        info = info_of_current_exception();
    } else {
        info = {thread_name(), std::string(unknown_location), "terminate called without an active exception"};
    }
    report(info);
    std::abort();
}

}  // namespace

Hook take_hook() {
    std::lock_guard lock(slot().mutex);
    // Taking empties the slot, so panics go to default_hook until set_hook is called again.
    auto taken = std::exchange(slot().hook, nullptr);
    if (!taken) return default_hook;
    return *taken;
}

void set_hook(Hook hook) {
    // An empty function is stored as null, so report never calls an empty std::function.
    auto shared = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    std::lock_guard lock(slot().mutex);
    slot().hook = std::move(shared);
}

void report(const PanicInfo& info) {
    std::shared_ptr<const Hook> hook;
    {
        std::lock_guard lock(slot().mutex);
        // The copied shared_ptr keeps the hook alive while it runs, even if another thread
        // replaces it meanwhile.
        hook = slot().hook;
    }
    // The hook runs outside the slot's lock: it may take the log's lock, and it may panic itself.
    try {
        if (hook) {
            (*hook)(info);
        } else {
            default_hook(info);
        }
    } catch (...) {
        // A failing hook has nowhere left to report to.
    }
}

void default_hook(const PanicInfo& info) {
    const auto text = fmt::format("thread '{}' panicked at {}:\n{}\n", info.thread, info.location, info.payload);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

Panic::Panic(const std::string& message, std::source_location where)
    : std::runtime_error(message),
      location_(fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column())) {}

void raise(const std::string& message, std::source_location where) { throw Panic(message, where); }

PanicInfo info_of_current_exception(std::optional<std::string_view> own_name) {
    PanicInfo info{own_name ? std::string(*own_name) : thread_name(), std::string(unknown_location), {}};
    try {
        throw;
    } catch (const Panic& panic) {
        info.location = panic.location();
        info.payload = panic.what();
    } catch (const std::exception& error) {
        info.payload = error.what();
    } catch (...) {
        info.payload = std::string(non_text_payload);
    }
    return info;
}

std::string thread_name() {
    // On Linux the main thread's id equals the process id.
    if (::gettid() == ::getpid()) return "main";
    const auto own = threads::current_name();
    if (own.empty() || own == process_name()) return "<unnamed>";
    return own;
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace vellumary::panic
