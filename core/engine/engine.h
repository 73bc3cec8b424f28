// The application's one door into the translation engine. Sending never waits: commands go
// into an unbounded channel read by the engine task, which the first command that needs it
// starts on the network run time. A command that cannot run because the run time cannot be
// built is answered at once with the failure the engine would otherwise have posted.
#pragma once

#include "core/engine/channel.h"
#include "core/engine/completion.h"
#include "core/engine/engine_command.h"
#include "core/engine/live_job.h"
#include "core/engine/text_job.h"
#include "core/engine/usage_meter.h"
#include "core/engine/event_queue.h"
#include "core/net/runtime.h"

#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vellumary {

class UsageLedger;

// What the engine task is started with.
struct EngineTaskInputs {
    engine::Receiver<EngineCommand> commands;
    std::optional<std::filesystem::path> listed_prices_path;
    std::shared_ptr<LiveJob> live_job;
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<UsageLedger> usage;
    net::Runtime* runtime = nullptr;  // the run time the task runs on
    ClientSource client;              // the HTTP client of every exchange
    UsageMeter::UtcClock utc_clock;   // the usage meter's clock
    engine::WaitClock* clock = nullptr;  // the monotonic clock that spaces warm-ups
};

using EngineTaskBody = std::function<asio::awaitable<void>(EngineTaskInputs)>;
using RuntimeSource = std::function<std::expected<std::reference_wrapper<net::Runtime>, std::error_code>()>;

// Where the engine gets its run time, task, HTTP client and clocks; empty members take the
// process's run time and client, `engine::run` and the system's clocks.
struct EngineSeams {
    EngineSeams() = default;
    EngineSeams(RuntimeSource runtime_source, EngineTaskBody task_body)
        : runtime(std::move(runtime_source)), task(std::move(task_body)) {}

    RuntimeSource runtime;
    EngineTaskBody task;
    ClientSource client;
    UsageMeter::UtcClock utc_clock;
    engine::WaitClock* clock = nullptr;
};

class Engine {
public:
    Engine(std::shared_ptr<EventQueue> events, std::shared_ptr<UsageLedger> usage, EngineSeams seams = {});
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Takes the command; any thread, concurrently. A command sent after the engine task has
    // ended is dropped without a trace.
    void send(EngineCommand command);

    // Answers a text or image command that cannot run: the live record fails, then JobFailed.
    void fail_job(uint64_t job_id, std::string error_text);

    [[nodiscard]] const std::shared_ptr<LiveJob>& live_job() const { return live_job_; }
    [[nodiscard]] const std::shared_ptr<EventQueue>& events() const { return events_; }
    // The application puts in its own copy of the path before the first command.
    void set_listed_prices_path(std::optional<std::filesystem::path> path) { listed_prices_path_ = std::move(path); }

private:
    using Channel = std::pair<engine::Sender<EngineCommand>, engine::Receiver<EngineCommand>>;
    Engine(std::shared_ptr<EventQueue> events, std::shared_ptr<UsageLedger> usage, EngineSeams seams, Channel channel);

    // True when the command may be queued; otherwise it has been answered or dropped.
    [[nodiscard]] bool ensure_started(EngineCommand& command);
    void answer_unavailable(EngineCommand& command, const std::string& error_text);

    std::optional<std::filesystem::path> listed_prices_path_;
    engine::Sender<EngineCommand> commands_;
    std::shared_ptr<LiveJob> live_job_;
    std::shared_ptr<EventQueue> events_;
    std::shared_ptr<UsageLedger> usage_;
    std::mutex pending_mutex_;
    std::optional<engine::Receiver<EngineCommand>> pending_receiver_;
    EngineSeams seams_;
};

namespace engine {

// The engine task: dispatches each command in order without waiting for any job, and returns
// once the channel is closed and empty, after cancelling what still runs.
[[nodiscard]] asio::awaitable<void> run(EngineTaskInputs inputs);

}  // namespace engine

}  // namespace vellumary
