// The App's update check: started on the run time it is given, posting newer releases to the
// queue; without a run time it logs why and the program runs on.
#include "src/app/requests/update_start.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/captured_log.h"
#include "support/loopback_server.h"
#include "support/own_network.h"

namespace vellumary::app {
namespace {

using namespace std::chrono_literals;

// The update check depends on a function that supplies its run time: when that gives an error, no
// token comes back and one message is logged. With a run time, the loop asks the server, posts the
// release to the event queue, and returns a token for stopping it. The queue's callback wakes the
// waiting test, which then cancels the loop and drains the queue.
TEST(UpdateStart, WithoutARunTimeNothingStartsAndTheReasonIsLogged) {
    test::CapturedLog log;
    auto queue = std::make_shared<EventQueue>(nullptr);
    const auto token = start_update_check(queue, []() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_FALSE(token.has_value());
    const auto messages = log.messages("Vellumary::app");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("the update check could not start (")) << messages[0];
}

TEST(UpdateStart, ANewerReleaseReachesTheQueueAndTheTokenStopsTheLoop) {
    test::LoopbackServer server;
    server.server().Get("/api/updatecheck", [](const httplib::Request&, httplib::Response& res) {
        // The reply is not labelled as JSON, yet the release has to be read from it.
        res.set_content(R"({"latestVersion":"9.0.0","updateAvailable":true})", "application/octet-stream");
    });
    server.start();
    auto network = test::own_network({});
    ASSERT_TRUE(network.client);

    std::mutex mutex;
    std::condition_variable posted;
    bool woken = false;
    // Runs when an event is posted, outside the test's thread, so the flag is set under the mutex.
    auto queue = std::make_shared<EventQueue>([&](const AppEvent&) {
        std::lock_guard lock(mutex);
        woken = true;
        posted.notify_all();
    });
    update::LoopInput input;
    // No initial delay, so the first check begins at once and fits in the wait below.
    input.start_delay = 0s;
    input.settings.base = server.url("/");
    input.settings.client = [&]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> { return *network.client; };
    const auto token = start_update_check(
        queue,
        [&]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> { return *network.runtime; },
        std::move(input));
    ASSERT_TRUE(token.has_value());
    {
        std::unique_lock lock(mutex);
        // The flag covers an event posted before the wait begins; a notification alone would be
        // lost.
        ASSERT_TRUE(posted.wait_for(lock, 20s, [&] { return woken; }));
    }
    token->cancel();
    const auto events = queue->drain();
    // Exactly one event: a single check posts a single release.
    ASSERT_EQ(events.size(), 1u);
    const auto* checked = events[0].get_if<AppEvent::UpdateChecked>();
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->release.latest_version, "9.0.0");
}

}  // namespace
}  // namespace vellumary::app
