// The key store on the real Secret Service of the private session bus, with secret-tool as peer.
#include "src/platform/linux/secret_service_keyring.h"

#include <gtest/gtest.h>

#include "core/legacy/legacy_secrets.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

class SecretServiceKeyStore : public testing::Test {
protected:
    KeyStore store{std::make_shared<platform::SecretServiceKeyring>()};

    static test::ProcessResult lookup(const std::string& user) {
        return test::run_process({"secret-tool", "lookup", "service", "Vellumary", "user", user});
    }
    static test::ProcessResult store_with_tool(const std::string& user, const std::string& key) {
        return test::run_process({"secret-tool", "store", "--label=" + user + ".Vellumary", "service", "Vellumary",
                                  "user", user},
                                 key);
    }
    void TearDown() override {
        for (const char* user : {"OpenAI", "Claude", "Gemini", "OpenRouter"}) {
            (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", user});
        }
    }
};

TEST_F(SecretServiceKeyStore, KeyStoredByTheProgramIsFoundBySecretTool) {
    ASSERT_TRUE(store.set(" OpenAI ", " sk-proj-ünï \t")) << store.set("OpenAI", "x").error().text();
    const auto found = lookup("OpenAI");
    ASSERT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.out, " sk-proj-ünï \t");
    // Storing again replaces the entry instead of adding one.
    ASSERT_TRUE(store.set("OpenAI", "sk-second"));
    EXPECT_EQ(lookup("OpenAI").out, "sk-second");
    const auto again = store.get("OpenAI");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->view(), "sk-second");
}

TEST_F(SecretServiceKeyStore, KeyStoredBySecretToolIsReadAndReplacedByTheProgram) {
    ASSERT_EQ(store_with_tool("Claude", "sk-ant-from-tool").exit_code, 0);
    const auto answer = store.get("Claude");
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_TRUE(*answer);
    EXPECT_EQ((*answer)->view(), "sk-ant-from-tool");

    ASSERT_TRUE(store.set("Claude", "sk-ant-new"));
    EXPECT_EQ(lookup("Claude").out, "sk-ant-new");
}

TEST_F(SecretServiceKeyStore, BlankKeyRemovesTheEntryAndMissingIsNoKey) {
    ASSERT_EQ(store_with_tool("Gemini", "AIza-1").exit_code, 0);
    ASSERT_TRUE(store.set("Gemini", "  "));
    EXPECT_NE(lookup("Gemini").exit_code, 0);
    EXPECT_TRUE(store.set("Gemini", ""));
    const auto answer = store.get("Gemini");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(SecretServiceKeyStore, StoredBytesThatAreNotTextAreRefused) {
    ASSERT_EQ(store_with_tool("OpenRouter", "\xff\xfe\x00k").exit_code, 0);
    const auto answer = store.get("OpenRouter");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), KeyStoreError::keyring_refused("the stored key is not UTF-8 text"));
}

TEST_F(SecretServiceKeyStore, AnIdWithANulInsideIsRefusedNeverCutShort) {
    ASSERT_EQ(store_with_tool("Gemini", "AIza-own").exit_code, 0);
    const std::string id("Gemini\0evil", 11);
    const KeyStoreError refused = KeyStoreError::keyring_refused("a name holds a NUL character");
    const auto written = store.set(id, "sk-evil");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), refused);
    EXPECT_EQ(lookup("Gemini").out, "AIza-own");
    const auto read = store.get(id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), refused);
    ASSERT_FALSE(store.set(id, ""));  // nor removed through the shorter id
    EXPECT_EQ(lookup("Gemini").out, "AIza-own");
}

TEST_F(SecretServiceKeyStore, AFormerClaimOfAnIdWithANulIsNotBackedByTheShorterIdsKey) {
    ASSERT_EQ(store_with_tool("OpenAI", "sk-own").exit_code, 0);
    test::TempDir dir;
    auto settings = SettingsStore::load(dir / "settings.v2.json");
    const std::string id("OpenAI\0x", 8);
    ASSERT_TRUE(settings->update([&](Settings& s) { s.providers[id].has_api_key = true; }));
    legacy_secrets::record_outcome(store, *settings, {}, true);
    const Settings recorded = settings->snapshot();
    EXPECT_FALSE(recorded.providers.at(id).has_api_key);
    EXPECT_TRUE(recorded.legacy_claims_checked);
}

// libsecret keeps one connection per process, so the bus that is not there is met in a fresh one.
TEST(SecretServiceUnreachable, NoKeyringOnTheBusIsReportedNeverSilent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir nowhere;
    const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "no-bus").string());
    EXPECT_EXIT(
        {
            KeyStore store{std::make_shared<platform::SecretServiceKeyring>()};
            const auto read = store.get("OpenAI");
            const auto written = store.set("OpenAI", "sk-never-stored");
            const auto removed = store.set("OpenAI", "");
            const bool all_locked = !read && !written && !removed &&
                                    read.error().kind == KeyStoreError::Kind::KeyringLocked &&
                                    written.error().kind == KeyStoreError::Kind::KeyringLocked &&
                                    removed.error().kind == KeyStoreError::Kind::KeyringLocked;
            std::fprintf(stderr, "%s\n", written ? "stored" : written.error().text().c_str());
            std::exit(all_locked ? 0 : 1);
        },
        testing::ExitedWithCode(0), "the system keyring is locked or did not answer: ");
}

}  // namespace
}  // namespace vellumary
