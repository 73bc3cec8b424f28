// The user's Cancel and the key-store's answers: which waiting start goes on, which is reported,
// and which key a provider row takes.
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

// Positions in the provider list, valid both for row() and for catalog::PROVIDERS. Rows 4 and 8
// take their address from the settings, which is why a stored key is bound more strictly to its
// host there.
constexpr std::size_t openai = 0;
constexpr std::size_t claude = 1;
constexpr std::size_t ollama = 4;
constexpr std::size_t compatible = 8;

// The tests park a start that waits for a key, hand the app an answer of the key store through
// on_key_loaded, and look at what was sent, shown or left waiting. The store itself is not
// involved: key_loaded() plays its part.
class KeyResumption : public test::AppFixture {
protected:
    void SetUp() override {
        i18n::set_language("en");
        build();
        auto& providers = app->view_state.settings.providers;
        // The host of a key is derived from these addresses. Without one for rows 4 and 8,
        // current_host() would have no value to return.
        providers.ollama_server_url = "http://127.0.0.1:11434";
        row(compatible).base_url_text = "https://llm.example.org/v1";
        row(compatible).model = "m";
    }

    template <typename Operation>
    bool in_frame(Operation operation) {
        headless.settle([](toolkit::Ui&) {});
        const auto out = headless.frame([&](toolkit::Ui& ui) { operation(ui.ctx()); });
        return out.repaint_after && *out.repaint_after <= 0;
    }

    // std::nullopt stands for a store that found no key, which is not the same as an answer
    // holding a blank one. The key is passed as a SecretString that the app takes over.
    void key_loaded(std::size_t index, std::optional<std::string_view> key) {
        std::optional<SecretString> secret;
        if (key) secret.emplace(*key);
        in_frame([&](toolkit::Context& context) { app->on_key_loaded(context, index, std::move(secret)); });
    }

    std::string current_host(std::size_t index) {
        const auto& providers = app->view_state.settings.providers;
        const ProviderConfig config = App::provider_row(providers.rows, index);
        // Uses the address the row has now, so the result follows a change of the settings.
        // value() throws if the address yields no host, which ends the test instead of comparing
        // with nothing.
        return catalog::key_host(catalog::PROVIDERS[index], config.base_url, providers.ollama_server_url).value();
    }

    // A user's text start of `index` that waits for its key.
    void park_text_start(std::size_t index, KeyWaiter waiter = KeyWaiter::User) {
        app->view_state.settings.providers.provider_id = std::string(catalog::PROVIDERS[index].id);
        app->view_state.source_text = "Hello";
        // The row claims a stored key while its text is not loaded, the very state in which a
        // start has to wait for the store.
        row(index).has_api_key = true;
        // The third value asks for an improvement instead of a translation. The resumed job is
        // checked for it, so the choice must survive the wait.
        app->pending_key_start = PendingKeyStart{index, false, true, waiter};
    }

    // A start may go through the cache or straight to the provider, depending on the settings.
    // Counting both commands keeps the tests independent of that choice.
    std::size_t text_sends() const {
        return sent_of<EngineCommand::TranslateTextWithCache>().size() + sent_of<EngineCommand::TranslateText>().size();
    }
};

struct HostCase {
    const char* name;
    std::size_t row;
    std::optional<std::string> recorded_host;  // "current": the origin of the row's address now
    bool accepted;
};

// A recorded host that differs from the row's present one refuses the key in any of these rows. A
// missing host is accepted for OpenAI, but not for the two rows whose address the user sets: there
// nothing tells which server the key was meant for.
TEST_F(KeyResumption, AKeyIsTakenOnlyForItsRecordedHostAndRowsFourAndEightNeedOne) {
    const HostCase cases[] = {
        {"OpenAI without a host", openai, std::nullopt, true},
        {"OpenAI, same host", openai, "current", true},
        {"OpenAI, other host", openai, "https://elsewhere.example", false},
        {"Ollama without a host", ollama, std::nullopt, false},
        {"Ollama, same host", ollama, "current", true},
        {"compatible without a host", compatible, std::nullopt, false},
        {"compatible, same host", compatible, "current", true},
        {"compatible, address changed", compatible, "https://old.example.org", false},
    };
    for (const HostCase& c : cases) {
        services.sent.clear();
        ProviderRow& entry = row(c.row);
        entry.key_text = SecretString();
        entry.key_edited = false;
        entry.has_api_key = false;
        entry.key_missing = c.accepted;  // the answer must flip both flags
        // The list must be idle for a first key to request the models; a list already loaded would
        // send nothing and hide the difference.
        entry.model_list = ModelListState::Idle{};
        // "current" is resolved here, because the host can be worked out only once the fixture has
        // set the addresses.
        entry.key_host = c.recorded_host == "current" ? std::optional(current_host(c.row)) : c.recorded_host;
        key_loaded(c.row, "sk-answer");
        EXPECT_EQ(entry.has_api_key, c.accepted) << c.name;
        EXPECT_EQ(entry.key_missing, !c.accepted) << c.name;
        EXPECT_EQ(entry.key_text.view(), c.accepted ? "sk-answer" : "") << c.name;
        // A first key asks for the provider's models.
        EXPECT_EQ(sent_of<EngineCommand::ListModels>().size(), c.accepted ? 1u : 0u) << c.name;
    }
}

// A store without a usable key says nothing new about the row, so its flags stay. A field the user
// is typing in wins over the stored key, which must not replace the text.
TEST_F(KeyResumption, ABlankOrMissingKeyChangesNoRowAndAnEditedFieldKeepsItsText) {
    row(openai).has_api_key = true;
    key_loaded(openai, "   ");
    EXPECT_TRUE(row(openai).has_api_key);
    EXPECT_EQ(row(openai).key_text.view(), "");
    key_loaded(openai, std::nullopt);
    EXPECT_TRUE(row(openai).has_api_key);
    EXPECT_FALSE(row(openai).key_missing);

    row(openai).key_text = SecretString("typed");
    row(openai).key_edited = true;
    row(openai).models = {"gpt-x"};
    row(openai).model_list = ModelListState::Loaded{};
    key_loaded(openai, "sk-stored");
    EXPECT_EQ(row(openai).key_text.view(), "typed");
    EXPECT_TRUE(services.sent.empty());  // the list was loaded already
}

// Rows run from 0 to 8. A larger index has to be turned away before it is used on the rows, and
// the start waiting for OpenAI must not be ended by it, even when the answer holds no key.
TEST_F(KeyResumption, RowsNineAndAboveAreIgnored) {
    park_text_start(openai);
    key_loaded(9, "sk-x");
    key_loaded(255, std::nullopt);
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::User);
    EXPECT_TRUE(services.sent.empty());
}

// `sends` and `reports` are never both true. Both are false for an automatic start with a refused
// key: it ends silently, as the user did not ask for it.
struct TextSlotCase {
    const char* name;
    std::optional<std::string> recorded_host;
    KeyWaiter waiter;
    bool sends;
    bool reports;
};

TEST_F(KeyResumption, AWaitingTextStartGoesOnOrIsReportedByTheKeysHost) {
    const TextSlotCase cases[] = {
        {"user start, key fits", std::nullopt, KeyWaiter::User, true, false},
        {"automatic start, key fits", std::nullopt, KeyWaiter::Automatic, true, false},
        {"user start, key of another host", "https://elsewhere.example", KeyWaiter::User, false, true},
        {"automatic start, key of another host", "https://elsewhere.example", KeyWaiter::Automatic, false, false},
    };
    for (const TextSlotCase& c : cases) {
        services.sent.clear();
        // The notice, the text job and the key text are reset in each round. What an earlier case
        // left there would otherwise count as the outcome of this one.
        app->view_state.result.notice.reset();
        app->text_job.reset();
        park_text_start(openai, c.waiter);
        row(openai).key_text = SecretString();
        row(openai).key_host = c.recorded_host;
        key_loaded(openai, "sk-answer");
        // The waiter is cleared in each case, whether the start goes on or not, so a second answer
        // cannot begin it again.
        EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody) << c.name;
        EXPECT_EQ(text_sends(), c.sends ? 1u : 0u) << c.name;
        if (c.sends) {
            // The resumed job keeps the mark of who started it, since the handling of its end
            // depends on that mark.
            EXPECT_EQ(app->text_job->automatic, c.waiter == KeyWaiter::Automatic) << c.name;
            EXPECT_TRUE(app->text_job->summary.improve) << c.name;
        }
        ASSERT_EQ(app->view_state.result.notice.has_value(), c.reports) << c.name;
        if (c.reports) {
            EXPECT_EQ(app->view_state.result.notice->text,
                      "No provider configured. Please add an API key in Preferences.");
            EXPECT_EQ(app->view_state.result.notice->kind, 1);
        }
    }
}

// The row says a key is stored, the keyring answered none (a locked collection, no service, a
// blank key): the compatible server needs no key, so every waiting start goes on without one
// instead of asking again.
TEST_F(KeyResumption, OneAnswerWithoutAKeySettlesEveryWaitingStartOfTheCompatibleServer) {
    for (const KeyWaiter waiter : {KeyWaiter::User, KeyWaiter::Automatic}) {
        services.sent.clear();
        app->text_job.reset();
        park_text_start(compatible, waiter);
        key_loaded(compatible, std::nullopt);
        EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody) << int(waiter);
        ASSERT_EQ(text_sends(), 1u) << int(waiter);
        const auto plain = sent_of<EngineCommand::TranslateText>();
        const auto cached = sent_of<EngineCommand::TranslateTextWithCache>();
        // Exactly one of the two lists holds the request, as the check on text_sends() has made
        // sure, so indexing the other one is valid.
        const TranslationRequest& request = plain.empty() ? *cached[0]->request : *plain[0]->request;
        EXPECT_FALSE(request.api_key.has_value()) << int(waiter);
        EXPECT_FALSE(app->view_state.result.notice.has_value()) << int(waiter);
    }

    services.sent.clear();
    // An image and scanned pages wait for the same row at once. One answer must settle both, and
    // each request has to go out without a key rather than with an empty one.
    app->parked_image = ParkedImage{ImageItem{}, ParkedWait::Key, compatible};
    app->parked_pages = ParkedPages{{ScannedPage{}}, ParkedWait::Key, compatible};
    key_loaded(compatible, std::nullopt);
    EXPECT_FALSE(app->parked_image || app->parked_pages);
    // The image's job is stopped by the pages' start that follows it.
    const auto images = sent_of<EngineCommand::TranslateImage>();
    const auto pages = sent_of<EngineCommand::TranslateDocument>();
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(images[0]->request->api_key.has_value());
    EXPECT_FALSE(pages[0]->request->api_key.has_value());
}

// A provider that needs a key and got none: the waiting start ends with the error, once.
TEST_F(KeyResumption, OneAnswerWithoutAKeyEndsAWaitingStartOfAProviderThatNeedsOne) {
    park_text_start(openai);
    // The row had claimed a stored key. The same answer lets the compatible server go on, but here
    // it ends the wait: nothing is sent, and the user sees the error.
    key_loaded(openai, std::nullopt);
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
    EXPECT_EQ(text_sends(), 0u);
    ASSERT_TRUE(app->view_state.result.notice.has_value());
    EXPECT_EQ(app->view_state.result.notice->text, "No provider configured. Please add an API key in Preferences.");
    EXPECT_EQ(app->view_state.result.notice->kind, 1);
}

TEST_F(KeyResumption, AnAnswerForAnotherProviderLeavesTheWaitingStartsInPlace) {
    park_text_start(openai);
    app->parked_image = ParkedImage{ImageItem{}, ParkedWait::Key, openai};
    app->parked_pages = ParkedPages{{ScannedPage{}}, ParkedWait::Key, openai};
    app->speech_key_wait =
        SpeechKeyWait{SpeechKind::ReadAloud, VoiceChoice::default_for(SpeechKind::ReadAloud), "t", openai};
    // Text, image, pages and speech all wait for OpenAI, and Claude's key arrives. Each wait
    // carries its own provider index, so none of them may be resumed or dropped.
    key_loaded(claude, "sk-claude");
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::User);
    EXPECT_TRUE(app->parked_image && app->parked_pages && app->speech_key_wait);
    EXPECT_EQ(text_sends(), 0u);
}

TEST_F(KeyResumption, AWaitingImageOrPagesGoOnWithTheKeyOrAreDropped) {
    app->view_state.settings.providers.provider_id = "OpenAI";
    row(openai).has_api_key = true;
    app->parked_image = ParkedImage{ImageItem{}, ParkedWait::Key, openai};
    key_loaded(openai, "sk-img");
    ASSERT_EQ(sent_of<EngineCommand::TranslateImage>().size(), 1u);
    // The request carries the key that just arrived, not merely some key, so the row must be
    // filled before the waiting image is started.
    EXPECT_EQ(sent_of<EngineCommand::TranslateImage>()[0]->request->api_key->view(), "sk-img");
    EXPECT_FALSE(app->parked_image.has_value());

    // A refused key: the pages are dropped with the provider error.
    row(openai).key_text = SecretString();
    row(openai).key_host = "https://elsewhere.example";
    app->parked_pages = ParkedPages{{ScannedPage{}}, ParkedWait::Key, openai};
    key_loaded(openai, "sk-img");
    EXPECT_FALSE(app->parked_pages.has_value());
    EXPECT_TRUE(sent_of<EngineCommand::TranslateDocument>().empty());
    ASSERT_TRUE(app->view_state.result.notice.has_value());
    EXPECT_EQ(app->view_state.result.notice->text, "No provider configured. Please add an API key in Preferences.");
}

// Three reasons to keep waiting, tried in turn: another provider is active, a document is being
// read, or the item waits for the user's answer instead of a key. In each the key arrives, yet the
// item is neither sent nor dropped.
TEST_F(KeyResumption, AParkedItemWaitsOnWhileADocumentIsReadOrAnotherProviderIsActive) {
    row(openai).has_api_key = true;
    app->parked_image = ParkedImage{ImageItem{}, ParkedWait::Key, openai};
    app->view_state.settings.providers.provider_id = "Claude";
    key_loaded(openai, "sk-img");
    EXPECT_TRUE(app->parked_image.has_value());

    app->view_state.settings.providers.provider_id = "OpenAI";
    app->view_state.import_name = "report.pdf";
    key_loaded(openai, "sk-img");
    EXPECT_TRUE(app->parked_image.has_value());
    // An item waiting for the user's answer is not the key's.
    app->view_state.import_name.reset();
    app->parked_image->wait = ParkedWait::Answer;
    key_loaded(openai, "sk-img");
    EXPECT_TRUE(app->parked_image.has_value());
    EXPECT_TRUE(sent_of<EngineCommand::TranslateImage>().empty());
}

// A speech start that cannot go on shows the tooltip of its own button as a notice of kind 1: the
// speaker's for reading aloud, the microphone's for dictation. The wait is over in either case.
TEST_F(KeyResumption, AWaitingSpeechStartShowsItsHintWithoutAKeyOrWhenItsEngineChanged) {
    const VoiceChoice reading = VoiceChoice::default_for(SpeechKind::ReadAloud);  // OpenAI's engine
    app->speech_key_wait = SpeechKeyWait{SpeechKind::ReadAloud, reading, "text", openai};
    // Makes the store's key one for another host, so it is refused and the read-aloud start is
    // left without a key.
    row(openai).key_host = "https://elsewhere.example";
    key_loaded(openai, "sk-speech");
    EXPECT_FALSE(app->speech_key_wait.has_value());
    ASSERT_TRUE(app->view_state.result.notice.has_value());
    EXPECT_EQ(app->view_state.result.notice->text, std::string(i18n::tr("SpeakerBtnTooltip")));
    EXPECT_EQ(app->view_state.result.notice->kind, 1);

    // The dictation engine now belongs to another provider than the key's.
    row(claude).key_host.reset();
    app->view_state.result.notice.reset();
    app->speech_key_wait =
        SpeechKeyWait{SpeechKind::Dictation, VoiceChoice::default_for(SpeechKind::Dictation), "", claude};
    key_loaded(claude, "sk-claude");
    EXPECT_FALSE(app->speech_key_wait.has_value());
    ASSERT_TRUE(app->view_state.result.notice.has_value());
    EXPECT_EQ(app->view_state.result.notice->text, std::string(i18n::tr("MicBtnTooltip")));

    // With the key of its own engine's provider the start goes on and shows no hint.
    row(openai).key_host.reset();
    row(openai).key_text = SecretString();
    app->view_state.result.notice.reset();
    app->speech_key_wait = SpeechKeyWait{SpeechKind::ReadAloud, reading, "text", openai};
    key_loaded(openai, "sk-speech");
    EXPECT_FALSE(app->speech_key_wait.has_value());
    EXPECT_FALSE(app->view_state.result.notice.has_value());
}

struct CancelCase {
    const char* name;
    bool page_job;
    bool image_job;
    bool reading_document;
    JobState state;
    bool text_job;
    bool text_job_ended;
    // What the cancel did: 0 nothing, 1 pages, 2 image, 3 document reading, 4 text job.
    int rule;
};

TEST_F(KeyResumption, CancelStopsTheFirstOfPagesImageReadingOrTextJob) {
    // A document reading ranks by the state of the result. While idle it is what the cancel stops;
    // while a translation runs, the text job goes first and the reading continues. A text job that
    // has ended is nothing to stop.
    const CancelCase cases[] = {
        {"nothing runs", false, false, false, JobState::Empty, false, false, 0},
        {"pages and image", true, true, false, JobState::ReadingImage, false, false, 1},
        {"image and text", false, true, false, JobState::ReadingImage, true, false, 2},
        {"reading while idle", false, false, true, JobState::Done, true, true, 3},
        {"reading while translating", false, false, true, JobState::Translating, true, false, 4},
        {"text job", false, false, false, JobState::Translating, true, false, 4},
        {"text job that ended", false, false, false, JobState::Done, true, true, 0},
    };
    for (const CancelCase& c : cases) {
        services.sent.clear();
        // Each round sets every field the cancel looks at, including the stop flag, because the
        // round before has changed some of them. The ids 11, 12 and 13 tell which job was
        // cancelled.
        app->page_job = c.page_job ? std::optional(App::PageJob{.job_id = 11}) : std::nullopt;
        app->image_job = c.image_job ? std::optional(App::ImageJob{.job_id = 12}) : std::nullopt;
        app->view_state.import_name = c.reading_document ? std::optional<std::string>("a.pdf") : std::nullopt;
        app->document_readers->stop.store(false);
        app->view_state.result.job_state = c.state;
        app->text_job = c.text_job ? std::optional(App::TextJob{.job_id = 13, .has_outcome = c.text_job_ended})
                                   : std::nullopt;
        const uint64_t generation = app->import_generation;
        const bool repainted = in_frame([&](toolkit::Context& context) { app->cancel_request(context); });
        const auto cancels = sent_of<EngineCommand::CancelTranslation>();
        const std::optional<uint64_t> cancelled = cancels.empty() ? std::nullopt : std::optional(cancels[0]->job_id);
        // A cancel that found something asks for a repaint at once, so the change is seen without
        // waiting for input. One that found nothing asks for none.
        EXPECT_EQ(repainted, c.rule != 0) << c.name;
        EXPECT_LE(cancels.size(), 1u) << c.name;
        const std::optional<uint64_t> expected_cancel =
            c.rule == 1 ? std::optional<uint64_t>(11) : c.rule == 2 ? std::optional<uint64_t>(12)
                                               : c.rule == 4 ? std::optional<uint64_t>(13) : std::nullopt;
        EXPECT_EQ(cancelled, expected_cancel) << c.name;
        // Stopping a reading sends no command to the engine. It raises the generation by one, sets
        // the readers' stop flag and clears the document's name; the other rules leave these three
        // alone.
        EXPECT_EQ(app->import_generation, generation + (c.rule == 3 ? 1 : 0)) << c.name;
        EXPECT_EQ(app->document_readers->stop.load(), c.rule == 3) << c.name;
        EXPECT_EQ(app->view_state.import_name.has_value(), c.reading_document && c.rule != 3) << c.name;
        if (c.rule == 4) {
            EXPECT_TRUE(app->text_job->cancel_sent) << c.name;
            EXPECT_EQ(app->view_state.result.job_state, JobState::Cancelled) << c.name;
        }
    }
}

// A cancel clears what describes the answer, such as the detected language and the cache mark, but
// keeps the model and the kind of job. The import note returns as the notice, because the source
// it speaks of is still there.
TEST_F(KeyResumption, CancellingAnAutomaticJobForgetsItsSourceAndKeepsTheModel) {
    app->view_state.import_note = "import note";
    app->view_state.result.job_model = "gpt-x";
    app->view_state.result.result_was_improvement = true;
    app->view_state.result.detected_language = "de";
    app->view_state.result_cached = true;
    app->last_source = "typed";
    app->text_job = App::TextJob{.job_id = 5, .automatic = true};
    in_frame([&](toolkit::Context& context) { app->cancel_request(context); });
    const ResultState& result = app->view_state.result;
    EXPECT_FALSE(app->last_source.has_value());
    EXPECT_EQ(result.job_state, JobState::Cancelled);
    EXPECT_EQ(result.job_model, "gpt-x");
    EXPECT_TRUE(result.result_was_improvement);
    EXPECT_FALSE(result.detected_language.has_value());
    EXPECT_EQ(result.notice, (StatusNotice{3, "import note", ""}));
    EXPECT_FALSE(app->view_state.result_cached);
    // A second cancel finds nothing left to stop.
    services.sent.clear();
    // The job is already cancelled, so a second request must not send another command for it.
    in_frame([&](toolkit::Context& context) { app->cancel_request(context); });
    EXPECT_TRUE(services.sent.empty());

    app->last_source = "typed";
    // Not automatic this time: the user's own job keeps its source remembered, whereas the
    // automatic one above had to forget it.
    app->text_job = App::TextJob{.job_id = 6};
    in_frame([&](toolkit::Context& context) { app->cancel_request(context); });
    EXPECT_EQ(app->last_source, "typed");
}

}  // namespace
}  // namespace vellumary
