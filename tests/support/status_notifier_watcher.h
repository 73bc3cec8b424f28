#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vellumary::test {

// A small notification-area watcher on the session bus, as a desktop panel keeps one: it takes
// the watcher's well-known name and records the items that register with it. Gone with the object.
class StatusNotifierWatcher {
public:
    // Nothing when the name could not be taken.
    [[nodiscard]] static std::unique_ptr<StatusNotifierWatcher> start();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // The bus names of the registered items, in registration order.
    [[nodiscard]] std::vector<std::string> items() const;
    [[nodiscard]] bool wait_for_items(std::size_t count, std::chrono::milliseconds limit) const;

    struct State;

private:
    explicit StatusNotifierWatcher(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace vellumary::test
