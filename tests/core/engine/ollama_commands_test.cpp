// The local server's check and model download from Engine::send, against a loopback server that
// speaks the server's API: the check's inventory, and a download that only its own number cancels.
#include "side_job_fixture.h"

namespace vellumary {
namespace {

using test::Reply;

class OllamaCommands : public test::SideJobFixture {
protected:
    [[nodiscard]] std::vector<AppEvent::OllamaPullEnded> pull_ends() {
        std::vector<AppEvent::OllamaPullEnded> ends;
        for (const auto& e : events()) {
            if (const auto* ended = e.get_if<AppEvent::OllamaPullEnded>()) ends.push_back(*ended);
        }
        return ends;
    }
    AppEvent::OllamaChecked check(uint64_t request) {
        engine_->send(EngineCommand::CheckOllama{base_, request});
        auto found = wait_for([request](const AppEvent& e) {
            const auto* checked = e.get_if<AppEvent::OllamaChecked>();
            return checked != nullptr && checked->request == request;
        });
        if (found.empty()) {
            ADD_FAILURE() << "no OllamaChecked for " << request;
            return {};
        }
        return *found.front().get_if<AppEvent::OllamaChecked>();
    }
};

TEST_F(OllamaCommands, TheCheckReportsTheServersVersionAndModels) {
    script("GET /api/version", Reply{200, R"({"version":"0.12.3"})"});
    script("GET /api/tags", Reply{200, R"({"models":[{"name":"gemma3:4b","model":"gemma3:4b","size":3338801804}]})"});
    script("POST /api/show", Reply{200, R"({"capabilities":["completion","vision"]})"});
    const auto checked = check(4);
    ASSERT_TRUE(checked.version);
    EXPECT_EQ(*checked.version, "0.12.3");
    ASSERT_EQ(checked.models.size(), 1U);
    EXPECT_EQ(checked.models[0].name, "gemma3:4b");
    EXPECT_EQ(checked.models[0].vision, VisionSupport::Yes);
}

TEST_F(OllamaCommands, ADownloadIsCancelledOnlyByItsOwnNumber) {
    script("POST /api/pull", Reply::held());
    engine_->send(EngineCommand::PullOllamaModel{base_, "gemma3:4b", 9});
    ASSERT_TRUE(wait_requests(1));
    engine_->send(EngineCommand::CancelOllamaPull{8});
    engine_->send(EngineCommand::CancelOllamaPull{9});
    const auto ended = wait_for([](const AppEvent& e) { return e.get_if<AppEvent::OllamaPullEnded>() != nullptr; });
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(*ended[0].get_if<AppEvent::OllamaPullEnded>(),
              (AppEvent::OllamaPullEnded{PullOutcome::cancelled(), 9}));
    // A later command's answer shows that nothing more came of the cancelled download.
    script("GET /api/version", Reply{500, "{}"});
    (void)check(10);
    engine_->send(EngineCommand::CancelOllamaPull{9});
    (void)check(11);
    EXPECT_EQ(pull_ends().size(), 1U);
}

TEST_F(OllamaCommands, AFinishedDownloadReportsItsOutcome) {
    script("POST /api/pull", Reply{200,
                                   "{\"status\":\"pulling manifest\"}\n"
                                   "{\"status\":\"pulling abc\",\"digest\":\"sha256:abc\",\"total\":100,\"completed\":100}\n"
                                   "{\"status\":\"success\"}\n",
                                   "application/x-ndjson"});
    engine_->send(EngineCommand::PullOllamaModel{base_, "gemma3:4b", 3});
    const auto ended = wait_for([](const AppEvent& e) { return e.get_if<AppEvent::OllamaPullEnded>() != nullptr; });
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(*ended[0].get_if<AppEvent::OllamaPullEnded>(), (AppEvent::OllamaPullEnded{PullOutcome::done(), 3}));
    const auto progress = events();
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const AppEvent& e) {
        const auto* step = e.get_if<AppEvent::OllamaPullProgress>();
        return step != nullptr && step->request == 3;
    }));
}

}  // namespace
}  // namespace vellumary
