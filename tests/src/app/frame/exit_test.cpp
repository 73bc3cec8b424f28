// The App's exit: a typed key stored and its flag in the settings file, nothing sent without one,
// a keyring that never answers, a first-frame run that keeps nothing, the engine's flush only for
// an engine that runs, and the document reader's bounded wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "core/base/threads.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/fake_keyring.h"
#include "support/key_store_worker_harness.h"

namespace vellumary {
namespace {

constexpr std::size_t openai = 0;

class ExitTest : public test::AppFixture {
protected:
    App& build_app(bool exit_after_first_frame = false) {
        with_bridge = true;
        auto start = record(false, exit_after_first_frame);
        start.key_store = std::make_shared<KeyStore>(fake);
        auto made = services.make(folder.path());
        made.sleep = [this](std::chrono::nanoseconds span) {
            slept += span;
            now += span;
        };
        // A command sent to the engine reaches its start, which counts it and finds no run time.
        made.engine.runtime = [this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
            ++engine_starts;
            return std::unexpected(std::make_error_code(std::errc::not_supported));
        };
        made.runtime_built = [this] { return runtime_built; };
        if (keyring_panics) start.key_store = std::make_shared<KeyStore>(std::make_shared<PanickingKeyring>());
        app.emplace(headless.context(), nullptr, std::move(start), std::move(made));
        app->clock_now = [this] { return now; };
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    void type_key(std::size_t index, std::string key) {
        row(index).key_text = SecretString(key);
        row(index).key_edited = true;
    }

    // A keyring whose stores fail half-way, ending the worker's thread without an answer.
    class PanickingKeyring final : public KeyringBackend {
    public:
        [[nodiscard]] KeyAnswer get(std::string_view) override { return std::optional<SecretString>(); }
        [[nodiscard]] KeyResult set(std::string_view, std::string_view) override {
            throw std::runtime_error("the keyring's library failed");
        }
        [[nodiscard]] KeyResult remove(std::string_view) override { return {}; }
    };

    std::shared_ptr<test::FakeKeyring> fake = std::make_shared<test::FakeKeyring>();
    bool keyring_panics = false;
    bool runtime_built = false;
    int engine_starts = 0;  // commands that reached the engine's start
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::chrono::nanoseconds slept{0};
};

TEST_F(ExitTest, ATypedKeyIsStoredAndItsFlagReachesTheSettingsFile) {
    build_app();
    ASSERT_TRUE(flush_key_store_worker());  // starts the key-store worker
    type_key(openai, "  sk-typed ");
    app->on_exit();
    EXPECT_EQ(fake->entries["OpenAI"], "sk-typed");
    EXPECT_TRUE(row(openai).has_api_key);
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
    app->document_readers->running = 1;
    test::CapturedLog log;
    app->on_exit();
    EXPECT_EQ(slept, std::chrono::seconds(1));
    EXPECT_EQ(log.messages("Vellumary::app"), std::vector<std::string>{"the reader of a document outlived the window"});
}

TEST_F(ExitTest, WithoutAnEngineNothingIsFlushed) {
    runtime_built = true;  // only the missing engine keeps the flush back
    build_app();
    app->on_exit();
    EXPECT_FALSE(app->engine_handle) << "the exit made an engine";
    EXPECT_EQ(engine_starts, 0);
    EXPECT_TRUE(sent_of<EngineCommand::Flush>().empty());
}

TEST_F(ExitTest, AnEngineIsFlushedOnlyWhenTheRunTimeWasBuilt) {
    for (const bool built : {false, true}) {
        runtime_built = built;
        engine_starts = 0;
        build_app();
        (void)app->engine();
        app->on_exit();
        EXPECT_EQ(engine_starts, built ? 1 : 0) << built;
    }
}

TEST_F(ExitTest, AKeyringWorkerThatEndsWithoutAnsweringIsReportedAndNothingIsApplied) {
    keyring_panics = true;
    build_app();
    ASSERT_TRUE(flush_key_store_worker());  // starts the key-store worker
    type_key(openai, "sk-typed");
    test::CapturedLog log;
    app->on_exit();
    const auto messages = log.messages("Vellumary::app");
    EXPECT_NE(std::ranges::find(messages, "the keyring did not answer the saves before the window closed"),
              messages.end());
    EXPECT_FALSE(row(openai).has_api_key);
}

}  // namespace
}  // namespace vellumary
