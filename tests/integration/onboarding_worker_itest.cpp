// The first-launch key probe against the real keyring of the private session bus.
#include "src/app/workers/onboarding_worker.h"

#include <gtest/gtest.h>

#include "core/providers/catalog.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "support/locked_keyring.h"
#include "support/process.h"

namespace vellumary::app {
namespace {

// Compares the answer of the key probe with what secret-tool has put into the keyring. A test
// changes the keyring and then calls probe(), which builds a new key store and worker each time,
// so nothing read earlier is reused. Every provider's entry is cleared before and after a test, so
// that no key carries over to the next one.
class OnboardingProbe : public testing::Test {
protected:
    void SetUp() override { clear_every_key(); }
    void TearDown() override { clear_every_key(); }

    static void clear_every_key() {
        // The exit code is ignored, since having no key to clear is the usual case.
        for (const ProviderInfo& provider : catalog::PROVIDERS) {
            (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", std::string(provider.id)});
        }
    }

    // The answer of one probe on its own thread, taken once its repaint came.
    static std::optional<uint8_t> probe() {
        // Shared with the callback, because a worker that outlasts the 20 second wait may still
        // fulfil the promise after this function has returned.
        auto repainted = std::make_shared<std::promise<void>>();
        auto answer = start_onboarding_worker(threads::system_spawner(),
                                              std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>()),
                                              [repainted] { repainted->set_value(); });
        // A worker that did not start and one that never answered both give nullopt, which equals
        // none of the expected answers.
        if (!answer) return std::nullopt;
        if (repainted->get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
        return take_onboarding_answer(*answer);
    }
};

TEST_F(OnboardingProbe, NoStoredKeyThenAKeyStoredBySecretTool) {
    EXPECT_EQ(probe(), onboarding_no_key);

    const auto stored = test::run_process(
        {"secret-tool", "store", "--label=Grok.Vellumary", "service", "Vellumary", "user", "Grok"}, "xai-from-tool");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    EXPECT_EQ(probe(), onboarding_key_found);
}

TEST_F(OnboardingProbe, AKeyOnlyAKeylessProviderHasCountsAsNone) {
    const auto stored = test::run_process(
        {"secret-tool", "store", "--label=Ollama.Vellumary", "service", "Vellumary", "user", "Ollama"}, "k");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    EXPECT_EQ(probe(), onboarding_no_key);
}

TEST_F(OnboardingProbe, AKeyInALockedCollectionKeepsTheAssistantAway) {
    const test::LockedKeyring locked("OpenRouter", "sk-or-locked");
    ASSERT_EQ(locked.error(), "");
    // A key in the unlocked collection does not outweigh the one that cannot be read.
    const auto stored = test::run_process(
        {"secret-tool", "store", "--label=OpenAI.Vellumary", "service", "Vellumary", "user", "OpenAI"}, "sk-1");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    EXPECT_EQ(probe(), onboarding_unreadable);
    EXPECT_TRUE(locked.locked());
}

}  // namespace
}  // namespace vellumary::app
