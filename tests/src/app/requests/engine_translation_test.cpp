// The blocking translation of the in-place replacement against a loopback provider and a real
// engine: the key rules, the wait for its own request, cancellation, the echo and blank answers,
// failures as the user sees them, and what is recorded afterwards.
#include "core/cache/memory_cache.h"
#include "core/history/history_store.h"
#include "core/secrets/secrets.h"
#include "src/app/requests/engine_translation.h"
#include "support/engine_fixture.h"
#include "support/fake_keyring.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Builds one server-sent event; the doubled braces are fmt's escapes for literal ones, and the
// blank line ends the event. Both arguments go in unescaped, so text must already be valid inside
// a JSON string, and finish must be a JSON value: null as it stands, but "stop" with its own
// quotes.
std::string piece(std::string_view text, std::string_view finish = "null") {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":{}}}]}}\n\n",
                       text, finish);
}

// A streamed answer of several pieces, so that the request's progress events come first.
std::vector<std::string> answer_of(std::string_view first, std::string_view second) {
    return {piece(first), piece(second), piece("", "\"stop\""), "data: [DONE]\n\n"};
}

// Polls for about five seconds, 500 rounds of 10 ms, and looks once more at the end. It returns as
// soon as the condition holds, so a passing test pays only for the time it needs.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Sets up two engines over one network. Each context gets an engine of its own for its request,
// while app_engine_ receives what is to be recorded. The handler runs on the server's threads, so
// the counters and lists it shares with the tests go through mutex_. Tests set status_, hold_ and
// pieces_ before they start the translation that reads them.
class EngineTranslationTest : public testing::Test {
protected:
    void SetUp() override {
        network_ = test::own_network(test::quick_client_settings());
        ASSERT_TRUE(network_.client);
        // The route is in place before the server starts, so no request can arrive without its
        // handler.
        server_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res);
        });
        server_.start();
        app_engine_ = test::loopback_engine(network_);
        keyring_ = std::make_shared<test::FakeKeyring>();
        key_store_ = std::make_shared<KeyStore>(keyring_);
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        {
            // The lock covers just the bookkeeping. Kept during the hold below, it would block
            // requests() and the cancellation test, which need the mutex while the request is
            // still open.
            std::lock_guard lock(mutex_);
            ++requests_;
            authorization_.push_back(req.get_header_value("Authorization"));
        }
        arrived_.notify_all();
        // Leaves the request without an answer for as long as wait_or_stop returns true.
        if (hold_) {
            while (server_.wait_or_stop(20ms)) {
            }
            return;
        }
        res.status = status_;
        if (status_ != 200) {
            res.set_content("{\"error\":{\"message\":\"no\"}}", "application/json");
            return;
        }
        res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
            // The pieces are read through this when the body is streamed, which is after serve has
            // returned, so the fixture has to outlive the response.
            for (const auto& p : pieces_) sink.write(p.data(), p.size());
            sink.done();
            return true;
        });
    }

    // A provider that lives on the loopback server: the local one, or the one whose address the
    // user supplies.
    std::unique_ptr<engine_translation::Context> context(std::string_view provider_id) {
        auto c = std::make_unique<engine_translation::Context>();
        // The result of find is dereferenced unchecked, so provider_id must be one the catalog
        // knows.
        c->provider = *catalog::find(provider_id);
        c->settings.ollama_server_url = server_.url("");
        c->settings.default_target_language = "fr";
        ProviderConfig& config = c->settings.providers[std::string(provider_id)];
        config.model = "model-1";
        if (provider_id == "OpenAICompatible") config.base_url = server_.url("");
        // Goes away with the context, unlike app_engine_, so what is to be stored has to leave
        // through the record hook.
        c->engine = test::loopback_engine(network_);
        c->key_store = key_store_;
        c->record = [this](EngineCommand command) {
            {
                std::lock_guard lock(mutex_);
                // The kind is noted first because send moves the command away.
                recorded_.push_back(stored_kind(command));
            }
            app_engine_->send(std::move(command));
        };
        // Ignores the interval it is given, so the rounds of waiting pass quickly.
        c->wait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
        return c;
    }

    // Takes over the context, so settings and hooks must be changed before the call, and a second
    // translation needs a new context.
    ReplaceTranslation translate(std::unique_ptr<engine_translation::Context> c, std::string_view text = "Hello") {
        return engine_translation::translate_blocking(std::move(c), text, cancel_);
    }

    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

    static std::string stored_kind(const EngineCommand& command) {
        if (std::holds_alternative<EngineCommand::StoreInCache>(command.value)) return "cache";
        if (std::holds_alternative<EngineCommand::BackupTranslation>(command.value)) return "backup";
        if (std::holds_alternative<EngineCommand::RecordTranslation>(command.value)) return "history";
        return "other";
    }

    // Members are destroyed in reverse order, so the network and the server, declared first, are
    // still there while app_engine_ shuts down.
    test::OwnNetwork network_;
    test::LoopbackServer server_;
    // Stands for the application's engine, which outlives every replacement's own.
    std::unique_ptr<Engine> app_engine_;
    std::shared_ptr<test::FakeKeyring> keyring_;
    std::shared_ptr<KeyStore> key_store_;
    // Shared with the running translation; stays false unless a test's wait hook raises it.
    ReplaceGate::CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::condition_variable arrived_;
    int requests_ = 0;
    std::vector<std::string> recorded_;  // what reached the application's engine
    std::vector<std::string> authorization_;
    int status_ = 200;
    bool hold_ = false;
    std::vector<std::string> pieces_ = answer_of("Bon", "jour");
};

TEST_F(EngineTranslationTest, TheLocalProviderTranslatesWithoutAskingTheKeyStore) {
    const auto result = translate(context("Ollama"));
    ASSERT_TRUE(result.has_value());
    // The two streamed pieces "Bon" and "jour" come back joined.
    EXPECT_EQ(*result, "Bonjour");
    EXPECT_EQ(keyring_->calls, 0);
    EXPECT_EQ(requests(), 1);
}

TEST_F(EngineTranslationTest, AStoredKeyIsSentOnlyToTheOriginItWasStoredFor) {
    struct Case {
        std::string_view name;
        std::string stored;                  // the keyring's entry; empty: none
        std::optional<std::string> key_host;  // what the settings say it belongs to
        std::string sent;                    // the Authorization header the provider saw
    };
    const std::string origin = server_.url("");
    // A key goes out only when its recorded address matches the server's. Without a recorded
    // address it is held back, since this provider has no fixed address to compare with, and a key
    // of spaces counts as none. An absent header reads as an empty string, hence the empty sent.
    // The translation succeeds in each row because this provider also works without a key.
    const Case cases[] = {
        {"stored for this address", "sk-1", origin, "Bearer sk-1"},
        {"stored for another address", "sk-2", "https://elsewhere.example", ""},
        {"stored without an address, provider without a fixed one", "sk-3", std::nullopt, ""},
        {"blank", "   ", origin, ""},
    };
    for (const Case& c : cases) {
        keyring_->entries["OpenAICompatible"] = c.stored;
        auto ctx = context("OpenAICompatible");
        // context() has already made this entry with the model and base URL; only the key's
        // address is added to it.
        ctx->settings.providers["OpenAICompatible"].key_host = c.key_host;
        const auto result = translate(std::move(ctx));
        ASSERT_TRUE(result.has_value()) << c.name;
        // The lock lasts to the end of the round and must be free again before the next request,
        // whose handler takes it.
        std::lock_guard lock(mutex_);
        EXPECT_EQ(authorization_.back(), c.sent) << c.name;
    }
}

TEST_F(EngineTranslationTest, AProviderThatNeedsAKeyFailsWithItsMissingKeyTextWhenNoneFits) {
    keyring_->entries["OpenAI"] = "sk-for-another-host";
    auto ctx = context("OpenAI");
    ctx->settings.providers["OpenAI"].key_host = "https://elsewhere.example";
    const auto result = translate(std::move(ctx));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (ReplaceFailure{ReplaceFailure::Kind::TranslateFailed, TranslateError::NoKey{"OpenAI"}}));
    // The missing key is found before anything goes over the network.
    EXPECT_EQ(requests(), 0);
}

TEST_F(EngineTranslationTest, TheKeySlotDecidesBeforeTheKeyStore) {
    auto failing = context("OpenAICompatible");
    // An error in the slot becomes the failure as it is, before any key is looked up. In the other
    // tests the slot stays as the context made it, and the key store is asked where the provider
    // can take a key.
    failing->key = TranslateError::NoProvider{};
    EXPECT_EQ(translate(std::move(failing)).error(),
              (ReplaceFailure{ReplaceFailure::Kind::TranslateFailed, TranslateError::NoProvider{}}));

    auto loaded = context("OpenAICompatible");
    // A key in the slot is sent although the settings name no key_host for it.
    loaded->key = SecretString(std::string_view("sk-loaded"));
    ASSERT_TRUE(translate(std::move(loaded)).has_value());
    // Covers both translations above: neither the failing slot nor the loaded one reached the
    // keyring.
    EXPECT_EQ(keyring_->calls, 0);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(authorization_.back(), "Bearer sk-loaded");
}

TEST_F(EngineTranslationTest, AnUnreadableKeyStoreCountsAsNoKey) {
    // A locked keyring does not stop a provider that can do without a key; the request goes out
    // with no Authorization header.
    keyring_->failure = KeyStoreError::keyring_locked("the keyring is locked");
    const auto result = translate(context("OpenAICompatible"));
    ASSERT_TRUE(result.has_value());
    std::lock_guard lock(mutex_);
    EXPECT_EQ(authorization_.back(), "");
}

TEST_F(EngineTranslationTest, RaisingTheCancelFlagEndsTheWaitAtTheNextRound) {
    // The server never answers, so the cancel flag is the only thing that can end this wait early.
    hold_ = true;
    auto ctx = context("Ollama");
    int rounds_after_cancel = 0;
    // Runs once per round. It waits up to 1 ms for the request to arrive, giving up the mutex
    // meanwhile so that the handler can count it, and then raises the flag. The flag is tested
    // before it is raised, so the raising round does not count itself; one more round would make
    // rounds_after_cancel 1.
    ctx->wait = [&](std::chrono::milliseconds interval) {
        EXPECT_EQ(interval, 20ms);
        if (cancel_->load()) ++rounds_after_cancel;
        std::unique_lock lock(mutex_);
        if (arrived_.wait_for(lock, 1ms, [this] { return requests_ > 0; })) cancel_->store(true);
    };
    const auto result = translate(std::move(ctx));
    EXPECT_EQ(result.error(), (ReplaceFailure{ReplaceFailure::Kind::Cancelled, std::nullopt}));
    EXPECT_EQ(rounds_after_cancel, 0);
}

TEST_F(EngineTranslationTest, AnAnswerThatRepeatsTheSourceIsAnEchoAndIsNotRecorded) {
    const std::string source = "Good morning everyone, how are you today";
    // Split in the middle of the sentence, so the echo only shows once the pieces are joined:
    // together they equal the source exactly.
    pieces_ = answer_of("Good morning everyone, ", "how are you today");
    auto history = std::make_shared<HistoryStore>(HistoryPlaces{std::nullopt, std::nullopt, false});
    auto ctx = context("Ollama");
    ctx->settings.default_source_language = "en";
    ctx->history = history;
    const auto result = translate(std::move(ctx), source);
    EXPECT_EQ(result.error(), (ReplaceFailure{ReplaceFailure::Kind::Echoed, std::nullopt}));
    std::this_thread::sleep_for(50ms);  // a wrongly sent record would have landed by now
    EXPECT_TRUE(history->snapshot().empty());
    // Looks at the commands as well, so a cache or backup record would be noticed too, not just a
    // history entry.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(EngineTranslationTest, AnAnswerBlankAfterItsTagFailsWithTheEmptyMessage) {
    // Once the "[fr]" tag is taken off, two spaces remain. That counts as no translation, and the
    // failure carries a message without text.
    pieces_ = answer_of("[fr]", "  ");
    const auto result = translate(context("Ollama"));
    EXPECT_EQ(result.error(), (ReplaceFailure{ReplaceFailure::Kind::TranslateFailed, TranslateError::Message{}}));
}

TEST_F(EngineTranslationTest, FailuresReachTheCallerAsTheUserSeesThem) {
    status_ = 401;
    const auto rejected = translate(context("OpenAICompatible"));
    ASSERT_FALSE(rejected.has_value());
    // The failure names the provider by its display name, not by the id "OpenAICompatible" used in
    // the settings.
    EXPECT_EQ(rejected.error(),
              (ReplaceFailure{ReplaceFailure::Kind::TranslateFailed, TranslateError::KeyRejected{"Compatible OpenAI"}}));

    // Nothing listens at the local server's address any more.
    auto unreachable = context("Ollama");
    const std::string address = "http://127.0.0.1:1";
    unreachable->settings.ollama_server_url = address;
    const auto result = translate(std::move(unreachable));
    ASSERT_FALSE(result.has_value());
    // The failure repeats the address from the settings, so the user can see which server was
    // tried.
    EXPECT_EQ(result.error(),
              (ReplaceFailure{ReplaceFailure::Kind::TranslateFailed, TranslateError::OllamaUnreachable{address}}));
}

// The replacement's own engine is gone when the answer is stored: the application's engine stores
// it, in the window's order.
TEST_F(EngineTranslationTest, AFinishedAnswerIsRecordedOnceAndAnsweredFromTheCacheTheSecondTime) {
    auto memory = std::make_shared<MemoryCache>();
    auto history = std::make_shared<HistoryStore>(HistoryPlaces{std::nullopt, std::nullopt, false});
    test::TempDir backups;
    // A translation uses up its context, so each one gets a new context. The memory cache and the
    // history are shared between them, which is what lets the second run find the first one's
    // answer.
    const auto with_stores = [&] {
        auto ctx = context("Ollama");
        ctx->cache = memory;
        ctx->history = history;
        ctx->settings.auto_backup_translations = true;
        ctx->settings.backup_directory_path = backups.path().string();
        return ctx;
    };
    ASSERT_EQ(translate(with_stores()), "Bonjour");
    // The hook notes each command before handing it on, so the order can be compared at once:
    // cache, then backup, then history.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"cache", "backup", "history"}));
    // The application's engine does the storing by itself, and it may finish after translate has
    // returned, so the stores are polled. The assertion also guards front() below against an empty
    // history.
    ASSERT_TRUE(eventually([&] { return memory->stats().entries == 1 && history->snapshot().size() == 1; }));
    const HistoryEntry entry = history->snapshot().front();
    EXPECT_EQ(entry.source_text, "Hello");
    EXPECT_EQ(entry.translated_text, "Bonjour");
    EXPECT_EQ(entry.provider, "Ollama");
    EXPECT_EQ(entry.target_language, "fr");

    // From here on the server would answer differently. "Bonjour" again, with the request count
    // still at 1, shows that the second answer came from the cache.
    pieces_ = answer_of("Something ", "else");
    ASSERT_EQ(translate(with_stores()), "Bonjour");
    EXPECT_EQ(requests(), 1);
    std::this_thread::sleep_for(50ms);  // a wrongly sent second record would have landed by now
    EXPECT_EQ(history->snapshot().size(), 1U);
    // Still the three commands of the first run: an answer from the cache is not stored, backed up
    // or entered in the history again.
    EXPECT_EQ(recorded().size(), 3U);
}

}  // namespace
}  // namespace vellumary
