/*
 * Drives AutostartSync frame by frame with a fake probe, a fake apply and a fake spawner, so each
 * test decides when background work finishes and what it answers. The first frame starts the
 * probe; later frames take its answer into the switch, or start an apply job when the wanted pair
 * (on, start minimized) calls for a write. Five tests share Harness, which queues job bodies until
 * they are run or dropped, and two bring their own spawner to refuse threads. Order matters: a
 * job's answer reaches the switch in the frame after the job ran, so the tests go frame, run,
 * frame.
 */
#include <gtest/gtest.h>

#include <deque>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "src/app/workers/autostart_sync.h"

namespace vellumary {
namespace {

using autostart_sync::AutostartSync;

// Jobs wait until the test runs them, so every frame sees exactly the state the test chose.
struct Harness {
    // Bodies given to the spawner, oldest first. Clearing the queue instead of running it plays a
    // job that ended without an answer.
    std::deque<std::function<void()>> jobs;
    std::vector<std::string> names;
    // What the probe reports. A successful apply writes it too, so it stands for the system's own
    // entry.
    bool entry = false;
    bool refuse_writes = false;
    // The (enable, hidden) pairs in call order, refused writes included.
    std::vector<std::pair<bool, bool>> applied;
    int repaints = 0;

    // The lambdas hold this harness by address, so it must stay in place and outlive the returned
    // object. The tests declare the harness first, which makes it the last to be destroyed.
    AutostartSync sync() {
        autostart_sync::Services services;
        services.probe = [this] { return entry; };
        services.apply = [this](bool enable, bool hidden) -> std::expected<void, AutostartError> {
            applied.emplace_back(enable, hidden);
            if (refuse_writes) return std::unexpected(AutostartError::WriteFailed);
            entry = enable;
            return {};
        };
        services.repaint = [this] { ++repaints; };
        // The job is kept for the test to run; the thread handed back has nothing to do.
        return AutostartSync(std::move(services),
                             [this](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
                                 names.push_back(std::move(name));
                                 jobs.push_back(std::move(body));
                                 return std::thread([] {});
                             });
    }
    // Runs the jobs on the test's own thread, so their effects are complete on return. A job
    // leaves the queue before it runs, so one that queued another would not disturb the loop.
    void run_jobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

TEST(AutostartSync, TheProbeSetsTheSwitchAndNothingIsAppliedWhileItRuns) {
    Harness harness;
    // The entry starts on and the switch off, so a switch that ends up on can have got its value
    // from the probe alone.
    harness.entry = true;
    auto sync = harness.sync();
    bool start_with_os = false;
    sync.frame(start_with_os, false);
    EXPECT_TRUE(sync.probing());
    EXPECT_EQ(harness.names, std::vector<std::string>{"vlm-autostart"});
    // The probe's job is still queued here, so this frame has no answer to act on and must not
    // treat the switch as a wish to write.
    sync.frame(start_with_os, false);
    EXPECT_TRUE(harness.applied.empty());
    harness.run_jobs();
    sync.frame(start_with_os, false);
    EXPECT_TRUE(start_with_os);  // the switch shows what the entry says
    // Taking over the probe's answer must not count as a change by the user, or the value just
    // read would be written straight back.
    EXPECT_TRUE(harness.jobs.empty());
    EXPECT_TRUE(harness.applied.empty());
}

TEST(AutostartSync, ASwitchChangedDuringTheProbeKeepsTheUsersChoice) {
    Harness harness;
    auto sync = harness.sync();
    bool start_with_os = false;
    sync.frame(start_with_os, true);
    start_with_os = true;  // the user flipped it before the answer came
    harness.run_jobs();
    // The probe answered off while the switch is on. The frame keeps the switch and starts an
    // apply job for (on, hidden), which the second run_jobs() carries out.
    sync.frame(start_with_os, true);
    EXPECT_TRUE(start_with_os);
    harness.run_jobs();
    EXPECT_EQ(harness.applied, (std::vector<std::pair<bool, bool>>{{true, true}}));
}

TEST(AutostartSync, ChangesAreAppliedOneAtATimeAndStartMinimizedMattersOnlyWhenOn) {
    Harness harness;
    auto sync = harness.sync();
    bool start_with_os = false;
    // These three steps finish the probe first, so that the jobs counted below are apply jobs.
    sync.frame(start_with_os, false);
    harness.run_jobs();
    sync.frame(start_with_os, false);

    sync.frame(start_with_os, true);  // start minimized while off: nothing to write
    EXPECT_TRUE(harness.jobs.empty());
    start_with_os = true;
    sync.frame(start_with_os, true);
    EXPECT_TRUE(sync.applying());
    sync.frame(start_with_os, false);  // waits for the running job
    EXPECT_EQ(harness.jobs.size(), 1u);
    // Runs (on, hidden). The next frame collects that answer and starts the pair that had to wait,
    // (on, not hidden), which gives the two entries of applied in this order.
    harness.run_jobs();
    sync.frame(start_with_os, false);
    harness.run_jobs();
    sync.frame(start_with_os, false);
    EXPECT_EQ(harness.applied, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));
    EXPECT_FALSE(sync.failure());
}

TEST(AutostartSync, AFailedEnableTurnsTheSwitchOffAndShowsTheFailure) {
    Harness harness;
    harness.refuse_writes = true;
    auto sync = harness.sync();
    bool start_with_os = false;
    sync.frame(start_with_os, false);
    harness.run_jobs();
    sync.frame(start_with_os, false);
    // The write is refused, so the switch set here has to come back to off once the answer is
    // collected.
    start_with_os = true;
    sync.frame(start_with_os, false);
    harness.run_jobs();
    sync.frame(start_with_os, false);
    EXPECT_FALSE(start_with_os);
    EXPECT_EQ(sync.failure(), AutostartError::WriteFailed);
    sync.frame(start_with_os, false);
    EXPECT_TRUE(harness.jobs.empty());  // the switch went back to what was applied
    // A lower bound, so extra repaints do not fail the test.
    EXPECT_GE(harness.repaints, 3);
}

TEST(AutostartSync, AProbeOrApplyWithoutAnAnswer) {
    Harness harness;
    harness.entry = true;
    auto sync = harness.sync();
    bool start_with_os = false;
    sync.frame(start_with_os, false);
    harness.jobs.clear();  // the job ends without answering
    // The entry is on, yet the switch stays off: a missing answer ends the probe without being
    // read as either state.
    sync.frame(start_with_os, false);
    EXPECT_FALSE(start_with_os);
    EXPECT_FALSE(sync.probing());
    EXPECT_TRUE(harness.jobs.empty());  // and nothing is written because of it

    start_with_os = true;
    sync.frame(start_with_os, false);
    harness.jobs.clear();
    sync.frame(start_with_os, false);
    EXPECT_FALSE(start_with_os);  // an enable without answer counts as not written
    EXPECT_EQ(sync.failure(), AutostartError::WriteFailed);
}

TEST(AutostartSync, AThreadThatCannotStartIsLogged) {
    const test::CapturedLog log;
    autostart_sync::Services services;
    services.probe = [] { return true; };
    services.apply = [](bool, bool) -> std::expected<void, AutostartError> { return {}; };
    AutostartSync sync(services, [](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
        // The probe and the apply job ask for their threads under this same name, so both are
        // refused.
        if (name == "vlm-autostart") return std::unexpected(std::string("no threads"));
        return threads::system_spawner()(std::move(name), std::move(body));
    });
    bool start_with_os = false;
    sync.frame(start_with_os, false);
    start_with_os = true;
    sync.frame(start_with_os, false);
    // The second message also shows that a probe that never started does not hold back a later
    // change of the switch.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"the autostart probe could not start (no threads)",
                                               "the autostart thread could not start (no threads)"}));
}

TEST(AutostartSync, AnApplyThreadThatCannotStartShowsTheFailureAndWaitsForANewPair) {
    const test::CapturedLog log;
    int repaints = 0;
    int starts = 0;
    // The spawner reads this by reference, so the test can refuse and allow threads between
    // frames.
    bool refuse = false;
    std::vector<std::pair<bool, bool>> applied;
    autostart_sync::Services services;
    services.probe = [] { return false; };
    services.apply = [&applied](bool enable, bool hidden) -> std::expected<void, AutostartError> {
        applied.emplace_back(enable, hidden);
        return {};
    };
    services.repaint = [&repaints] { ++repaints; };
    std::deque<std::function<void()>> jobs;
    AutostartSync sync(services, [&](std::string, std::function<void()> body) -> std::expected<std::thread, std::string> {
        // Counted before the refusal, so starts holds attempts and not running threads.
        ++starts;
        if (refuse) return std::unexpected(std::string("no threads"));
        jobs.push_back(std::move(body));
        return std::thread([] {});
    });
    bool start_with_os = false;
    sync.frame(start_with_os, false);
    // Runs the probe's job by hand; the queue is then emptied so that front() is the apply job
    // later on.
    jobs.front()();
    jobs.clear();
    sync.frame(start_with_os, false);
    ASSERT_FALSE(sync.probing());

    refuse = true;
    start_with_os = true;
    const int repaints_before = repaints;
    sync.frame(start_with_os, false);
    EXPECT_EQ(sync.failure(), AutostartError::WriteFailed);
    // No job body ran after the refusal, so this one repaint comes from the frame itself.
    EXPECT_EQ(repaints, repaints_before + 1);
    EXPECT_FALSE(sync.applying());
    const int starts_after_refusal = starts;
    // The switch stays on after a refused thread, unlike after a refused write. Without a memory
    // of the failed pair, each of these frames would try to start a thread again.
    for (int frame = 0; frame < 3; ++frame) sync.frame(start_with_os, false);
    EXPECT_EQ(starts, starts_after_refusal);  // the same pair is not tried again
    EXPECT_EQ(sync.failure(), AutostartError::WriteFailed);

    refuse = false;
    sync.frame(start_with_os, true);  // a new pair: (on, hidden)
    EXPECT_EQ(starts, starts_after_refusal + 1);
    // The old failure goes away as soon as the new attempt starts, before its job has answered.
    EXPECT_FALSE(sync.failure());
    jobs.front()();
    sync.frame(start_with_os, true);
    // One entry, because the refused attempt never got as far as apply.
    EXPECT_EQ(applied, (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_FALSE(sync.failure());
}

}  // namespace
}  // namespace vellumary
