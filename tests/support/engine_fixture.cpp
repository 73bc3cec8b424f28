/*
 * Builds engines that run on a network the test owns, and takes them down again. Each engine gets
 * its run time and HTTP client through seams, closures that hand out objects of an OwnNetwork. The
 * fixture's engine also gets a wrapped task that raises a flag when it ends, and stop_engine waits
 * for that flag after destroying the engine. start_engine has to come before flush and the
 * live-job readers, since these dereference what it sets.
 */
#include "support/engine_fixture.h"

namespace vellumary::test {

using namespace std::chrono_literals;

client::ClientSettings client_deadlines(std::chrono::milliseconds answer, std::chrono::milliseconds stall) {
    client::ClientSettings settings;
    settings.standard_answer_deadline = answer;
    settings.long_answer_deadline = answer;
    settings.stall_limit = stall;
    return settings;
}

client::ClientSettings quick_client_settings() { return client_deadlines(2s, 1s); }

namespace {

// Seams that run the engine task (`task`, or the real one when empty) on `network`'s run time and
// send through its client.
EngineSeams network_seams(OwnNetwork& network, EngineTaskBody task = {}) {
    // Both pointers are taken once, here, and the closures never look at `network` again: giving
    // it another runtime or client later would leave the seams with the old ones.
    net::Runtime* runtime = network.runtime.get();
    HttpClient* client = network.client.get();
    EngineSeams seams([runtime]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
        return std::ref(*runtime);
    }, std::move(task));
    seams.client = [client]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
        return std::ref(*client);
    };
    return seams;
}

// The parameters are taken by value so that the coroutine's frame owns them; references would
// dangle once the lambda that made the coroutine has returned.
asio::awaitable<void> run_then_note(EngineTaskInputs inputs, std::shared_ptr<EngineTaskEnd::State> state) {
    co_await engine::run(std::move(inputs));
    {
        // Setting the flag under the mutex keeps a waiter from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(state->mutex);
        state->ended = true;
    }
    state->cv.notify_all();
}

// Waits that end at once; it holds nothing, so one serves every engine.
class InstantClock final : public engine::WaitClock {
public:
    time_point now() override { return time_point{}; }
    void wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point) override {}
};

engine::WaitClock& instant_clock() {
    static InstantClock clock;
    return clock;
}

}  // namespace

std::unique_ptr<Engine> loopback_engine(OwnNetwork& network) {
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    return std::make_unique<Engine>(std::move(events), nullptr, network_seams(network));
}

EngineSeams loopback_seams(OwnNetwork& network) { return network_seams(network); }

EngineTaskBody EngineTaskEnd::task() const {
    // The lambda copies the shared pointer instead of capturing `this`, so the task can still note
    // its end after the EngineTaskEnd is gone.
    return [state = state_](EngineTaskInputs inputs) { return run_then_note(std::move(inputs), state); };
}

bool EngineTaskEnd::wait_for(std::chrono::nanoseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The predicate makes a task that ended before the wait count at once, and ignores spurious
    // wake-ups.
    return state_->cv.wait_for(lock, limit, [this] { return state_->ended; });
}

void EngineFixture::start_engine(client::ClientSettings client, EventQueue::Wake wake, EngineClocks clocks,
                                 ClientSource client_source) {
    network_ = own_network(client);
    ASSERT_TRUE(network_.client);
    // Midnight UTC at the start of `today`. The ledger's closure returns this same value each
    // time, so a test that runs past midnight keeps its day.
    const LocalNow now{UtcTime{std::chrono::sys_days(today)}, today};
    ledger_ = std::make_shared<UsageLedger>(std::nullopt, std::nullopt, false, [now] { return now; });
    events_ = std::make_shared<EventQueue>(std::move(wake));
    EngineSeams seams = network_seams(network_, task_end_.task());
    // Set after network_seams so that it replaces the network's client; the engine still uses the
    // network's run time.
    if (client_source) seams.client = std::move(client_source);
    if (clocks == EngineClocks::Fixed) {
        seams.utc_clock = [utc = now.utc] { return utc; };
        seams.clock = &instant_clock();
    }
    engine_.emplace(events_, ledger_, std::move(seams));
    live_ = engine_->live_job();
}

void EngineFixture::stop_engine() {
    // Makes a second call harmless: a test may stop the engine itself before TearDown does, or
    // start_engine may have failed before making one.
    if (!engine_) return;
    engine_.reset();
    EXPECT_TRUE(task_end_.wait_for(10s)) << "the engine task did not end";
}

std::string EngineFixture::live_text() const {
    std::lock_guard lock(live_->mutex);
    return live_->live_text;
}

LiveJobState EngineFixture::live_state() const {
    std::lock_guard lock(live_->mutex);
    return live_->state;
}

void EngineFixture::flush() {
    auto wait = engine::make_flush();
    engine_->send(std::move(wait.command));
    // The wait takes the system clock even when the engine has the Fixed clocks, whose waits end
    // at once without anything having been done.
    ASSERT_EQ(engine::wait_for_flush(wait, engine::system_wait_clock().now(), engine::system_wait_clock()),
              engine::FlushResult::Done);
}

}  // namespace vellumary::test
