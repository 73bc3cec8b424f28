// The key-store worker on a keyring in memory: what each request answers, what it logs, and
// what a store records in the settings.
#include "src/app/workers/key_store_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>
#include "support/captured_log.h"
#include "support/fake_keyring.h"
#include "support/key_store_worker_harness.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t openai = 0;
constexpr std::size_t claude = 1;
constexpr std::size_t compatible = 8;
constexpr auto long_wait = test::key_store_patience;

const KeyStoreError locked = KeyStoreError::keyring_locked("the session bus is gone");

// A keyring whose writes wait at a gate the test opens, to look at a store while it runs.
class GatedKeyring final : public KeyringBackend {
public:
    KeyAnswer get(std::string_view id) override { return inner.get(id); }
    KeyResult set(std::string_view id, std::string_view key) override {
        wait_at_gate();
        return inner.set(id, key);
    }
    KeyResult remove(std::string_view id) override {
        wait_at_gate();
        return inner.remove(id);
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once a write waits at the gate.
    bool await_writer() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, long_wait, [this] { return waiting_; });
    }

    test::FakeKeyring inner;

private:
    void wait_at_gate() {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool open_ = false;
};

class KeyStoreWorkerTest : public testing::Test {
protected:
    void start(std::shared_ptr<KeyringBackend> backend = nullptr) {
        if (!backend) backend = fake;
        keys = std::make_shared<KeyStore>(std::move(backend));
        run.settings = settings;
        run.start(keys);
    }
    void stop() { run.stop(); }
    void send(KeyStoreRequest request) { ASSERT_TRUE(run.send(std::move(request))); }
    std::vector<std::string> served() { return test::shown(run.served()); }

    std::shared_ptr<SettingsStore> file_settings(const std::set<std::string>& skip) {
        auto store = SettingsStore::load(folder / "settings.v2.json");
        EXPECT_TRUE(store->update([&](Settings& s) { s.legacy_secrets_skip = skip; }));
        return store;
    }
    std::set<std::string> skip_on_disk() {
        return SettingsStore::load(folder / "settings.v2.json")->snapshot().legacy_secrets_skip;
    }

    test::TempDir folder;
    std::shared_ptr<test::FakeKeyring> fake = std::make_shared<test::FakeKeyring>();
    std::shared_ptr<KeyStore> keys;
    std::shared_ptr<SettingsStore> settings;
    test::KeyStoreWorkerHarness run;
};

TEST_F(KeyStoreWorkerTest, LoadAndVerifyAnswerByWhatIsStoredAndWhetherTheImportHasEnded) {
    struct Case {
        std::optional<std::string> stored;
        bool import_done;
        std::string load_answer;
        std::optional<std::string> verify_answer;
    };
    const Case cases[] = {
        {" sk-1 ", false, "Key 0 ' sk-1 '", std::nullopt},  // handed on exactly as stored
        {" sk-1 ", true, "Key 0 ' sk-1 '", std::nullopt},
        {std::nullopt, false, "Key 0 none", "Missing 0"},
        {std::nullopt, true, "Missing 0", "Missing 0"},
        {" \t\u3000\n", false, "Key 0 none", "Missing 0"},
        {" \t\u3000\n", true, "Missing 0", "Missing 0"},
        {"", true, "Missing 0", "Missing 0"},
    };
    start();
    for (const Case& c : cases) {
        fake->entries.clear();
        if (c.stored) fake->entries["OpenAI"] = *c.stored;
        run.import_done->store(c.import_done);
        send(key_store::LoadKey{openai});
        send(key_store::VerifyKey{openai});
        std::vector<std::string> expected{c.load_answer};
        if (c.verify_answer) expected.push_back(*c.verify_answer);
        EXPECT_EQ(served(), expected) << c.stored.value_or("(none)") << " import done " << c.import_done;
    }
}

TEST_F(KeyStoreWorkerTest, AnUnreadableKeyIsLoggedLoadAnswersNoKeyAndVerifyNothing) {
    test::CapturedLog log;
    fake->failure = locked;
    run.import_done->store(true);
    start();
    send(key_store::LoadKey{claude});
    send(key_store::VerifyKey{claude});
    EXPECT_EQ(served(), std::vector<std::string>{"Key 1 none"});
    const std::string warning = "the Claude key could not be read (" + locked.text() + ")";
    EXPECT_EQ(log.tagged(), (std::vector<std::string>{"warn Vellumary::app " + warning, "warn Vellumary::app " + warning}));
    EXPECT_EQ(run.repaints->load(), 1);  // one answer, one repaint
}

TEST_F(KeyStoreWorkerTest, AStoreRecordsTheChoiceFirstThenStoresTheTrimmedKeyUnderTheStoreLock) {
    auto gated = std::make_shared<GatedKeyring>();
    settings = file_settings({});
    start(gated);
    std::mutex* store_lock = keys->lock_stores().mutex();
    send(key_store::StoreKey{SecretString("  sk-new \t"), "https://api.openai.com", openai, true});
    ASSERT_TRUE(gated->await_writer());
    // While the key is being written the choice is already on disk and no other store may run.
    EXPECT_EQ(skip_on_disk(), std::set<std::string>{"OpenAI"});
    EXPECT_FALSE(store_lock->try_lock());
    gated->open();
    EXPECT_EQ(served(), std::vector<std::string>{"Stored 0 https://api.openai.com assistant stored"});
    EXPECT_EQ(gated->inner.entries.at("OpenAI"), "sk-new");
    ASSERT_TRUE(store_lock->try_lock());
    store_lock->unlock();
}

TEST_F(KeyStoreWorkerTest, StoringAnEmptyKeyRemovesTheStoredOneAndALaterLoadSeesIt) {
    settings = file_settings({});
    fake->entries["OpenAICompatible"] = "old-key";
    run.import_done->store(true);
    start();
    send(key_store::StoreKey{SecretString(" \t "), "https://llm.example.org", compatible, false});
    send(key_store::LoadKey{compatible});
    send(key_store::StoreKey{SecretString("sk-2"), "https://llm.example.org", compatible, false});
    send(key_store::LoadKey{compatible});
    EXPECT_EQ(served(), (std::vector<std::string>{"Stored 8 https://llm.example.org removed", "Missing 8",
                                                         "Stored 8 https://llm.example.org stored", "Key 8 'sk-2'"}));
    EXPECT_EQ(fake->entries.at("OpenAICompatible"), "sk-2");
    EXPECT_EQ(skip_on_disk(), std::set<std::string>{"OpenAICompatible"});
}

TEST_F(KeyStoreWorkerTest, AFailedStoreWithdrawsOnlyAChoiceThatItRecorded) {
    struct Case {
        std::set<std::string> skip_before;
        std::set<std::string> skip_after;
    };
    const Case cases[] = {
        {{}, {}},
        {{"Claude"}, {"Claude"}},                      // recorded by an earlier store: kept
        {{"Gemini"}, {"Gemini"}},                      // another provider's choice is left alone
        {{"Claude", "Gemini"}, {"Claude", "Gemini"}},
    };
    fake->failure = locked;
    for (const Case& c : cases) {
        test::CapturedLog log;
        settings = file_settings(c.skip_before);
        start();
        send(key_store::StoreKey{SecretString("sk-ant"), "https://api.anthropic.com", claude, false});
        EXPECT_EQ(served(),
                  std::vector<std::string>{"Stored 1 https://api.anthropic.com failed: " + locked.text()});
        EXPECT_EQ(skip_on_disk(), c.skip_after);
        EXPECT_EQ(settings->snapshot().legacy_secrets_skip, c.skip_after);
        EXPECT_EQ(log.messages("Vellumary::app"),
                  std::vector<std::string>{"the Claude key could not be saved (" + locked.text() + ")"});
        stop();
    }
}

TEST_F(KeyStoreWorkerTest, AChoiceThatCannotBeWrittenIsLoggedAndTheKeyIsStillStored) {
    std::filesystem::create_directory(folder / "settings.v2.json");  // an unreadable file is never written over
    settings = SettingsStore::load(folder / "settings.v2.json");
    ASSERT_FALSE(settings->may_write());
    start();
    {
        test::CapturedLog log;
        send(key_store::StoreKey{SecretString("sk-1"), "https://api.openai.com", openai, false});
        EXPECT_EQ(served(), std::vector<std::string>{"Stored 0 https://api.openai.com stored"});
        EXPECT_EQ(fake->entries.at("OpenAI"), "sk-1");
        EXPECT_EQ(log.messages("Vellumary::app"),
                  std::vector<std::string>{"the OpenAI key's choice could not be recorded (" +
                                           std::string(blocked_settings_text) + ")"});
    }
    {
        // The choice counts as recorded in memory, so a failed store withdraws it, and that is
        // not written either.
        test::CapturedLog log;
        fake->failure = locked;
        send(key_store::StoreKey{SecretString("sk-1"), "https://api.anthropic.com", claude, false});
        EXPECT_EQ(served(), std::vector<std::string>{"Stored 1 https://api.anthropic.com failed: " + locked.text()});
        const std::string blocked(blocked_settings_text);
        EXPECT_EQ(log.messages("Vellumary::app"),
                  (std::vector<std::string>{"the Claude key's choice could not be recorded (" + blocked + ")",
                                            "the Claude key could not be saved (" + locked.text() + ")",
                                            "the Claude key's choice could not be withdrawn (" + blocked + ")"}));
        EXPECT_EQ(settings->snapshot().legacy_secrets_skip, std::set<std::string>{"OpenAI"});
    }
}

TEST_F(KeyStoreWorkerTest, WithoutSettingsNothingIsRecordedAndARowPastTheCatalogueIsRefused) {
    test::CapturedLog log;
    start();
    send(key_store::StoreKey{SecretString("sk-1"), "https://api.openai.com", openai, false});
    send(key_store::LoadKey{9});
    send(key_store::StoreKey{SecretString("k"), "", 12, false});
    const std::string no_name = KeyStoreError::no_provider_name().text();
    EXPECT_EQ(served(),
              (std::vector<std::string>{"Stored 0 https://api.openai.com stored", "Key 9 none", "Stored 12  failed: " + no_name}));
    EXPECT_EQ(fake->entries.size(), 1u);
    EXPECT_EQ(log.messages("Vellumary::app"), (std::vector<std::string>{"the  key could not be read (" + no_name + ")",
                                                                        "the  key could not be saved (" + no_name + ")"}));
}

TEST_F(KeyStoreWorkerTest, AFlushIsAnsweredOnlyOnceEveryEarlierRequestWasServed) {
    auto gated = std::make_shared<GatedKeyring>();
    start(gated);
    send(key_store::StoreKey{SecretString("sk-1"), "https://api.openai.com", openai, false});
    ASSERT_TRUE(gated->await_writer());
    EXPECT_FALSE(app::flush_key_store(*run.requests, 0ms));  // the store still runs: the wait gives up
    gated->open();
    EXPECT_TRUE(app::flush_key_store(*run.requests, long_wait));
    EXPECT_EQ(gated->inner.entries.at("OpenAI"), "sk-1");
    EXPECT_EQ(test::shown(run.answers->take()), std::vector<std::string>{"Stored 0 https://api.openai.com stored"});
}

TEST(KeyStoreFlush, AWorkerThatEndsWithoutAnsweringGivesNoAnswer) {
    auto [sender, receiver] = channel::make<KeyStoreRequest>();
    // Takes the flush and ends without serving it, as a worker that failed half-way does.
    std::thread worker([taken = std::move(receiver)]() mutable { (void)taken.receive(); });
    EXPECT_FALSE(app::flush_key_store(sender, long_wait));
    worker.join();
}

TEST_F(KeyStoreWorkerTest, WhenTheAppLetsGoTheWorkerServesWhatWasSentAndEnds) {
    auto gated = std::make_shared<GatedKeyring>();
    start(gated);
    send(key_store::StoreKey{SecretString("sk-1"), "https://api.openai.com", openai, false});
    send(key_store::LoadKey{openai});
    ASSERT_TRUE(gated->await_writer());
    run.requests.reset();
    gated->open();
    run.worker.join();
    EXPECT_EQ(test::shown(run.answers->take()),
              (std::vector<std::string>{"Stored 0 https://api.openai.com stored", "Key 0 'sk-1'"}));
    EXPECT_EQ(run.repaints->load(), 2);
}

}  // namespace
}  // namespace vellumary
