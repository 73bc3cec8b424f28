// The in-place replacement end to end: an X client with an editable text and a selection, real
// XTest chords, the real clipboard, and a translation from a loopback provider through a real
// engine. Afterwards the client's text and the clipboard show what the user would see.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

#include "src/app/hotkeys/replace.h"
#include "src/platform/clipboard.h"
#include "support/engine_fixture.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/selection_client.h"
#include "x_wait.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Put on the clipboard before each test and expected there again afterwards, whatever the outcome.
constexpr std::string_view user_text = "the user's own clipboard";

// One event of a streamed chat answer; the empty line at its end closes it. piece("Bonjour") gives
// a "content" of "Bonjour" and a "finish_reason" of null. `finish` is put in as raw JSON, so a
// string brings its own quotes, as in "\"stop\"". The text is not escaped either. Doubled braces
// are fmt's way to write a single one.
std::string piece(std::string_view text, std::string_view finish = "null") {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":{}}}]}}\n\n",
                       text, finish);
}

// The fixed pauses at a quarter of their length: still real, so that X settles between the steps.
class QuarterSleeper final : public Sleeper {
public:
    // A pause of 100 ms becomes 25 ms.
    void sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration / 4); }
};

// Reads through a separate process, so the text has to come over the X selection as it would for
// any other program.
std::string clipboard_as_another_client_reads_it() {
    return test::run_process({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}).out;
}

// Three threads meet here: the test's own, the one run_replacement() starts, and the server's,
// which runs serve(). A replacement copies the selection, sends it to the loopback server, pastes
// the answer and puts the clipboard back. Failures arrive as reports in events_, which
// run_replacement() returns.
class ReplaceInPlace : public testing::Test {
protected:
    // How the server answers. Set it before run_replacement(), since serve() reads provider_
    // without taking the mutex.
    enum class Provider : uint8_t { Answers, Unauthorized, CutsTheStream, Holds };

    void SetUp() override {
        network_ = test::own_network(test::quick_client_settings());
        ASSERT_TRUE(network_.client);
        server_.server().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
            serve(res);
        });
        server_.start();
        ASSERT_TRUE(clipboard::write_text(user_text));
    }
    // Stopping the server also ends a handler that is still waiting in the Holds case, before the
    // members it uses are destroyed.
    void TearDown() override { server_.stop(); }

    void serve(httplib::Response& res) {
        {
            // Counted under the mutex and announced after it is released, so the cancel test can
            // wait until a request has really arrived.
            std::lock_guard lock(mutex_);
            ++requests_;
        }
        arrived_.notify_all();
        switch (provider_) {
            case Provider::Holds:
                // Waits in steps of 20 ms until the server stops and gives no answer, so only a
                // cancel can end the replacement early.
                while (server_.wait_or_stop(20ms)) {
                }
                return;
            case Provider::Unauthorized:
                res.status = 401;
                res.set_content("{\"error\":{\"message\":\"invalid key\"}}", "application/json");
                return;
            case Provider::CutsTheStream:
                res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
                    const std::string first = piece("Bonjour");
                    sink.write(first.data(), first.size());
                    return false;  // the connection ends in the middle of the answer
                });
                return;
            case Provider::Answers: break;
        }
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
            // The pieces join to "[fr] Bonjour le monde ". The language mark and the outer space
            // are there on purpose: the first test expects neither in the editor.
            for (const std::string& p : {piece("[fr] Bonjour"), piece(" le monde "), piece("", "\"stop\""),
                                         std::string("data: [DONE]\n\n")}) {
                sink.write(p.data(), p.size());
            }
            sink.done();
            return true;
        });
    }

    std::unique_ptr<engine_translation::Context> context() {
        auto c = std::make_unique<engine_translation::Context>();
        // The Ollama entry is used because its address comes from the settings and can point at
        // the loopback server.
        c->provider = *catalog::find("Ollama");
        c->settings.ollama_server_url = server_.url("");
        c->settings.default_target_language = "fr";
        c->settings.providers["Ollama"].model = "model-1";
        c->engine = test::loopback_engine(network_);
        return c;
    }

    // Runs one replacement on a thread of its own, as the application does; `meanwhile` runs on
    // the test's thread. Gives what was posted.
    std::vector<ReplaceReport> run_replacement(uint64_t limit = 204'800, const std::function<void()>& meanwhile = {}) {
        // The context can only be moved, so a shared pointer holds it and the lambda stays
        // copyable. The first call moves the context out, so one job can make its platform only
        // once.
        auto held = std::make_shared<std::unique_ptr<engine_translation::Context>>(context());
        ReplaceJob job;
        job.platform_maker = [this, held] {
            return replace::desktop_platform(replace::engine_translator(std::move(*held)), sleeper_);
        };
        job.gate = gate_;
        job.events = events_;
        job.length_limit = limit;
        // The thread uses `job` by reference; the join below comes before `job` goes out of scope.
        std::thread thread([&job] { replace::run(std::move(job)); });
        if (meanwhile) meanwhile();
        thread.join();
        // Whatever the outcome, the gate must be free again, or no further replacement could
        // start.
        EXPECT_FALSE(gate_->busy());
        std::vector<ReplaceReport> posted;
        // Only the reports of ended replacements are kept. A success and a cancel both give an
        // empty list, so those tests also look at the text.
        for (const AppEvent& e : events_->drain()) {
            if (const auto* ended = e.get_if<AppEvent::ReplaceEnded>()) posted.push_back(ended->report);
        }
        return posted;
    }

    // The paste count is checked as well as the text, since pasting the same words again would
    // leave the text equal.
    void expect_untouched(const test::SelectionClient& editor, std::string_view text) {
        EXPECT_EQ(editor.text(), text);
        EXPECT_EQ(editor.pastes(), 0);
        EXPECT_EQ(clipboard_as_another_client_reads_it(), user_text);
    }

    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    test::OwnNetwork network_;
    test::LoopbackServer server_;
    QuarterSleeper sleeper_;
    std::shared_ptr<ReplaceGate> gate_ = std::make_shared<ReplaceGate>();
    // The callback does nothing because no event loop runs here; run_replacement() drains the
    // queue after the join.
    std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>([](const AppEvent&) {});
    Provider provider_ = Provider::Answers;
    std::mutex mutex_;
    std::condition_variable arrived_;
    int requests_ = 0;
};

TEST_F(ReplaceInPlace, TheTranslationTakesTheSelectionsPlaceAndTheUsersClipboardComesBack) {
    test::SelectionClient editor("Say: ", "  hello world\n", "Thanks.");
    ASSERT_TRUE(editor.wait_until_focused());
    EXPECT_TRUE(run_replacement().empty());
    // The editor handles the paste on its own time, possibly after the replacement has returned,
    // so the count is waited for before the text is read.
    EXPECT_TRUE(test::eventually([&] { return editor.pastes() == 1; }));
    // The selection's two leading spaces and its line break stay: "Say: " + "  " + "Bonjour le
    // monde" + "\n" + "Thanks.".
    EXPECT_EQ(editor.text(), "Say:   Bonjour le monde\nThanks.");
    EXPECT_EQ(editor.copies(), 1);
    EXPECT_EQ(clipboard_as_another_client_reads_it(), user_text);
}

TEST_F(ReplaceInPlace, AProviderThatRefusesTheKeyLeavesTheTextAndReportsTheError) {
    provider_ = Provider::Unauthorized;
    test::SelectionClient editor("Say: ", "hello world", ".");
    ASSERT_TRUE(editor.wait_until_focused());
    const auto posted = run_replacement();
    ASSERT_EQ(posted.size(), 1U);
    // The report carries the selected text along with the error, although nothing was replaced.
    EXPECT_EQ(posted[0], (ReplaceReport{ReplaceOutcome::TranslationFailed, "hello world", std::nullopt,
                                        TranslateError::KeyRejected{"Ollama"}}));
    expect_untouched(editor, "Say: hello world.");
}

TEST_F(ReplaceInPlace, AStreamCutInTheMiddleLeavesTheTextAndReportsAFailedTranslation) {
    provider_ = Provider::CutsTheStream;
    test::SelectionClient editor("Say: ", "hello world", ".");
    ASSERT_TRUE(editor.wait_until_focused());
    const auto posted = run_replacement();
    ASSERT_EQ(posted.size(), 1U);
    EXPECT_EQ(posted[0].outcome, ReplaceOutcome::TranslationFailed);
    EXPECT_EQ(posted[0].selected, "hello world");
    // Only the presence of an error is checked, not its kind. The "Bonjour" that arrived before
    // the cut must not be pasted.
    EXPECT_TRUE(posted[0].error.has_value());
    expect_untouched(editor, "Say: hello world.");
}

TEST_F(ReplaceInPlace, ASelectionOverTheLimitIsNotTranslated) {
    test::SelectionClient editor("Say: ", "hello world", ".");
    ASSERT_TRUE(editor.wait_until_focused());
    // "hello world" has 11 bytes, one more than this limit of 10. The copy has to happen to learn
    // the length, but no request may go out.
    const auto posted = run_replacement(10);
    ASSERT_EQ(posted.size(), 1U);
    EXPECT_EQ(posted[0], (ReplaceReport{ReplaceOutcome::TooLong, "hello world", std::nullopt, std::nullopt}));
    EXPECT_EQ(requests(), 0);
    expect_untouched(editor, "Say: hello world.");
}

TEST_F(ReplaceInPlace, NothingSelectedIsReportedAndTheClipboardKeepsTheUsersText) {
    test::SelectionClient editor("Say: ", "", "hello world.");
    ASSERT_TRUE(editor.wait_until_focused());
    const auto posted = run_replacement();
    ASSERT_EQ(posted.size(), 1U);
    EXPECT_EQ(posted[0], (ReplaceReport{ReplaceOutcome::NothingSelected, std::nullopt, std::nullopt, std::nullopt}));
    // With an empty selection the editor has nothing to hand over, so it counts no copy and the
    // report holds no text.
    EXPECT_EQ(editor.copies(), 0);
    expect_untouched(editor, "Say: hello world.");
}

TEST_F(ReplaceInPlace, ACancelWhileWaitingForTheProviderPostsNothingAndChangesNothing) {
    provider_ = Provider::Holds;
    test::SelectionClient editor("Say: ", "hello world", ".");
    ASSERT_TRUE(editor.wait_until_focused());
    const auto posted = run_replacement(204'800, [this] {
        std::unique_lock lock(mutex_);
        // Cancelling only after the request has arrived makes sure that the cancel hits the wait
        // for the provider. The condition is checked before the first wait, so a request that came
        // earlier is not missed.
        ASSERT_TRUE(arrived_.wait_for(lock, 5s, [this] { return requests_ > 0; }));
        gate_->cancel();
    });
    EXPECT_TRUE(posted.empty());
    expect_untouched(editor, "Say: hello world.");
}

}  // namespace
}  // namespace vellumary
