// The former key file's import over a keyring in memory and the tests' envelope: the file's
// limits, the members that count, the outcomes and what each leaves in the settings and the log.
#include "core/legacy/legacy_secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "support/captured_log.h"
#include "support/fake_envelope.h"
#include "support/fake_keyring.h"
#include "support/temp_dir.h"

namespace vellumary {

void PrintTo(const KeyImportOutcome& outcome, std::ostream* out) {
    std::visit(
        [out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, KeyImportOutcome::AlreadyImported>) *out << "AlreadyImported";
            if constexpr (std::is_same_v<T, KeyImportOutcome::NoFormerFile>) *out << "NoFormerFile";
            if constexpr (std::is_same_v<T, KeyImportOutcome::GivenUp>) *out << "GivenUp(" << value.reason << ")";
            if constexpr (std::is_same_v<T, KeyImportOutcome::Postponed>) *out << "Postponed(" << value.reason << ")";
            if constexpr (std::is_same_v<T, KeyImportOutcome::Imported>) {
                *out << fmt::format("Imported(stored [{}], present [{}], undecryptable [{}])",
                                    fmt::join(value.stored, ", "), fmt::join(value.already_present, ", "),
                                    fmt::join(value.undecryptable, ", "));
            }
        },
        outcome.value);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

KeyImportOutcome imported(Ids stored, Ids present = {}, Ids undecryptable = {}) {
    return {KeyImportOutcome::Imported{std::move(stored), std::move(present), std::move(undecryptable)}};
}
KeyImportOutcome given_up(std::string_view reason) { return {KeyImportOutcome::GivenUp{std::string(reason)}}; }
KeyImportOutcome postponed(std::string_view reason) { return {KeyImportOutcome::Postponed{std::string(reason)}}; }
const KeyImportOutcome no_former_file{KeyImportOutcome::NoFormerFile{}};

struct FailingReadCalls : files::FileSystemCalls {
    int read_error = 0;
    std::expected<std::string, IoError> read_at_most(const fs::path& path, uint64_t max_bytes) override {
        if (read_error != 0) return std::unexpected(IoError::from_errno(read_error));
        return FileSystemCalls::read_at_most(path, max_bytes);
    }
};

class FormerKeyImport : public testing::Test {
protected:
    KeyImportOutcome run() { return legacy_secrets::import(keys, *store, key_path(), envelope, calls); }
    KeyImportOutcome run_without_file() { return legacy_secrets::import(keys, *store, std::nullopt, envelope, calls); }
    void write_keys(const std::string& text) const { test::write_file(key_path(), text); }
    [[nodiscard]] fs::path key_path() const { return dir / "secure.dat"; }
    [[nodiscard]] std::optional<std::string> stored(const std::string& id) {
        std::lock_guard lock(backend->mutex);
        const auto found = backend->entries.find(id);
        if (found == backend->entries.end()) return std::nullopt;
        return found->second;
    }
    void claim(const std::string& id) {
        ASSERT_TRUE(store->update([&](Settings& settings) { settings.providers[id].has_api_key = true; }));
    }
    [[nodiscard]] std::vector<std::string> warnings() const { return log.messages(legacy_secrets::log_target); }

    test::TempDir dir;
    std::shared_ptr<test::FakeKeyring> backend = std::make_shared<test::FakeKeyring>();
    KeyStore keys{backend};
    std::shared_ptr<SettingsStore> store = SettingsStore::load(dir / "settings.v2.json");
    test::FakeEnvelope envelope;
    FailingReadCalls calls;
    test::CapturedLog log{log::Level::Warn};
};

TEST_F(FormerKeyImport, KeysReachTheStoreTrimmedAndTheOutcomeIsRecorded) {
    write_keys(test::key_file({{"OpenAI", " sk-open \n"}, {"Claude", "sk-ant"}},
                              {{"Theme", "\"dark\""}, {"ApiKey:  Gemini\t", "\"" + test::sealed("AIza") + "\""}}));
    EXPECT_EQ(run(), imported({"Gemini", "Claude", "OpenAI"}));
    EXPECT_EQ(stored("OpenAI"), "sk-open");
    EXPECT_EQ(stored("Claude"), "sk-ant");
    EXPECT_EQ(stored("Gemini"), "AIza");
    const Settings settings = store->snapshot();
    EXPECT_TRUE(settings.legacy_secrets_imported);
    EXPECT_TRUE(settings.legacy_claims_checked);
    for (const char* id : {"OpenAI", "Claude", "Gemini"}) {
        ASSERT_TRUE(settings.providers.contains(id)) << id;
        ProviderConfig expected;
        expected.has_api_key = true;
        EXPECT_EQ(settings.providers.at(id), expected);
    }
    EXPECT_TRUE(warnings().empty());
    // Written at once, so the next start does nothing at all.
    auto written = Settings::deserialize(test::read_file(dir / "settings.v2.json"));
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->legacy_secrets_imported);
    const int calls_before = backend->calls;
    EXPECT_EQ(run(), KeyImportOutcome{KeyImportOutcome::AlreadyImported{}});
    EXPECT_EQ(backend->calls, calls_before);
}

TEST_F(FormerKeyImport, TheFileIsReadUpToItsLimitAndNeverBeyond) {
    std::string exact = test::key_file({{"OpenAI", "sk-1"}});
    exact.insert(1, std::string(legacy_secrets::max_key_file_bytes - exact.size(), ' '));
    ASSERT_EQ(exact.size(), 65'536U);
    write_keys(exact);
    EXPECT_EQ(run(), imported({"OpenAI"}));

    ASSERT_TRUE(store->update([](Settings& settings) { settings.legacy_secrets_imported = false; }));
    write_keys(std::string(65'537, '['));  // never parsed
    EXPECT_EQ(run(), given_up("the file is larger than 1.15 ever wrote"));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "API keys of 1.15 not imported (the file is larger than 1.15 ever wrote): they are to be "
                              "entered again"}));
    EXPECT_TRUE(store->snapshot().legacy_secrets_imported);
}

TEST_F(FormerKeyImport, AMissingFileOrOneGoneBeforeTheReadIsNoFormerFileWithoutAWord) {
    EXPECT_EQ(run_without_file(), no_former_file);
    EXPECT_EQ(run(), no_former_file);
    write_keys(test::key_file({{"OpenAI", "sk"}}));
    calls.read_error = ENOENT;
    EXPECT_EQ(run(), no_former_file);
    EXPECT_TRUE(warnings().empty());
    EXPECT_FALSE(store->snapshot().legacy_secrets_imported);
    EXPECT_EQ(stored("OpenAI"), std::nullopt);
}

TEST_F(FormerKeyImport, AFileThatCannotBeReadIsPostponedAndAPipeNeverHoldsTheRun) {
    calls.read_error = EACCES;
    write_keys("{}");
    EXPECT_EQ(run(), postponed("the file cannot be read"));
    calls.read_error = 0;
    fs::remove(key_path());
    ASSERT_EQ(::mkfifo(key_path().c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(), postponed("the file cannot be read"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    fs::remove(key_path());
    fs::create_directory(key_path());
    EXPECT_EQ(run(), postponed("the file cannot be read"));
    EXPECT_EQ(warnings().back(), "API keys of 1.15 not imported yet (the file cannot be read): tried again at the next start");
    EXPECT_FALSE(store->snapshot().legacy_secrets_imported);
}

TEST_F(FormerKeyImport, BytesThatAreNotOneObjectOfTextsAreGivenUp) {
    for (std::string_view text : {"", "\xEF\xBB\xBF", "[]", R"({"ApiKey:OpenAI":1})", "{} {}", "null"}) {
        ASSERT_TRUE(store->update([](Settings& settings) { settings.legacy_secrets_imported = false; }));
        write_keys(std::string(text));
        EXPECT_EQ(run(), given_up("the file is not of 1.15's format")) << text;
    }
    ASSERT_TRUE(store->update([](Settings& settings) { settings.legacy_secrets_imported = false; }));
    write_keys("\xEF\xBB\xBF" + test::key_file({{"OpenAI", "sk"}}));
    EXPECT_EQ(run(), imported({"OpenAI"}));
}

TEST_F(FormerKeyImport, OnlyMembersWithTheExactPrefixAndAnIdCount) {
    const std::string value = "\"" + test::sealed("sk") + "\"";
    write_keys(test::key_file({}, {{"apikey:OpenAI", value},
                                   {"ApiKeyOpenAI", value},
                                   {"ApiKey:", value},
                                   {"ApiKey:   ", value},
                                   {"APIKEY:Claude", value},
                                   {"Api", value}}));
    EXPECT_EQ(run(), imported({}));
    EXPECT_TRUE(backend->entries.empty());
    EXPECT_TRUE(warnings().empty());
    const Settings settings = store->snapshot();
    EXPECT_TRUE(settings.legacy_secrets_imported);
    EXPECT_TRUE(settings.providers.empty());
}

TEST_F(FormerKeyImport, ValuesThatDoNotDecryptToTextAreListedOnce) {
    write_keys(test::key_file({{"A-good", "sk-good"}, {"F-blank", " \t\n"}, {"G-nothing", ""}},
                              {{"ApiKey:B-empty", R"("")"},
                               {"ApiKey:C-five", R"("QUJDR")"},
                               {"ApiKey:D-break", R"("QUJ\nQUJD")"},
                               {"ApiKey:E-pad", R"("Q===")"},
                               {"ApiKey:H-latin1", "\"" + test::sealed("caf\xE9") + "\""},
                               {"ApiKey:I-plain", R"("c2stcGxhaW4=")"},
                               {"ApiKey:J-\x01" "ctl", R"("")"}}));
    EXPECT_EQ(run(), imported({"A-good"}, {},
                              {"B-empty", "C-five", "D-break", "E-pad", "F-blank", "G-nothing", "H-latin1", "I-plain",
                               "J-\x01" "ctl"}));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "API keys of 1.15 not imported for B-empty, C-five, D-break, E-pad, F-blank, G-nothing, "
                              "H-latin1, I-plain, J-\\u{1}ctl: they do not decrypt here"}));
    EXPECT_EQ(stored("A-good"), "sk-good");
}

TEST_F(FormerKeyImport, WhenNoKeyDecryptsTheImportIsGivenUpWithoutListingIds) {
    write_keys(test::key_file({{"OpenAI", ""}}, {{"ApiKey:Claude", R"("Q===")"}}));
    EXPECT_EQ(run(), given_up("no key decrypts on this machine"));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "API keys of 1.15 not imported (no key decrypts on this machine): they are to be entered "
                              "again"}));
    EXPECT_TRUE(store->snapshot().legacy_secrets_imported);
}

TEST_F(FormerKeyImport, KeysTheUserAlreadyHasAreNeverTouched) {
    backend->entries["OpenAI"] = "sk-mine";
    ASSERT_TRUE(store->update([](Settings& settings) { settings.legacy_secrets_skip = {"Claude", "Grok"}; }));
    write_keys(test::key_file({{"OpenAI", "sk-former"}, {"Claude", "sk-ant-former"}, {"Grok", "xai-former"}}));
    backend->entries["Grok"] = "xai-mine";
    const int calls_before = backend->calls;
    EXPECT_EQ(run(), imported({}, {"Claude", "Grok", "OpenAI"}));
    EXPECT_EQ(stored("OpenAI"), "sk-mine");
    EXPECT_EQ(stored("Claude"), std::nullopt);
    EXPECT_EQ(stored("Grok"), "xai-mine");
    // OpenAI asked once; the skipped two once each for the confirmation only; no write.
    EXPECT_EQ(backend->calls - calls_before, 3);
    const Settings settings = store->snapshot();
    EXPECT_TRUE(settings.providers.at("OpenAI").has_api_key);
    EXPECT_TRUE(settings.providers.at("Grok").has_api_key);
    EXPECT_FALSE(settings.providers.contains("Claude"));
}

TEST_F(FormerKeyImport, TwoMembersOfOneIdStoreTheFirstInNameOrder) {
    write_keys(test::key_file({{"OpenAI", "sk-second"}, {" OpenAI", "sk-first"}}));
    EXPECT_EQ(run(), imported({"OpenAI"}, {"OpenAI"}));
    EXPECT_EQ(stored("OpenAI"), "sk-first");
}

TEST_F(FormerKeyImport, KeysWithControlCharactersAreStoredAsTheyDecrypted) {
    write_keys(test::key_file({{"A", std::string("sk-a\0b", 6)}, {"B", "sk\nline"}}));
    EXPECT_EQ(run(), imported({"A", "B"}));
    EXPECT_EQ(stored("A"), std::string("sk-a\0b", 6));
    EXPECT_EQ(stored("B"), "sk\nline");
}

TEST_F(FormerKeyImport, TwoHundredKeyMembersAllArrive) {
    std::vector<std::pair<std::string, std::string>> pairs;
    Ids ids;
    for (int i = 0; i < 200; ++i) {
        pairs.emplace_back(fmt::format("P{:03}", i), fmt::format("key-{}", i));
        ids.push_back(fmt::format("P{:03}", i));
    }
    write_keys(test::key_file(pairs));
    EXPECT_EQ(run(), imported(ids));
    EXPECT_EQ(stored("P199"), "key-199");
    EXPECT_EQ(store->snapshot().providers.size(), 200U);
}

TEST_F(FormerKeyImport, ALockedKeyringIsCountedAndGivenUpAtTheThirdLockedStart) {
    write_keys(test::key_file({{"OpenAI", "sk"}}));
    backend->failure = KeyStoreError::keyring_locked("locked");
    EXPECT_EQ(run(), postponed("the keyring is locked"));
    EXPECT_EQ(store->snapshot().legacy_secrets_attempts, 1U);
    EXPECT_EQ(run(), postponed("the keyring is locked"));
    EXPECT_EQ(store->snapshot().legacy_secrets_attempts, 2U);
    EXPECT_EQ(run(), given_up("the keyring stayed locked"));
    const Settings settings = store->snapshot();
    EXPECT_EQ(settings.legacy_secrets_attempts, 2U);
    EXPECT_TRUE(settings.legacy_secrets_imported);
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "API key store not readable for OpenAI: the system keyring is locked or did not answer: locked",
                  "API keys of 1.15 not imported yet (the keyring is locked): tried again at the next start",
                  "API key store not readable for OpenAI: the system keyring is locked or did not answer: locked",
                  "API keys of 1.15 not imported yet (the keyring is locked): tried again at the next start",
                  "API key store not readable for OpenAI: the system keyring is locked or did not answer: locked",
                  "API keys of 1.15 not imported (the keyring stayed locked): they are to be entered again"}));
}

TEST_F(FormerKeyImport, AKeyStoreFailureStopsAtThatKeyAndTheNextStartGoesOn) {
    write_keys(test::key_file({{"A", "ka"}, {"B", "kb"}, {"C", "kc"}}));
    backend->failures.emplace("B", KeyStoreError::keyring_refused("no"));
    EXPECT_EQ(run(), postponed("the key store cannot be read"));
    EXPECT_EQ(stored("A"), "ka");
    EXPECT_EQ(stored("C"), std::nullopt);
    EXPECT_FALSE(store->snapshot().legacy_secrets_imported);
    EXPECT_EQ(store->snapshot().legacy_secrets_attempts, 0U);
    EXPECT_EQ(warnings().front(), "API key store not readable for B: the system keyring refused the operation: no");

    backend->failures.clear();
    EXPECT_EQ(run(), imported({"B", "C"}, {"A"}));
    EXPECT_TRUE(store->snapshot().legacy_secrets_imported);
}

TEST_F(FormerKeyImport, AKeyTheStoreRefusesIsPostponedAtEveryStart) {
    write_keys(test::key_file({{"OpenAI", std::string(2'000, 'k')}}));
    for (int start = 0; start < 3; ++start) {
        EXPECT_EQ(run(), postponed("the key store refused a key"));
    }
    EXPECT_EQ(warnings().front(), "API key of 1.15 for OpenAI not stored: the system keyring refused the operation: a "
                                  "name or the key is too long for this keyring");
    const Settings settings = store->snapshot();
    EXPECT_EQ(settings.legacy_secrets_attempts, 0U);
    EXPECT_FALSE(settings.legacy_secrets_imported);
}

TEST_F(FormerKeyImport, AnIdTheStoreRefusesIsPassedOverAndTheKeysAfterItArrive) {
    const std::string long_id(600, 'A');
    const std::string nul_id("C\0x", 3);
    write_keys(test::key_file({{long_id, "k1"}, {nul_id, "k2"}, {"Claude", "sk-ant"}, {"OpenAI", "sk-open"}}));
    EXPECT_EQ(run(), imported({"Claude", "OpenAI"}));
    EXPECT_EQ(stored("Claude"), "sk-ant");
    EXPECT_EQ(stored("OpenAI"), "sk-open");
    EXPECT_EQ(stored("C"), std::nullopt);
    EXPECT_TRUE(store->snapshot().legacy_secrets_imported);
    const std::string refused = " not stored: the system keyring refused the operation: ";
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "API key of 1.15 for " + long_id + refused + "a name or the key is too long for this keyring",
                              "API key of 1.15 for C\\u{0}x" + refused + "a name holds a NUL character"}));
}

TEST_F(FormerKeyImport, AClaimOfAnIdTheStoreRefusesIsWithdrawnAndTheCheckDone) {
    for (const std::string& id : {std::string(600, 'A'), std::string("OpenAI\0x", 8)}) claim(id);
    backend->entries["OpenAI"] = "sk-open";
    EXPECT_EQ(run_without_file(), no_former_file);
    const Settings settings = store->snapshot();
    for (const auto& [id, config] : settings.providers) EXPECT_FALSE(config.has_api_key) << id.size();
    EXPECT_TRUE(settings.legacy_claims_checked);
}

TEST_F(FormerKeyImport, NoFormerFileChecksTheClaimsOnlyUntilTheyAreChecked) {
    claim("OpenAI");
    claim("Claude");
    backend->entries["Claude"] = "sk-ant";
    EXPECT_EQ(run(), no_former_file);
    Settings settings = store->snapshot();
    EXPECT_FALSE(settings.providers.at("OpenAI").has_api_key);
    EXPECT_TRUE(settings.providers.at("Claude").has_api_key);
    EXPECT_TRUE(settings.legacy_claims_checked);
    EXPECT_FALSE(settings.legacy_secrets_imported);
    // Checked once: a later claim stays as it is.
    claim("OpenAI");
    const int calls_before = backend->calls;
    EXPECT_EQ(run(), no_former_file);
    EXPECT_EQ(backend->calls, calls_before);
    EXPECT_TRUE(store->snapshot().providers.at("OpenAI").has_api_key);
}

TEST_F(FormerKeyImport, AFailedCheckLeavesTheClaimAndTheCheckOpen) {
    claim("OpenAI");
    backend->failure = KeyStoreError::keyring_locked("locked");
    EXPECT_EQ(run(), no_former_file);
    const Settings settings = store->snapshot();
    EXPECT_TRUE(settings.providers.at("OpenAI").has_api_key);
    EXPECT_FALSE(settings.legacy_claims_checked);
}

TEST_F(FormerKeyImport, ASettingsFileThatMayNotBeWrittenKeepsTheOutcomeInMemoryAndSaysSo) {
    // An unusable file whose copy cannot be made may not be written over this run.
    struct NoCopies : files::FileSystemCalls {
        std::expected<void, IoError> flush(int) override { return std::unexpected(IoError::from_errno(EIO)); }
    } no_copies;
    test::write_file(dir / "settings.v2.json", "{damaged");
    store = SettingsStore::load(dir / "settings.v2.json", no_copies);
    ASSERT_FALSE(store->may_write());
    write_keys(test::key_file({{"OpenAI", "sk"}}));
    EXPECT_EQ(run(), imported({"OpenAI"}));
    EXPECT_TRUE(store->snapshot().legacy_secrets_imported);
    EXPECT_EQ(test::read_file(dir / "settings.v2.json"), "{damaged");
    EXPECT_EQ(warnings().back(), "the import of 1.15's API keys could not be recorded (the settings file is unusable "
                                 "and was not backed up: left untouched): tried again at the next start");
}

// A keyring whose `set` waits inside until the test lets it go.
class Gate {
public:
    void arrive() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return opened_; });
    }
    void wait_arrived() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool opened_ = false;
};

// What the key-store worker does when the user stores a key: under the store lock, the id goes
// into the skip set, then the key is stored.
void store_users_key(KeyStore& keys, SettingsStore& store, const std::string& id, const std::string& key) {
    const auto held = keys.lock_stores();
    (void)store.update([&](Settings& settings) { settings.legacy_secrets_skip.insert(id); });
    ASSERT_TRUE(keys.set(id, key));
}

TEST_F(FormerKeyImport, AKeyTheUserStoresWhileTheImportHoldsTheStoreIsKept) {
    write_keys(test::key_file({{"OpenAI", "sk-former"}}));
    Gate gate;
    std::atomic<bool> held{false};
    backend->before_set = [&](std::string_view) {
        if (!held.exchange(true)) gate.arrive();
    };
    std::optional<KeyImportOutcome> outcome;
    std::thread importer([&] { outcome = run(); });
    gate.wait_arrived();
    std::thread user([&] { store_users_key(keys, *store, "OpenAI", "sk-mine"); });
    gate.open();
    importer.join();
    user.join();
    EXPECT_EQ(outcome, imported({"OpenAI"}));
    EXPECT_EQ(stored("OpenAI"), "sk-mine");
}

TEST_F(FormerKeyImport, AKeyTheUserIsStoringWhenTheImportComesIsNeverReplaced) {
    write_keys(test::key_file({{"OpenAI", "sk-former"}}));
    Gate gate;
    std::atomic<bool> held{false};
    backend->before_set = [&](std::string_view) {
        if (!held.exchange(true)) gate.arrive();
    };
    std::thread user([&] { store_users_key(keys, *store, "OpenAI", "sk-mine"); });
    gate.wait_arrived();
    std::optional<KeyImportOutcome> outcome;
    std::thread importer([&] { outcome = run(); });
    gate.open();
    user.join();
    importer.join();
    EXPECT_EQ(outcome, imported({}, {"OpenAI"}));
    EXPECT_EQ(stored("OpenAI"), "sk-mine");
    EXPECT_TRUE(store->snapshot().providers.at("OpenAI").has_api_key);
}

struct Base64Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
};

class FormerBase64 : public testing::TestWithParam<Base64Case> {};

TEST_P(FormerBase64, DecodesByTheFormerRules) {
    const auto decoded = legacy_secrets::decode_base64(GetParam().text);
    if (!GetParam().bytes) {
        EXPECT_EQ(decoded, std::nullopt) << GetParam().text;
        return;
    }
    ASSERT_TRUE(decoded) << GetParam().text;
    EXPECT_EQ(std::string_view(decoded->data(), decoded->size()), *GetParam().bytes) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormerBase64,
    testing::Values(Base64Case{"QQ==", "A"}, Base64Case{"QR==", "A"}, Base64Case{"QUI=", "AB"}, Base64Case{"QUJ=", "AB"},
                    Base64Case{"QUJD", "ABC"}, Base64Case{"QUJDRA==", "ABCD"}, Base64Case{"+/+/", "\xFB\xFF\xBF"},
                    Base64Case{"AAAA", std::string_view("\0\0\0", 3)}, Base64Case{"Q===", std::nullopt},
                    Base64Case{"====", std::nullopt}, Base64Case{"QQ==QUJD", std::nullopt},
                    Base64Case{"Q=JD", std::nullopt}, Base64Case{"QU=D", std::nullopt}, Base64Case{"QUJDR", std::nullopt},
                    Base64Case{"QUJ\nQUJD", std::nullopt}, Base64Case{"QUJ-", std::nullopt},
                    Base64Case{"QUJ_", std::nullopt}, Base64Case{"", std::nullopt}, Base64Case{"QQ", std::nullopt}));

}  // namespace
}  // namespace vellumary
