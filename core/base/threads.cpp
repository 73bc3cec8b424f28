#include "core/base/threads.h"

#include <pthread.h>

#include <exception>
#include <future>
#include <system_error>

#include "core/base/panic.h"

namespace vellumary::threads {

namespace {

// The kernel keeps 15 bytes and a terminator.
constexpr std::size_t max_name_bytes = 15;

void run_guarded(const std::string& name, const std::function<void()>& body, const PanicHandler& on_panic) {
    try {
        body();
    } catch (...) {
        panic::report(panic::info_of_current_exception(name));
        if (!on_panic) return;
        try {
            on_panic(name, current_exception_text());
        } catch (...) {
            // A failing panic handler has nowhere left to report to.
        }
    }
}

}  // namespace

std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::thread spawn(std::string name, std::function<void()> body, PanicHandler on_panic) {
    // The thread names itself before anything else and the caller waits for that, so whoever
    // looks once spawn has returned, and every line the thread logs, sees the name.
    std::promise<void> named;
    std::future<void> was_named = named.get_future();
    std::thread thread([name = std::move(name), body = std::move(body), on_panic = std::move(on_panic),
                        named = std::move(named)]() mutable {
        pthread_setname_np(pthread_self(), name.substr(0, max_name_bytes).c_str());
        named.set_value();
        run_guarded(name, body, on_panic);
    });
    was_named.wait();
    return thread;
}

Spawner system_spawner() {
    return [](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
        try {
            return spawn(std::move(name), std::move(body));
        } catch (const std::system_error& error) {
            return std::unexpected(std::string(error.what()));
        }
    };
}

std::string current_name() {
    char buffer[max_name_bytes + 1] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

}  // namespace vellumary::threads
