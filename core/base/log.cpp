#include "core/base/log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vellumary::log {

namespace {

// The process-wide sink of the logging facade.
struct Facade {
    std::mutex mutex;
    std::shared_ptr<const Sink> sink;
    std::atomic<Level> max_level{Level::Warn};
};

Facade& facade() {
    static Facade instance;
    return instance;
}

}  // namespace

void set_sink(Sink sink) {
    auto shared = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(facade().mutex);
    facade().sink = std::move(shared);
}

void set_max_level(Level level) { facade().max_level.store(level); }

Level max_level() { return facade().max_level.load(); }

bool enabled(Level level) { return level <= facade().max_level.load(); }

void write(Level level, std::string_view target, std::string_view message) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(facade().mutex);
        sink = facade().sink;
    }
    // The sink runs outside the facade's lock so that it may take locks of its own.
    if (sink) (*sink)(level, target, message);
}

}  // namespace vellumary::log
