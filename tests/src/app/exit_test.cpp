// The App's exit: a typed key stored and its flag in the settings file, nothing sent without one,
// a first-frame run that keeps nothing, and the document reader's bounded wait.
#include <gtest/gtest.h>

#include "core/base/threads.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/fake_keyring.h"
#include "support/key_store_worker_harness.h"

namespace vellumary {
namespace {

// Index given to row(). The tests expect this row's key under the name "OpenAI" in the keyring and
// the settings.
constexpr std::size_t openai = 0;

// Runs the App on a fake keyring and a clock moved by the App's own sleeps, so a wait at exit
// costs no real time and its length can be read from `slept`.
class ExitTest : public test::AppFixture {
protected:
    App& build_app(bool exit_after_first_frame = false) {
        with_bridge = true;
        auto start = record(false, exit_after_first_frame);
        start.key_store = std::make_shared<KeyStore>(fake);
        auto made = services.make(folder.path());
        // Sleeping moves `now` as well as `slept`; if `now` stood still, a wait until a deadline
        // on clock_now would not end.
        made.sleep = [this](std::chrono::nanoseconds span) {
            slept += span;
            now += span;
        };
        // A second build_app() in one test destroys the first App here, so a reference kept from
        // the first call dangles. `slept` is not reset.
        app.emplace(headless.context(), nullptr, std::move(start), std::move(made));
        app->clock_now = [this] { return now; };
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    void type_key(std::size_t index, std::string key) {
        row(index).key_text = SecretString(key);
        row(index).key_edited = true;
    }

    std::shared_ptr<test::FakeKeyring> fake = std::make_shared<test::FakeKeyring>();
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::chrono::nanoseconds slept{0};
};

// The key is typed with spaces around it and must be stored without them.
TEST_F(ExitTest, ATypedKeyIsStoredAndItsFlagReachesTheSettingsFile) {
    build_app();
    ASSERT_TRUE(flush_key_store_worker());  // starts the key-store worker
    type_key(openai, "  sk-typed ");
    app->on_exit();
    EXPECT_EQ(fake->entries["OpenAI"], "sk-typed");
    EXPECT_TRUE(row(openai).has_api_key);
    // Loads the file anew, so the flag is checked on disk and not just in the row.
    const Settings saved = SettingsStore::load(folder.path() / "settings.v2.json")->snapshot();
    const auto entry = saved.providers.find("OpenAI");
    ASSERT_NE(entry, saved.providers.end());
    EXPECT_TRUE(entry->second.has_api_key);
}

TEST_F(ExitTest, WithoutATypedKeyOrASaveUnderWayTheKeyringIsNotAsked) {
    build_app();
    ASSERT_TRUE(flush_key_store_worker());  // starts the key-store worker
    fake->entries["OpenAI"] = "sk-stored";
    app->on_exit();
    EXPECT_TRUE(app->take_key_answers().empty());
    EXPECT_EQ(fake->entries["OpenAI"], "sk-stored");
}

// The run keeps neither key nor settings file, yet the document reader is still told to stop.
TEST_F(ExitTest, AFirstFrameRunStoresNothing) {
    build_app(true);
    ASSERT_TRUE(flush_key_store_worker());  // starts the key-store worker
    type_key(openai, "sk-typed");
    app->on_exit();
    EXPECT_FALSE(fake->entries.contains("OpenAI"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.v2.json"));
    EXPECT_TRUE(app->document_readers->stop.load());
}

TEST_F(ExitTest, TheDocumentReaderIsStoppedAndWaitedForAtMostASecond) {
    build_app();
    app->on_exit();
    EXPECT_TRUE(app->document_readers->stop.load());
    EXPECT_EQ(slept, std::chrono::nanoseconds(0));  // nothing runs: no wait at all

    build_app();
    // Nothing in the test lowers this count, so the wait runs to its limit: `slept` goes from 0 to
    // exactly one second, and the warning follows.
    app->document_readers->running = 1;
    test::CapturedLog log;
    app->on_exit();
    EXPECT_EQ(slept, std::chrono::seconds(1));
    EXPECT_EQ(log.messages("Vellumary::app"), std::vector<std::string>{"the reader of a document outlived the window"});
}

TEST_F(ExitTest, WithoutAnEngineNothingIsFlushed) {
    build_app();
    app->on_exit();
    EXPECT_TRUE(sent_of<EngineCommand::Flush>().empty());
}

}  // namespace
}  // namespace vellumary
