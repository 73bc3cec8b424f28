// The update check against a loopback server standing in for the update service.
#include "core/update/check.h"

#include "core/engine/event_queue.h"
#include "core/i18n/i18n.h"
#include "support/loopback_server.h"
#include "support/own_network.h"

#include <gtest/gtest.h>

#include <mutex>

namespace vellumary::update {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

constexpr const char* body_type = "application/octet-stream";  // the test server would compress text whole

// Runs real checks over loopback HTTP. A test sets the reply with answer(), runs a check or the
// loop on the network's runtime, then looks at the result and at the recorded queries.
class UpdateCheckTest : public testing::Test {
protected:
    // The handler is registered before the server starts, so no request can arrive without a
    // route. The assertion ends the setup early when there is no client to lend out.
    void SetUp() override {
        network_ = test::own_network({});
        ASSERT_TRUE(network_.client);
        server_.server().Get("/api/updatecheck", [this](const httplib::Request& request, httplib::Response& res) {
            {
                // The handler runs on a server thread while the test may be reading queries_. The
                // inner block frees the lock before the delay, so a test can see that a request
                // has arrived while its answer is still held back.
                std::lock_guard guard(mutex_);
                queries_.push_back(request.target);
            }
            if (delay_ > 0ms) server_.wait_or_stop(delay_);
            res.status = status_;
            res.set_content(body_, body_type);
        });
        server_.start();
    }

    // Needs the started server for its address. The client is lent by reference through the
    // callback, so the fixture must outlive any check that uses these settings.
    CheckSettings settings(std::chrono::nanoseconds deadline = 5s) {
        CheckSettings settings;
        settings.base = server_.url("/");
        settings.deadline = deadline;
        settings.client = [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
            return *network_.client;
        };
        return settings;
    }

    // Blocks the test thread until one check is done. The star unwraps block_on's own result and
    // leaves the check's release or error.
    std::expected<Release, UpdateError> check_once(std::chrono::nanoseconds deadline = 5s) {
        return *network_.runtime->block_on(check(settings(deadline), "2.1.21", {}));
    }

    // Call this only while no request is being handled: the handler reads these three fields
    // without the lock.
    void answer(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
        status_ = status;
        body_ = std::move(body);
        delay_ = delay;
    }

    // What the handler reads outlives the server.
    std::mutex mutex_;
    // Request targets, path and query together, in order of arrival; guarded by mutex_.
    std::vector<std::string> queries_;
    int status_ = 200;
    std::string body_;
    std::chrono::milliseconds delay_{0};
    LoopbackServer server_;
    // Declared last and so destroyed first, which takes the client and runtime away before the
    // server.
    test::OwnNetwork network_;
};

TEST_F(UpdateCheckTest, TheRequestCarriesItsQueryInOrder) {
    // The language ends up in the query as lang=en, so it is fixed here rather than left to the
    // environment.
    i18n::set_language("en");
    answer(200, "{}");
    ASSERT_TRUE(check_once());
    auto with_slashes = settings();
    // Spaces around the base and surplus slashes at its end must not change the target; the second
    // recorded query is compared with the first.
    with_slashes.base = "  " + server_.url("///") + " ";
    ASSERT_TRUE(network_.runtime->block_on(check(with_slashes, "2.1.21", {}))->has_value());
    ASSERT_EQ(queries_.size(), 2u);
    EXPECT_EQ(queries_[0],
              "/api/updatecheck?name=Vellumary&platform=linux&architecture=x86_64&currentVersion=2.1.21&lang=en");
    EXPECT_EQ(queries_[1], queries_[0]);
    // A space becomes '+', so a real '+' has to be escaped as %2B. The accented letter is escaped
    // byte by byte from its UTF-8 form, C3 A9.
    EXPECT_EQ(form_encode("a b+c/é*-._"), "a+b%2Bc%2F%C3%A9*-._");
}

TEST_F(UpdateCheckTest, EachAnswerGivesItsOutcomeAndNextDelay) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> newer;  // the version posted
        std::string log_line;
        // A day (86'400 s) after a usable answer or a 404, but 15 minutes (900 s) after a failure.
        std::chrono::seconds delay;
    };
    const std::string newer_body = R"({"latestVersion":"2.2.0","updateAvailable":true})";
    // The 500 row carries a good body to show that the status is judged first. A missing flag or
    // an unparsable version counts as nothing newer, while a flag of the wrong type makes the
    // whole body unreadable. The last row pads valid JSON with spaces to one byte over the cap, so
    // only its length can make it fail.
    const std::vector<Case> cases = {
        {200, newer_body, "2.2.0", "", 86'400s},
        {200, R"({"latestVersion":"2.1.21","updateAvailable":true})", {}, "update check: 2.1.21 is the latest version",
         86'400s},
        {200, R"({"latestVersion":"2.0.9","updateAvailable":true})", {}, "update check: 2.1.21 is the latest version",
         86'400s},
        {200, R"({"latestVersion":"2.2.0"})", {}, "update check: 2.1.21 is the latest version", 86'400s},
        {200, R"({"latestVersion":"two","updateAvailable":true})", {}, "update check: 2.1.21 is the latest version",
         86'400s},
        {404, "", {}, "update check: no release published", 86'400s},
        {500, newer_body, {}, "update check failed (Http(500)), next in 15 min", 900s},
        {302, "", {}, "update check failed (Http(302)), next in 15 min", 900s},
        {200, "<html>", {}, "update check failed (Unreadable), next in 15 min", 900s},
        {200, R"({"updateAvailable":1})", {}, "update check failed (Unreadable), next in 15 min", 900s},
        {200, newer_body + std::string(max_body_bytes + 1 - newer_body.size(), ' '), {},
         "update check failed (Unreadable), next in 15 min", 900s},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        const auto next = after_check(check_once(), "2.1.21");
        // The body is cut to 80 characters in messages because one row is as long as the cap.
        EXPECT_EQ(next.newer.has_value(), c.newer.has_value()) << c.status << " " << c.body.substr(0, 80);
        if (next.newer && c.newer) {
            EXPECT_EQ(next.newer->latest_version, *c.newer);
        }
        EXPECT_EQ(next.log_line, c.log_line) << c.body.substr(0, 80);
        EXPECT_EQ(next.delay, c.delay);
    }
    // Exactly the cap is still read.
    answer(200, newer_body + std::string(max_body_bytes - newer_body.size(), ' '));
    EXPECT_TRUE(check_once());
}

TEST_F(UpdateCheckTest, ASlowServiceTimesOutAndANetworkFailureIsRetriedSoon) {
    // The answer comes after 3000 ms and the deadline is 200 ms, so the deadline has to end the
    // check.
    answer(200, "{}", 3000ms);
    const auto slow = check_once(200ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), UpdateError(UpdateError::Timeout{}));
    EXPECT_EQ(after_check(slow, "2.1.21").delay, 900s);

    auto nowhere = settings();
    // Port 1 on loopback is expected to have no listener, so the connection fails at once.
    nowhere.base = "http://127.0.0.1:1";
    const auto refused = *network_.runtime->block_on(check(nowhere, "2.1.21", {}));
    ASSERT_FALSE(refused);
    // Only the kind of error is compared, as the text of a connection failure depends on the
    // system.
    EXPECT_TRUE(std::holds_alternative<UpdateError::Network>(refused.error().value)) << refused.error().debug();

    nowhere.base = "not an address";
    const auto invalid = *network_.runtime->block_on(check(nowhere, "2.1.21", {}));
    EXPECT_EQ(invalid.error(), UpdateError(UpdateError::Network{"invalid address"}));
}

TEST_F(UpdateCheckTest, TheLoopPostsANewerReleaseAndStopsAtOnceWhenAsked) {
    answer(200, R"({"latestVersion":"2.2.0","updateAvailable":true,"downloadUrl":"https://evil.example/"})");
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    std::mutex waits_mutex;
    std::vector<std::chrono::nanoseconds> waits;
    LoopInput input;
    input.start_delay = 0s;
    // The lambda holds its own share of the queue, which keeps it alive for as long as the loop
    // may post.
    input.on_newer = [events](Release release) { events->post(AppEvent::UpdateChecked{std::move(release)}); };
    input.settings = settings();
    // Called from the loop's task, hence the lock. It refers to locals of this test, so the loop
    // must have ended before they go out of scope.
    input.on_wait = [&](std::chrono::nanoseconds delay) {
        std::lock_guard guard(waits_mutex);
        waits.push_back(delay);
    };
    // Taken before input is moved into the loop; afterwards it would be the only handle left for
    // stopping it.
    const net::CancellationToken stop = input.stop;
    auto loop = network_.runtime->spawn(check_loop(std::move(input)));
    // Polls for up to 500 * 10 ms = 5 s. The second wait is the one after the first check, so the
    // release has been posted by then.
    for (int i = 0; i < 500; ++i) {
        std::lock_guard guard(waits_mutex);
        if (waits.size() == 2) break;
        std::this_thread::sleep_for(10ms);
    }
    stop.cancel();
    // The loop is now in a wait of one day, so returning here shows that cancelling interrupts the
    // wait.
    EXPECT_TRUE(loop.wait());
    EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{0s, 86'400s}));
    const auto posted = events->drain();
    ASSERT_EQ(posted.size(), 1u);
    const auto* checked = posted[0].get_if<AppEvent::UpdateChecked>();
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->release.latest_version, "2.2.0");
    // The application offers only links to the maker's host.
    EXPECT_FALSE(is_trusted_download_url(*checked->release.download_url, maker_web_host));
}

TEST_F(UpdateCheckTest, QuittingDuringACheckPostsNothing) {
    // The long delay keeps the check in flight when the stop comes.
    answer(200, R"({"latestVersion":"2.2.0","updateAvailable":true})", 3000ms);
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    LoopInput input;
    input.start_delay = 0s;
    input.on_newer = [events](Release release) { events->post(AppEvent::UpdateChecked{std::move(release)}); };
    input.settings = settings();
    const net::CancellationToken stop = input.stop;
    auto loop = network_.runtime->spawn(check_loop(std::move(input)));
    // Waits until the server has seen the request, so that the cancel falls inside the check and
    // not before it.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard guard(mutex_);
            if (!queries_.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    stop.cancel();
    EXPECT_TRUE(loop.wait());
    // The held-back answer offered a newer version, yet nothing of it may reach the queue after
    // the stop.
    EXPECT_TRUE(events->drain().empty());
}

}  // namespace
}  // namespace vellumary::update
