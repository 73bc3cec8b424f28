// The local server's check and model download from Engine::send, against the loopback stand-in
// for the server: the check's inventory, and a download that only its own number cancels.
#include "side_job_fixture.h"
#include "support/ollama_stand_in.h"

namespace vellumary {
namespace {

// The recorder and the waiting come from SideJobFixture, but the commands go to ollama_, a server
// separate from the scripted one.
class OllamaCommands : public test::SideJobFixture {
protected:
    // Takes what has been recorded so far without waiting, so a test must first wait for something
    // that comes later.
    [[nodiscard]] std::vector<AppEvent::OllamaPullEnded> pull_ends() {
        std::vector<AppEvent::OllamaPullEnded> ends;
        for (const auto& e : events()) {
            if (const auto* ended = e.get_if<AppEvent::OllamaPullEnded>()) ends.push_back(*ended);
        }
        return ends;
    }
    AppEvent::OllamaChecked check(uint64_t request) {
        engine_->send(EngineCommand::CheckOllama{ollama_.address(), request});
        // Matching on the number keeps the answer to an earlier check from being taken for this
        // one.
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

    test::OllamaStandIn ollama_;
};

TEST_F(OllamaCommands, TheCheckReportsTheServersVersionAndModels) {
    ollama_.set_models({{"gemma3:4b", true}});
    const auto checked = check(4);
    ASSERT_TRUE(checked.version);
    EXPECT_EQ(*checked.version, "0.12.3");
    ASSERT_EQ(checked.models.size(), 1U);
    EXPECT_EQ(checked.models[0].name, "gemma3:4b");
    EXPECT_EQ(checked.models[0].vision, VisionSupport::Yes);
}

TEST_F(OllamaCommands, ADownloadIsCancelledOnlyByItsOwnNumber) {
    ollama_.hold_pull(true);
    engine_->send(EngineCommand::PullOllamaModel{ollama_.address(), "gemma3:4b", 9});
    // The held download must have reached the server first, so that the cancels meet a running
    // download.
    ASSERT_TRUE(ollama_.wait_requests(1));
    // Number 8 belongs to no download. Number 9 does, and the single end event must carry it.
    engine_->send(EngineCommand::CancelOllamaPull{8});
    engine_->send(EngineCommand::CancelOllamaPull{9});
    const auto ended = wait_for([](const AppEvent& e) { return e.get_if<AppEvent::OllamaPullEnded>() != nullptr; });
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(*ended[0].get_if<AppEvent::OllamaPullEnded>(),
              (AppEvent::OllamaPullEnded{PullOutcome::cancelled(), 9}));
    // A later command's answer shows that nothing more came of the cancelled download.
    ollama_.set_version(std::nullopt);
    (void)check(10);
    // The download has already ended, so cancelling it again must not post a second end. The check
    // that follows gives such an event time to show up before the count.
    engine_->send(EngineCommand::CancelOllamaPull{9});
    (void)check(11);
    EXPECT_EQ(pull_ends().size(), 1U);
}

TEST_F(OllamaCommands, AFinishedDownloadReportsItsOutcome) {
    ollama_.set_pull_percentages({100});
    engine_->send(EngineCommand::PullOllamaModel{ollama_.address(), "gemma3:4b", 3});
    const auto ended = wait_for([](const AppEvent& e) { return e.get_if<AppEvent::OllamaPullEnded>() != nullptr; });
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(*ended[0].get_if<AppEvent::OllamaPullEnded>(), (AppEvent::OllamaPullEnded{PullOutcome::done(), 3}));
    // Copied after the end event arrived, so progress posted before it is already in the record.
    const auto progress = events();
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const AppEvent& e) {
        const auto* step = e.get_if<AppEvent::OllamaPullProgress>();
        return step != nullptr && step->request == 3;
    }));
}

}  // namespace
}  // namespace vellumary
