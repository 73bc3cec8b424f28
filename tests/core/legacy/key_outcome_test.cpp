// The record of a former-key import run in the settings, claim by claim.
#include "core/legacy/legacy_secrets.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/captured_log.h"
#include "support/fake_keyring.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

ProviderConfig config(bool has_key, std::optional<std::string> model = std::nullopt, bool enabled = false) {
    ProviderConfig entry;
    entry.model = std::move(model);
    entry.is_enabled = enabled;
    entry.has_api_key = has_key;
    return entry;
}

// One provider's state before the record, what the run confirmed, and what it ends as.
struct ClaimCase {
    std::string_view what;
    std::optional<ProviderConfig> before;  // none: no entry
    bool confirmed = false;
    enum class Keyring : uint8_t { NoKey, Key, Fails } keyring = Keyring::NoKey;
    std::optional<ProviderConfig> after;
    bool all_checked = true;
    int keyring_calls = 0;
};

class KeyOutcomeByClaim : public testing::TestWithParam<ClaimCase> {};

TEST_P(KeyOutcomeByClaim, EndsAsTheTableSays) {
    const ClaimCase& c = GetParam();
    test::TempDir dir;
    auto backend = std::make_shared<test::FakeKeyring>();
    KeyStore keys{backend};
    auto store = SettingsStore::load(dir / "settings.v2.json");
    if (c.keyring == ClaimCase::Keyring::Key) backend->entries["OpenAI"] = "sk";
    if (c.keyring == ClaimCase::Keyring::Fails) backend->failure = KeyStoreError::keyring_locked("locked");
    const std::set<std::string> confirmed = c.confirmed ? std::set<std::string>{"OpenAI"} : std::set<std::string>{};
    for (const bool retry_later : {false, true}) {
        test::CapturedLog log;
        const int calls_before = backend->calls;
        ASSERT_TRUE(store->update([&](Settings& settings) {
            settings.legacy_secrets_imported = false;
            settings.legacy_claims_checked = false;
            settings.providers.clear();
            if (c.before) settings.providers["OpenAI"] = *c.before;
            settings.providers["Other"] = config(false, "kept");
        }));
        legacy_secrets::record_outcome(keys, *store, confirmed, retry_later);
        const Settings settings = store->snapshot();
        SCOPED_TRACE(c.what);
        EXPECT_EQ(settings.legacy_secrets_imported, !retry_later);
        EXPECT_EQ(settings.legacy_claims_checked, c.all_checked);
        if (c.after) {
            ASSERT_TRUE(settings.providers.contains("OpenAI"));
            EXPECT_EQ(settings.providers.at("OpenAI"), *c.after);
        } else {
            EXPECT_FALSE(settings.providers.contains("OpenAI"));
        }
        EXPECT_EQ(settings.providers.at("Other"), config(false, "kept"));
        EXPECT_EQ(backend->calls - calls_before, c.keyring_calls);
        EXPECT_TRUE(log.tagged().empty());
        // What the record changed is in the file.
        auto written = Settings::deserialize(test::read_file(dir / "settings.v2.json"));
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, settings);
    }
}

using Keyring = ClaimCase::Keyring;

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyOutcomeByClaim,
    testing::Values(
        ClaimCase{.what = "no claim, nothing confirmed", .before = std::nullopt, .after = std::nullopt},
        ClaimCase{.what = "an entry without a claim is not asked about", .before = config(false, "m"),
                  .keyring = Keyring::Key, .after = config(false, "m")},
        ClaimCase{.what = "confirmed without an entry gains one", .before = std::nullopt, .confirmed = true, .after = config(true)},
        ClaimCase{.what = "confirmed over an entry without a key", .before = config(false, "m", true),
                  .confirmed = true, .after = config(true, "m", true)},
        ClaimCase{.what = "a claim that is also confirmed is not checked", .before = config(true, "m"),
                  .confirmed = true, .keyring = Keyring::Fails, .after = config(true, "m")},
        ClaimCase{.what = "a claim without a key is withdrawn", .before = config(true, "m", true),
                  .keyring = Keyring::NoKey, .after = config(false, "m", true), .keyring_calls = 1},
        ClaimCase{.what = "a claim with a key stays", .before = config(true), .keyring = Keyring::Key,
                  .after = config(true), .keyring_calls = 1},
        ClaimCase{.what = "a failed check keeps the claim and the check open", .before = config(true, "m"),
                  .keyring = Keyring::Fails, .after = config(true, "m"), .all_checked = false,
                  .keyring_calls = 1}));

struct Calls : files::FileSystemCalls {
    int rename_error = 0;
    int renames = 0;
    std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
        ++renames;
        if (rename_error != 0) return std::unexpected(IoError::from_errno(rename_error));
        return FileSystemCalls::rename(from, to);
    }
    void sleep(std::chrono::milliseconds) override {}
};

TEST(KeyOutcome, NothingToChangeStillWritesAChangeAnEarlierSaveLeftUnwritten) {
    test::TempDir dir;
    Calls calls;
    KeyStore keys{std::make_shared<test::FakeKeyring>()};
    Settings settings;
    settings.legacy_secrets_imported = true;
    settings.legacy_claims_checked = true;
    auto store = SettingsStore::carried_over(dir / "settings.v2.json", settings, calls);
    calls.rename_error = EIO;
    ASSERT_FALSE(store->save());
    calls.rename_error = 0;
    test::CapturedLog log;
    legacy_secrets::record_outcome(keys, *store, {}, false);
    EXPECT_TRUE(log.tagged().empty());
    auto written = Settings::deserialize(test::read_file(dir / "settings.v2.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, settings);
    // Saved now: a further call writes nothing.
    const int renames = calls.renames;
    legacy_secrets::record_outcome(keys, *store, {}, false);
    EXPECT_EQ(calls.renames, renames);
}

TEST(KeyOutcome, AFailedSaveIsLoggedAndTheRecordStaysInMemory) {
    test::TempDir dir;
    Calls calls;
    KeyStore keys{std::make_shared<test::FakeKeyring>()};
    auto store = SettingsStore::carried_over(dir / "settings.v2.json", Settings{}, calls);
    calls.rename_error = EIO;
    test::CapturedLog log;
    legacy_secrets::record_outcome(keys, *store, {"Claude"}, false);
    EXPECT_EQ(log.messages(legacy_secrets::log_target),
              (std::vector<std::string>{"the import of 1.15's API keys could not be recorded (Input/output error): "
                                        "tried again at the next start"}));
    EXPECT_TRUE(store->snapshot().legacy_secrets_imported);
    EXPECT_TRUE(store->snapshot().providers.at("Claude").has_api_key);
    EXPECT_FALSE(fs::exists(dir / "settings.v2.json"));
}

TEST(KeyOutcome, AStoreWithoutAFileRecordsInMemoryWithoutAWord) {
    KeyStore keys{std::make_shared<test::FakeKeyring>()};
    auto store = SettingsStore::without_file();
    test::CapturedLog log;
    legacy_secrets::record_outcome(keys, *store, {"OpenAI"}, true);
    EXPECT_TRUE(log.tagged().empty());
    EXPECT_FALSE(store->snapshot().legacy_secrets_imported);
    EXPECT_TRUE(store->snapshot().legacy_claims_checked);
    EXPECT_TRUE(store->snapshot().providers.at("OpenAI").has_api_key);
}

}  // namespace
}  // namespace vellumary
