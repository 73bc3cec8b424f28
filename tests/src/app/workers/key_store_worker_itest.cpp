// The key-store worker on the real Secret Service of the private session bus, with secret-tool
// as the other program, and the settings file it records the choices in.
#include "src/app/workers/key_store_worker.h"

#include <gtest/gtest.h>

#include "src/platform/linux/secret_service_keyring.h"
#include "support/captured_log.h"
#include "support/key_store_worker_harness.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

constexpr std::size_t openai = 0;
constexpr std::size_t claude = 1;
constexpr std::size_t grok = 3;

class KeyStoreWorkerKeyring : public testing::Test {
protected:
    void SetUp() override {
        run.settings = SettingsStore::load(folder / "settings.v2.json");
        run.start(std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>()));
    }
    void TearDown() override {
        run.stop();
        for (const char* user : {"OpenAI", "Claude", "Grok"}) {
            (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", user});
        }
    }

    static test::ProcessResult lookup(const std::string& user) {
        return test::run_process({"secret-tool", "lookup", "service", "Vellumary", "user", user});
    }
    static test::ProcessResult store_with_tool(const std::string& user, const std::string& key) {
        return test::run_process(
            {"secret-tool", "store", "--label=" + user + ".Vellumary", "service", "Vellumary", "user", user}, key);
    }
    std::set<std::string> skip_in_file() const {
        return SettingsStore::load(folder / "settings.v2.json")->snapshot().legacy_secrets_skip;
    }

    test::TempDir folder;
    test::KeyStoreWorkerHarness run;
};

TEST_F(KeyStoreWorkerKeyring, AKeyStoredByTheWorkerIsFoundBySecretToolAndTheChoiceIsInTheFile) {
    ASSERT_TRUE(run.send(key_store::StoreKey{SecretString(" sk-proj-1 \n"), "https://api.openai.com", openai, false}));
    EXPECT_EQ(test::shown(run.served()), std::vector<std::string>{"Stored 0 https://api.openai.com stored"});
    const auto found = lookup("OpenAI");
    ASSERT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.out, "sk-proj-1");
    EXPECT_EQ(skip_in_file(), std::set<std::string>{"OpenAI"});

    // An empty key removes the entry; the choice stays recorded.
    ASSERT_TRUE(run.send(key_store::StoreKey{SecretString(""), "https://api.openai.com", openai, true}));
    EXPECT_EQ(test::shown(run.served()), std::vector<std::string>{"Stored 0 https://api.openai.com assistant removed"});
    EXPECT_NE(lookup("OpenAI").exit_code, 0);
    EXPECT_EQ(skip_in_file(), std::set<std::string>{"OpenAI"});
}

TEST_F(KeyStoreWorkerKeyring, AKeyStoredBySecretToolIsLoadedAndVerified) {
    ASSERT_EQ(store_with_tool("Claude", "sk-ant-from-tool").exit_code, 0);
    run.import_done->store(true);
    ASSERT_TRUE(run.send(key_store::LoadKey{claude}));
    ASSERT_TRUE(run.send(key_store::VerifyKey{claude}));
    ASSERT_TRUE(run.send(key_store::VerifyKey{grok}));
    EXPECT_EQ(test::shown(run.served()), (std::vector<std::string>{"Key 1 'sk-ant-from-tool'", "Missing 3"}));
}

TEST_F(KeyStoreWorkerKeyring, AKeyOfWhiteSpaceOnlyCountsAsNone) {
    ASSERT_EQ(store_with_tool("Grok", " \t ").exit_code, 0);
    ASSERT_TRUE(run.send(key_store::LoadKey{grok}));
    (void)run.served();
    run.import_done->store(true);
    ASSERT_TRUE(run.send(key_store::LoadKey{grok}));
    ASSERT_TRUE(run.send(key_store::VerifyKey{grok}));
    EXPECT_EQ(test::shown(run.served()), (std::vector<std::string>{"Missing 3", "Missing 3"}));
}

// libsecret keeps one connection per process, so the missing bus is met in a fresh one.
TEST(KeyStoreWorkerWithoutBus, EveryRequestIsAnsweredAsAFailureWithoutHanging) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir nowhere;
    const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "no-bus").string());
    EXPECT_EXIT(
        {
            test::CapturedLog log;
            test::KeyStoreWorkerHarness run;
            run.import_done->store(true);
            run.start(std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>()));
            (void)run.send(key_store::LoadKey{openai});
            (void)run.send(key_store::StoreKey{SecretString("sk-never"), "https://api.openai.com", openai, false});
            const auto answers = test::shown(run.served());
            run.stop();
            for (const auto& line : answers) std::fprintf(stderr, "%s\n", line.c_str());
            for (const auto& line : log.messages("Vellumary::app")) std::fprintf(stderr, "%s\n", line.c_str());
            const bool failed = answers.size() == 2 && answers[0] == "Key 0 none" &&
                                answers[1].starts_with("Stored 0 https://api.openai.com failed: ");
            std::exit(failed ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "Stored 0 https://api.openai.com failed: the system keyring is locked or did not answer: [^\n]*\n"
        "the OpenAI key could not be read \\(the system keyring is locked or did not answer: [^\n]*\\)\n"
        "the OpenAI key could not be saved");
}

}  // namespace
}  // namespace vellumary
