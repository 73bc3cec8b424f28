// The live answer through the real engine: a loopback provider streams each piece when the test
// says so, and the App's frame logic shows what arrived.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>

#include "core/i18n/i18n.h"
#include "src/display/widgets/text_layout.h"
#include "support/app_fixture.h"
#include "support/engine_fixture.h"
#include "support/loopback_server.h"
#include "support/scripted_provider.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t ollama = 4;

using test::ScriptedProvider;
using test::sse_piece;

// Commands reach the real engine, which talks to a loopback server that the test feeds piece by
// piece. Events come back through the queue; its callback raises posted, and frames_until() runs
// another frame for each change, so the tests need no fixed pauses.
class StreamingThroughTheEngine : public test::AppFixture {
protected:
    void SetUp() override {
        i18n::set_language("en");
        network = test::own_network(test::client_deadlines(20s, 20s));
        ASSERT_TRUE(network.client);
        server.start();
        // The callback may run on an engine thread, so the counter changes under the mutex. The
        // notification follows after the lock is released, so the woken test thread does not block
        // on it at once.
        queue = std::make_shared<EventQueue>([this](const AppEvent&) {
            {
                std::lock_guard lock(posted_mutex);
                ++posted;
            }
            posted_changed.notify_all();
        });
        AppServices made = services.make(folder.path());
        // Without the recording sink the commands go to the engine, whose network is directed to
        // the loopback server just below.
        made.command_sink = nullptr;
        made.engine = test::loopback_seams(network);
        made.engine.task = task_end.task();
        app.emplace(headless.context(), nullptr, record(), std::move(made));
        auto& providers = app->view_state.settings.providers;
        providers.provider_id = "Ollama";
        providers.ollama_server_url = server.url("");
        row(ollama).model = "model-1";
        headless.settle([](toolkit::Ui&) {});
    }

    void TearDown() override {
        provider.stop();
        // The order matters. The app belongs to the base class and would outlive this fixture's
        // members, so it is ended here, then the engine's task is awaited, and only then does the
        // server it talks to stop.
        app.reset();
        EXPECT_TRUE(task_end.wait_for(20s));
        server.stop();
    }

    void start(std::string source) {
        app->view_state.source_text = std::move(source);
        headless.frame([this](toolkit::Ui& ui) { app->start_translation(ui.ctx(), true, false, false, false); });
    }

    // Runs frames as events arrive until the condition holds (or 20 s pass, which fails the test);
    // every frame's lines are kept for the checks that hold at all times.
    bool frames_until(const std::function<bool()>& condition) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            // The counter is read before the frame. An event posted while the frame runs then
            // makes posted differ from seen and the wait returns at once; reading it afterwards
            // could miss that event and sleep until the deadline.
            uint64_t seen = 0;
            {
                std::lock_guard lock(posted_mutex);
                seen = posted;
            }
            headless.frame([this](toolkit::Ui& ui) { app->logic(ui.ctx()); });
            // Recorded before the condition is tested, so the last frame is part of what
            // ever_shown() searches.
            every_frame.push_back(app->view_state.result_paragraphs);
            if (condition()) return true;
            std::unique_lock lock(posted_mutex);
            if (!posted_changed.wait_until(lock, give_up, [&] { return posted != seen; })) return false;
        }
    }

    bool shows(const std::vector<std::string>& expected) {
        return frames_until([&] { return app->view_state.result_paragraphs == expected; });
    }

    [[nodiscard]] bool ever_shown(std::string_view text) const {
        for (const auto& lines : every_frame) {
            for (const auto& line : lines) {
                if (line.find(text) != std::string::npos) return true;
            }
        }
        return false;
    }

    test::OwnNetwork network;
    test::LoopbackServer server;
    // Holds on to the server, so it must be declared after it.
    ScriptedProvider provider{server};
    test::EngineTaskEnd task_end;
    std::mutex posted_mutex;
    std::condition_variable posted_changed;
    uint64_t posted = 0;
    std::vector<std::vector<std::string>> every_frame;
};

TEST_F(StreamingThroughTheEngine, AfterEachPieceTheResultHoldsExactlyTheTextSoFar) {
    start("Hello world, how are you?");
    ASSERT_TRUE(provider.wait_for_requests(1));
    // The doubled backslashes send the two characters of a JSON escape, which the engine has to
    // decode. The expected texts below contain real line breaks instead.
    const std::vector<std::string> pieces = {"Bonjour le monde", ", comment", "\\nallez-vous", " ?\\n\\nFin"};
    const std::vector<std::string> shown_so_far = {"Bonjour le monde", "Bonjour le monde, comment",
                                                   "Bonjour le monde, comment\nallez-vous",
                                                   "Bonjour le monde, comment\nallez-vous ?\n\nFin"};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The next piece is not sent until the text so far is on screen, so a result that appeared
        // only at the end would fail at the first piece.
        provider.send(0, sse_piece(pieces[i]));
        EXPECT_TRUE(shows(widgets::split_lines(shown_so_far[i]))) << i;
    }
    // An empty piece ends the answer, which the wait for Done depends on.
    provider.send(0, "");
    ASSERT_TRUE(frames_until([this] { return app->view_state.result.job_state == JobState::Done; }));
    EXPECT_EQ(app->view_state.result_full_text, shown_so_far.back());
    EXPECT_EQ(app->view_state.result_paragraphs, widgets::split_lines(shown_so_far.back()));
}

TEST_F(StreamingThroughTheEngine, ALanguageTagSplitOverTwoPiecesIsNeverShown) {
    app->view_state.settings.general.secondary_language = "de";
    app->view_state.target_choice = i18n::language_index("fr");
    start("Guten Morgen, wie geht es?");
    ASSERT_TRUE(provider.wait_for_requests(1));
    // The tag is cut in the middle, and neither half is waited for, since neither may become
    // visible. The first text to appear is the word after it.
    provider.send(0, sse_piece("[d"));
    provider.send(0, sse_piece("e] "));
    provider.send(0, sse_piece("Bonjour"));
    EXPECT_TRUE(shows({"Bonjour"}));
    provider.send(0, sse_piece(", comment \u00e7a va ?"));
    EXPECT_TRUE(shows({"Bonjour, comment \u00e7a va ?"}));
    provider.send(0, "");
    ASSERT_TRUE(frames_until([this] { return app->view_state.result.job_state == JobState::Done; }));
    EXPECT_EQ(app->view_state.result_full_text, "Bonjour, comment \u00e7a va ?");
    // The tag is not simply thrown away: its code becomes the detected language.
    EXPECT_EQ(app->view_state.result.detected_language, "de");
    EXPECT_FALSE(ever_shown("["));
    EXPECT_FALSE(ever_shown("e]"));
}

TEST_F(StreamingThroughTheEngine, ACancelOrANewerRequestDropsLateProgress) {
    start("The first text to translate");
    ASSERT_TRUE(provider.wait_for_requests(1));
    provider.send(0, sse_piece("Le premier texte"));
    EXPECT_TRUE(shows({"Le premier texte"}));
    headless.frame([this](toolkit::Ui& ui) { app->cancel_request(ui.ctx()); });
    EXPECT_EQ(app->view_state.result.job_state, JobState::Cancelled);
    // These pieces belong to the cancelled request. They are sent before the second one starts, so
    // they may arrive at any time during it and must still change nothing.
    provider.send(0, sse_piece(" en retard"));
    provider.send(0, "");

    start("The second text to translate");
    ASSERT_TRUE(provider.wait_for_requests(2));
    provider.send(1, sse_piece("Le deuxi\u00e8me texte"));
    EXPECT_TRUE(shows({"Le deuxi\u00e8me texte"}));

    // A third request replaces the second while it streams.
    start("The third text to translate");
    ASSERT_TRUE(provider.wait_for_requests(3));
    // The replaced request gets its late text and its end before the third gets anything, so
    // neither may be taken for the third's progress or completion.
    provider.send(1, sse_piece(" aussi en retard"));
    provider.send(1, "");
    provider.send(2, sse_piece("Le troisi\u00e8me texte"));
    provider.send(2, "");
    ASSERT_TRUE(frames_until([this] { return app->view_state.result.job_state == JobState::Done; }));
    EXPECT_EQ(app->view_state.result_full_text, "Le troisi\u00e8me texte");
    // This part occurs in both late pieces, so one search over the recorded frames covers the
    // cancelled and the replaced request.
    EXPECT_FALSE(ever_shown("en retard"));
}

}  // namespace
}  // namespace vellumary
