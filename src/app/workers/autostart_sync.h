// Keeps the preferences' start-with-the-system switches and the autostart entry in step: a
// probe at the first frame, then one apply job at a time, each on a short-lived thread.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "core/base/threads.h"
#include "src/services/autostart/autostart.h"

namespace vellumary::autostart_sync {

struct ApplyAnswer {
    bool enable = false;
    std::expected<void, AutostartError> outcome;
};

// What the jobs call; `repaint` asks the window for a frame and is safe from any thread.
struct Services {
    std::function<bool()> probe;
    std::function<std::expected<void, AutostartError>(bool enable, bool hidden)> apply;
    std::function<void()> repaint;
};

// The thread bodies: call the service, send the answer (dropped when nobody waits), repaint.
void probe_worker(std::promise<bool> answer, const Services& services);
void apply_worker(std::promise<ApplyAnswer> answer, const Services& services, bool enable, bool hidden);

class AutostartSync {
public:
    // Each job runs on a detached thread `vlm-autostart` started by `spawn`.
    explicit AutostartSync(Services services, threads::Spawner spawn = threads::system_spawner());

    // Once per frame with the two switches; may turn `start_with_os` to what the entry says.
    void frame(bool& start_with_os, bool start_minimized);

    // The preferences show the failure text while this holds one.
    [[nodiscard]] const std::optional<AutostartError>& failure() const { return failure_; }
    [[nodiscard]] bool probing() const { return probe_.valid(); }
    [[nodiscard]] bool applying() const { return apply_.valid(); }

private:
    struct State {
        bool enable = false;
        bool hidden = false;
        friend bool operator==(const State&, const State&) = default;
    };

    void start_probe(bool start_with_os, bool start_minimized);
    void take_probe_answer(bool& start_with_os, bool start_minimized);
    void take_apply_answer(bool& start_with_os);
    void start_apply(State state);
    // The system's reason when the thread could not start.
    [[nodiscard]] std::expected<void, std::string> start_job(std::function<void()> body);

    std::shared_ptr<Services> services_;
    threads::Spawner spawn_;
    bool started_ = false;
    bool noted_switch_ = false;
    std::future<bool> probe_;
    std::future<ApplyAnswer> apply_;
    std::optional<State> last_applied_;
    std::optional<State> pending_;
    State in_flight_;
    std::optional<AutostartError> failure_;
};

}  // namespace vellumary::autostart_sync
