// The former key file's import into the real Secret Service of the private session bus, with the
// tests' envelope standing in for the former data protection and secret-tool as the peer.
#include "core/legacy/legacy_secrets.h"

#include <gtest/gtest.h>

#include "src/platform/linux/former_key_unprotector.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "support/fake_envelope.h"
#include "support/locked_keyring.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

class FormerKeysIntoTheKeyring : public testing::Test {
protected:
    void TearDown() override {
        for (const char* user : {"OpenAI", "Claude", "Gemini"}) {
            (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", user});
        }
    }
    [[nodiscard]] KeyImportOutcome run(const legacy_secrets::Unprotector& unprotector) {
        return legacy_secrets::import(keys, *store, dir / "secure.dat", unprotector);
    }
    static test::ProcessResult lookup(const std::string& user) {
        return test::run_process({"secret-tool", "lookup", "service", "Vellumary", "user", user});
    }

    test::TempDir dir;
    KeyStore keys{std::make_shared<platform::SecretServiceKeyring>()};
    std::shared_ptr<SettingsStore> store = SettingsStore::load(dir / "settings.v2.json");
    test::FakeEnvelope envelope;
};

TEST_F(FormerKeysIntoTheKeyring, KeysReachTheKeyringAndKeysStoredBeforeStay) {
    ASSERT_EQ(test::run_process({"secret-tool", "store", "--label=Claude.Vellumary", "service", "Vellumary", "user",
                                 "Claude"},
                                "sk-ant-mine")
                  .exit_code,
              0);
    test::write_file(dir / "secure.dat",
                     test::key_file({{"OpenAI", " sk-former-open\n"}, {"Claude", "sk-ant-former"}, {"Gemini", "AIza"}}));
    EXPECT_EQ(run(envelope), (KeyImportOutcome{KeyImportOutcome::Imported{{"Gemini", "OpenAI"}, {"Claude"}, {}}}));
    EXPECT_EQ(lookup("OpenAI").out, "sk-former-open");
    EXPECT_EQ(lookup("Gemini").out, "AIza");
    EXPECT_EQ(lookup("Claude").out, "sk-ant-mine");
    const Settings settings = store->snapshot();
    EXPECT_TRUE(settings.legacy_secrets_imported);
    EXPECT_TRUE(settings.legacy_claims_checked);
    for (const char* id : {"OpenAI", "Claude", "Gemini"}) EXPECT_TRUE(settings.providers.at(id).has_api_key) << id;
}

TEST_F(FormerKeysIntoTheKeyring, TheLinuxUnprotectorOpensNoFormerKey) {
    test::write_file(dir / "secure.dat", test::key_file({{"OpenAI", "sk-former"}}));
    const platform::FormerKeyUnprotector unprotector;
    EXPECT_EQ(run(unprotector), (KeyImportOutcome{KeyImportOutcome::GivenUp{"no key decrypts on this machine"}}));
    EXPECT_NE(lookup("OpenAI").exit_code, 0);
    EXPECT_TRUE(store->snapshot().legacy_secrets_imported);
}

TEST_F(FormerKeysIntoTheKeyring, ALockedKeyringIsCountedAtEachStartAndThenGivenUp) {
    const test::LockedKeyring locked("OpenAI", "sk-locked");
    ASSERT_EQ(locked.error(), "");
    test::write_file(dir / "secure.dat", test::key_file({{"OpenAI", "sk-former"}}));
    const KeyImportOutcome still_locked{KeyImportOutcome::Postponed{"the keyring is locked"}};
    EXPECT_EQ(run(envelope), still_locked);
    EXPECT_EQ(store->snapshot().legacy_secrets_attempts, 1U);
    EXPECT_EQ(run(envelope), still_locked);
    EXPECT_EQ(store->snapshot().legacy_secrets_attempts, 2U);
    EXPECT_EQ(run(envelope), (KeyImportOutcome{KeyImportOutcome::GivenUp{"the keyring stayed locked"}}));
    auto written = Settings::deserialize(test::read_file(dir / "settings.v2.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->legacy_secrets_attempts, 2U);
    EXPECT_TRUE(written->legacy_secrets_imported);
    EXPECT_TRUE(locked.locked());
}

}  // namespace
}  // namespace vellumary
