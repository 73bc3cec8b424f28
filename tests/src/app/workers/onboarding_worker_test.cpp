/*
 * Runs the onboarding worker against a fake keyring and checks the answer it sends, how many
 * keyring reads that took, and that the answer is ready before the repaint callback runs.
 * run_probe calls the worker directly on the test's thread and gathers these three results. The
 * later tests go through start_onboarding_worker, which puts the same work on a spawned thread and
 * returns either the future or the spawner's error. take_onboarding_answer is the receiving side:
 * it polls that future without blocking and turns a vanished sender into the unreadable answer.
 */
#include "src/app/workers/onboarding_worker.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/panic.h"
#include "support/captured_log.h"
#include "support/fake_keyring.h"

namespace vellumary::app {
namespace {

// Bytes that are not UTF-8: the keyring holds them, but they cannot be read as a key.
const std::string unreadable = "\xFF\xFE";

struct Probe {
    uint8_t answer = 255;
    int keyring_calls = 0;
    bool answered_before_repaint = false;
};

// With a failure set, the fake keyring reports that error whatever entries it holds. The future
// has to be taken before the job is moved into the worker, because the promise goes with it.
Probe run_probe(const std::map<std::string, std::string>& entries,
                std::optional<KeyStoreError> failure = std::nullopt) {
    auto keyring = std::make_shared<test::FakeKeyring>();
    keyring->entries.insert(entries.begin(), entries.end());
    keyring->failure = std::move(failure);
    OnboardingJob job{std::make_shared<KeyStore>(keyring), {}, {}};
    std::future<uint8_t> answer = job.answer.get_future();
    Probe probe;
    // A zero wait only polls, so this records whether the answer was already there when repaint
    // ran. Capturing locals by reference works because the worker is called directly and the
    // locals outlive that call.
    job.repaint = [&] { probe.answered_before_repaint = answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    onboarding_worker(std::move(job));
    probe.answer = answer.get();
    probe.keyring_calls = keyring->calls;
    return probe;
}

TEST(OnboardingWorker, AnswersByTheStoredKeysOfTheProvidersThatNeedOne) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> entries;
        uint8_t answer;
        int keyring_calls;
    };
    // Seven reads are a complete walk over the providers that need a key. A found key does not end
    // the walk, since a later unreadable one still overrides it; an unreadable key ends it at
    // once. Claude is read second, so its bad bytes give 2 reads and the Grok key is never
    // reached.
    const Case cases[] = {
        {"no keys at all", {}, onboarding_no_key, 7},
        {"keys only where none is needed", {{"Ollama", "k"}, {"OpenAICompatible", "sk-local"}}, onboarding_no_key, 7},
        {"a key of only white space", {{"OpenAI", " \t\u3000\n"}}, onboarding_no_key, 7},
        {"a key for the last that needs one", {{"HuggingFace", "hf_abc"}}, onboarding_key_found, 7},
        {"a key with spaces around it", {{"Grok", " xai-1 "}}, onboarding_key_found, 7},
        {"an unreadable key stops the walk", {{"Claude", unreadable}, {"Grok", "xai-1"}}, onboarding_unreadable, 2},
        {"an unreadable key after a found one", {{"OpenAI", "sk-1"}, {"HuggingFace", unreadable}},
         onboarding_unreadable, 7},
        {"an unreadable key beside a provider without one", {{"Gemini", unreadable}}, onboarding_unreadable, 3},
    };
    for (const Case& c : cases) {
        const Probe probe = run_probe(c.entries);
        EXPECT_EQ(probe.answer, c.answer) << c.name;
        EXPECT_EQ(probe.keyring_calls, c.keyring_calls) << c.name;
        EXPECT_TRUE(probe.answered_before_repaint) << c.name;
    }
}

TEST(OnboardingWorker, ALockedKeyringWarnsOnceAndKeepsTheAssistantAway) {
    test::CapturedLog log;
    const Probe probe = run_probe({{"OpenAI", "sk-1"}}, KeyStoreError::keyring_locked("the keyring is locked"));
    EXPECT_EQ(probe.answer, onboarding_unreadable);
    EXPECT_EQ(probe.keyring_calls, 1);
    // Comparing the whole list proves that exactly one line was logged, not merely that this one
    // is among them.
    EXPECT_EQ(log.tagged(), std::vector<std::string>{
                                "warn vellumary_core::onboarding The OpenAI key could not be read (the system keyring "
                                "is locked or did not answer: the keyring is locked): the first-launch assistant "
                                "stays away"});
}

TEST(OnboardingWorker, TakingTheAnswerNeverWaits) {
    std::promise<uint8_t> sender;
    std::future<uint8_t> answer = sender.get_future();
    EXPECT_EQ(take_onboarding_answer(answer), std::nullopt);  // still pending
    sender.set_value(onboarding_key_found);
    EXPECT_EQ(take_onboarding_answer(answer), onboarding_key_found);
    EXPECT_EQ(take_onboarding_answer(answer), std::nullopt);  // taken once

    // Destroying a promise that was never set makes its future ready with a broken-promise error,
    // which has to come out as an answer and not as an exception.
    std::future<uint8_t> vanished;
    {
        std::promise<uint8_t> dropped;
        vanished = dropped.get_future();
    }
    EXPECT_EQ(take_onboarding_answer(vanished), onboarding_unreadable);

    // A default-constructed future has no shared state, and waiting on one is undefined, so it
    // must be recognised before any poll.
    std::future<uint8_t> none;
    EXPECT_EQ(take_onboarding_answer(none), std::nullopt);
}

TEST(OnboardingWorker, RunsOnItsNamedThreadOrGivesTheRefusal) {
    auto keyring = std::make_shared<test::FakeKeyring>();
    keyring->entries.emplace("OpenRouter", "sk-or-1");
    auto repainted_on = std::make_shared<std::promise<std::string>>();
    auto answer = start_onboarding_worker(threads::system_spawner(), std::make_shared<KeyStore>(keyring),
                                          [repainted_on] { repainted_on->set_value(threads::current_name()); });
    ASSERT_TRUE(answer);
    // Blocks until the worker has repainted. As the answer is sent before the repaint, the
    // non-waiting take below is sure to find it.
    EXPECT_EQ(repainted_on->get_future().get(), "vlm-onboarding");
    EXPECT_EQ(take_onboarding_answer(*answer), onboarding_key_found);

    // Never runs the function it is given, so neither an answer nor a repaint can come from it.
    const threads::Spawner refusing = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    bool repainted = false;
    const auto refused =
        start_onboarding_worker(refusing, std::make_shared<KeyStore>(keyring), [&] { repainted = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
    EXPECT_FALSE(repainted);
}

class ExplodingKeyring final : public KeyringBackend {
public:
    KeyAnswer get(std::string_view) override { throw std::runtime_error("the keyring library failed"); }
    KeyResult set(std::string_view, std::string_view) override { return {}; }
    KeyResult remove(std::string_view) override { return {}; }
};

// A probe whose body panics never answers; its vanished sender counts as an unreadable key.
TEST(OnboardingWorker, AProbeThatPanicsCountsAsUnreadable) {
    auto panics = std::make_shared<std::promise<std::string>>();
    panic::Hook previous = panic::take_hook();
    panic::set_hook([panics](const panic::PanicInfo& info) { panics->set_value(info.thread); });
    auto answer = start_onboarding_worker(threads::system_spawner(),
                                          std::make_shared<KeyStore>(std::make_shared<ExplodingKeyring>()), [] {});
    ASSERT_TRUE(answer);
    EXPECT_EQ(panics->get_future().get(), "vlm-onboarding");
    // The hook's signal only shows that the panic was reported. The sender may vanish a little
    // later, and a take before that would see a pending answer.
    answer->wait();
    panic::set_hook(std::move(previous));
    EXPECT_EQ(take_onboarding_answer(*answer), onboarding_unreadable);
}

}  // namespace
}  // namespace vellumary::app
