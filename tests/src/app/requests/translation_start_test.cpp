// The text start of the App without a window: what it asks, what it waits for and what it sends,
// read from the command sink that stands in for the engine.
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/translate/interface_texts.h"
#include "src/app/requests/translation_start.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/fake_keyring.h"
#include "support/key_store_worker_harness.h"

namespace vellumary {
namespace {

// Each test puts the App into a state, runs start_translation through start() and reads what came
// of it from the recorded commands, the App's slots for a running job, a question or a key wait,
// and the notice in the view state. SetUp leaves OpenAI with a loaded key, so a short text is sent
// at once and a test takes away just what it is about. Recorded commands pile up over several
// starts, so tests either clear them or count the total. The last test covers how errors map to
// the kind of notice.
constexpr std::size_t openai = 0;
// These constants are positions in the provider rows. The key store answers with the same numbers:
// a key for row 0 is shown as "Key 0".
constexpr std::size_t ollama = 4;
constexpr std::size_t compatible = 8;
// Comes to 204800, the number printed in the refusal notice.
constexpr uint64_t default_limit = 200 * 1024;  // the default `clipboard_max_size_kb`, in UTF-16 units

// The count is in pieces, not bytes: 2000 times one CJK ideograph is 6000 bytes of UTF-8 but 2000
// characters. A count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Lets a test name the one flag it sets instead of passing four bare booleans. With all of them
// false it is a plain start by the user.
struct Flags {
    bool bypass_cache = false;
    bool improve = false;
    bool automatic = false;
    bool after_reading = false;
};

class TranslationStart : public test::AppFixture {
protected:
    void SetUp() override {
        // The tests compare whole notices and questions in English, so the language is fixed
        // before the App is built.
        i18n::set_language("en");
        build();
        use_openai_with_key();
    }

    void use_openai_with_key() {
        app->view_state.settings.providers.provider_id = "OpenAI";
        // The two fields are separate facts: the text is the loaded key, the flag says that one is
        // stored. The flag with an empty text makes a start wait; neither of them gives the notice
        // about a missing key.
        row(openai).key_text = SecretString("sk-test");
        row(openai).has_api_key = true;
    }

    // Runs the start inside a frame, after the frames that settle the context; gives whether
    // the start asked for a repaint.
    bool start(const std::string& source, Flags flags = {}) {
        app->view_state.source_text = source;
        headless.settle([](toolkit::Ui&) {});
        const auto out = headless.frame([&](toolkit::Ui& ui) {
            app->start_translation(ui.ctx(), flags.bypass_cache, flags.improve, flags.automatic, flags.after_reading);
        });
        // Only an immediate repaint counts; one scheduled for later, or none, gives false.
        return out.repaint_after && *out.repaint_after <= 0;
    }

    // Gathers requests sent with and without the cache, the cached ones first, so the order is not
    // the sending order when both kinds occur. The pointers are borrowed from the recorded
    // commands and must not be used after those are cleared.
    std::vector<const TranslationRequest*> sent_requests() const {
        std::vector<const TranslationRequest*> found;
        for (const auto* c : sent_of<EngineCommand::TranslateTextWithCache>()) found.push_back(c->request.get());
        for (const auto* c : sent_of<EngineCommand::TranslateText>()) found.push_back(c->request.get());
        return found;
    }

    // Looks at each trace a start can leave: a request, a question with its parked text, a job, a
    // key wait and a notice. Other commands, such as the one for usage, are not covered, so some
    // tests also check the whole list.
    bool nothing_started() const {
        return sent_requests().empty() && !app->long_document_prompt && !app->pending_long_document &&
               !app->text_job && app->pending_key_start.state == KeyWaiter::Nobody && !app->view_state.result.notice;
    }
};

TEST_F(TranslationStart, ASourceOfWhiteSpaceOnlyDoesNothingAtAll) {
    // The ideographic space and the no-break space are included, so trimming ASCII blanks alone
    // would not be enough.
    EXPECT_FALSE(start(" \t\n\u3000\u00a0 "));
    EXPECT_TRUE(services.sent.empty());
    EXPECT_TRUE(nothing_started());
    EXPECT_EQ(app->view_state.result.job_state, JobState::Empty);
}

TEST_F(TranslationStart, AnUnknownProviderOrAMissingRowDoesNothing) {
    // The lower-case id shows that ids are compared with regard to case.
    for (const char* id : {"Nobody", "openai", ""}) {
        app->view_state.settings.providers.provider_id = id;
        EXPECT_FALSE(start("Hello")) << id;
        EXPECT_TRUE(nothing_started()) << id;
    }
    // This id is known, but its row at index 8 is cut off below, so the start has to check the
    // bounds before it reads the row.
    app->view_state.settings.providers.provider_id = "OpenAICompatible";
    app->view_state.settings.providers.rows.resize(compatible);  // rows 0 to 7 only
    EXPECT_FALSE(start("Hello"));
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(TranslationStart, ASendCarriesTheSummarysCacheKeyAndFingerprint) {
    EXPECT_TRUE(start("  Hello world  ", {.bypass_cache = true}));
    const auto sent = sent_of<EngineCommand::TranslateTextWithCache>();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(app->text_job.has_value());
    const App::TextJob& job = *app->text_job;
    // The App keeps the same key and fingerprint in the job's summary as it gives the engine, so
    // both sides speak of the same cache entry.
    EXPECT_EQ(sent[0]->cache->cache_key, job.summary.cache_key);
    EXPECT_EQ(sent[0]->cache->source_fingerprint, job.summary.source_fingerprint);
    EXPECT_EQ(job.summary.cache_key.size(), 64u);
    EXPECT_EQ(job.summary.source_fingerprint.size(), 32u);
    // Bypassing does not drop the cache from the command: it still carries the key and the memory
    // cache, and only the lookup is skipped.
    EXPECT_TRUE(sent[0]->cache->skip_lookup);
    EXPECT_EQ(sent[0]->cache->memory_cache, app->translation_cache);
    const TranslationRequest& request = *sent[0]->request;
    EXPECT_EQ(request.job_id, job.job_id);
    // The counter's newest value is the job's id, so ids differ from start to start.
    EXPECT_EQ(job.job_id, app->job_counter);
    ASSERT_TRUE(request.api_key.has_value());
    EXPECT_EQ(request.api_key->view(), "sk-test");
    // The blanks around the source are trimmed before it is stored, both here and as the last
    // source.
    EXPECT_EQ(job.summary.source_text, "Hello world");
    EXPECT_EQ(app->last_source, "Hello world");
    EXPECT_FALSE(job.automatic);
    EXPECT_EQ(app->view_state.result.job_state, JobState::Translating);
    EXPECT_EQ(app->view_state.result.job_model, job.summary.model);
}

TEST_F(TranslationStart, WithoutTheCacheABypassingStartSendsTheSameCommandAsTranslate) {
    // With no cache there is no lookup to skip, so the bypass flag makes no difference to which
    // command is sent.
    app->translation_cache.reset();
    EXPECT_TRUE(start("Hello", {.bypass_cache = true}));
    EXPECT_TRUE(start("Hello"));
    EXPECT_EQ(sent_of<EngineCommand::TranslateText>().size(), 2u);
    EXPECT_TRUE(sent_of<EngineCommand::TranslateTextWithCache>().empty());
}

TEST_F(TranslationStart, TheUsageSnapshotIsAskedForOnceAndAPreviousJobIsStopped) {
    start("one");
    // Copied out because the second start replaces the job it is read from.
    const uint64_t first = app->text_job->job_id;
    start("two");
    const auto usage = sent_of<EngineCommand::LoadUsage>();
    // Two starts but one request for usage: the App remembers that it has asked.
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]->request, app->usage_generation);
    EXPECT_TRUE(app->usage_asked);
    EXPECT_EQ(app->usage_day, app->clock_today());
    const auto cancels = sent_of<EngineCommand::CancelTranslation>();
    ASSERT_EQ(cancels.size(), 1u);
    // The cancel names the replaced job, not the new one; the new id is one higher.
    EXPECT_EQ(cancels[0]->job_id, first);
    EXPECT_EQ(app->text_job->job_id, first + 1);
}

TEST_F(TranslationStart, EveryStartStoresItsImproveFlagAsTheLastMode) {
    struct Case {
        std::string source;
        bool improve;
    };
    // The cases leave the start at different points: sent, blank, and held back by the question.
    // The long ones weigh 7999 once trimmed, above the 6000 that passes without asking. The flag
    // therefore has to be stored before any of these exits.
    const Case cases[] = {{"Hello", true}, {"Hello", false}, {"   ", true}, {repeat("a ", 4000), false},
                          {repeat("a ", 4000), true}};
    for (const Case& c : cases) {
        start(c.source, {.improve = c.improve});
        EXPECT_EQ(app->last_was_improvement, c.improve) << c.source.size();
    }
    app->view_state.settings.providers.provider_id = "Nobody";
    // The last case left the flag true, so finding it false shows that a start with an unknown
    // provider stores it as well.
    start("Hello", {.improve = false});
    EXPECT_FALSE(app->last_was_improvement);
}

TEST_F(TranslationStart, AUserStartClearsTheTypingTimerAndAnAutomaticOneKeepsIt) {
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    app->typing_deadline = later;
    app->auto_translation_failed = true;
    // The automatic start has to run first, since the user's start clears the very values that are
    // checked here.
    start("Hello", {.automatic = true});
    EXPECT_EQ(app->typing_deadline, later);
    EXPECT_TRUE(app->auto_translation_failed);
    EXPECT_TRUE(app->text_job->automatic);
    start("Hello");
    EXPECT_FALSE(app->typing_deadline.has_value());
    EXPECT_FALSE(app->auto_translation_failed);
}

// One row of the table: the text, the page count if it is known, whether the text was just read
// from a document, and whether a question is expected.
struct QuestionCase {
    const char* name;
    std::string text;
    std::optional<uint32_t> document_pages;
    bool after_reading;
    bool asks;
};

TEST_F(TranslationStart, TheLongDocumentQuestionFollowsWeightAndKnownPages) {
    // The limit is a weight of 6000, which still passes. A Latin letter weighs 1 and an ideograph
    // 3, so 2000 ideographs make 6000 and are sent, while 2001 make 6003 and are asked about. A
    // known count of three pages asks however short the text is; two pages do not.
    const QuestionCase cases[] = {
        {"weight 6000", repeat("a", 6000), std::nullopt, false, false},
        {"weight 6001", repeat("a", 6001), std::nullopt, false, true},
        {"2000 CJK ideographs", repeat("\u6f22", 2000), std::nullopt, false, false},
        {"2001 CJK ideographs", repeat("\u6f22", 2001), std::nullopt, false, true},
        {"three known pages", "A short page.", 3, false, true},
        {"two known pages", "A short page.", 2, false, false},
        {"three read pages", "A short page.", 3, true, true},
    };
    for (const QuestionCase& c : cases) {
        // A request or job left from the previous case would blur the check that sending and
        // asking exclude each other.
        services.sent.clear();
        app->text_job.reset();
        app->document_pages = c.document_pages;
        const bool repainted = start(c.text, {.after_reading = c.after_reading});
        EXPECT_EQ(app->long_document_prompt.has_value(), c.asks) << c.name;
        EXPECT_EQ(app->pending_long_document.has_value(), c.asks) << c.name;
        EXPECT_EQ(sent_requests().empty(), c.asks) << c.name;
        // Both outcomes change what is shown, so a repaint is expected whether the text was sent
        // or asked about.
        EXPECT_TRUE(repainted) << c.name;
        app->forget_long_document();
    }
}

TEST_F(TranslationStart, TheQuestionNamesPagesCharactersWordsCallsAndTheProvider) {
    // 6502 units, 1301 words, weight 6502: parts of 800 words, then the 500 words and the emoji.
    const std::string text = repeat("word ", 1300) + "\U0001F600";
    // The blanks around the text are left out of the counts: 1300 pieces of 5 units and 2 for the
    // emoji give 6502, and the emoji counts as a word of its own.
    start("  " + text + "\n", {.bypass_cache = true, .improve = true});
    ASSERT_TRUE(app->long_document_prompt.has_value());
    EXPECT_EQ(*app->long_document_prompt,
              "Long document - pages: \u2248 3, characters: 6502, words: 1301. Calls to OpenAI: 2. Continue?");
    // The trimmed text is parked with both flags, so a later yes can repeat the same start.
    EXPECT_EQ(app->pending_long_document, (PendingLongDocument{text, true, true}));

    // A known page count replaces the estimate, and the sign for "about" goes with it. The flag
    // for a finished reading changes the wording as well.
    app->document_pages = 7;
    start(text, {.after_reading = true});
    EXPECT_EQ(*app->long_document_prompt, "Reading done - pages: 7, characters: 6502, words: 1301. The translation "
                                          "takes 2 calls to OpenAI. Continue?");
    // Two pages would not raise the question by themselves; here the weight does, and the known
    // count is still the one shown.
    app->document_pages = 2;
    start(text);
    EXPECT_EQ(*app->long_document_prompt,
              "Long document - pages: 2, characters: 6502, words: 1301. Calls to OpenAI: 2. Continue?");
    EXPECT_TRUE(sent_requests().empty());
}

TEST_F(TranslationStart, TheLocalServerCountsSmallerPartsThanOllamaCloud) {
    // 2400 words of weight 11999 once trimmed: parts of 400 words with a budget of 2000, of 800 with 4000.
    const std::string text = repeat("word ", 2400);
    app->view_state.settings.providers.provider_id = "Ollama";
    app->view_state.settings.providers.ollama_server_url = "http://127.0.0.1:11434";
    start(text);
    ASSERT_TRUE(app->long_document_prompt.has_value());
    // 2400 words in parts of 400 make 6 calls. The cloud provider below takes parts of 800, which
    // makes 3.
    EXPECT_NE(app->long_document_prompt->find("Calls to Ollama: 6."), std::string::npos) << *app->long_document_prompt;

    app->view_state.settings.providers.provider_id = "OllamaCloud";
    // Row 5 belongs to the cloud provider; it gets a key so that a missing one plays no part in
    // the result.
    row(5).key_text = SecretString("oc-key");
    row(5).has_api_key = true;
    start(text);
    EXPECT_NE(app->long_document_prompt->find("Calls to Ollama Cloud: 3."), std::string::npos)
        << *app->long_document_prompt;
}

TEST_F(TranslationStart, NoQuestionAboveTheLengthLimitWhichRefusesTheText) {
    // An emoji counts two UTF-16 units.
    const std::string at_limit = repeat("a", default_limit - 2) + "\U0001F600";
    // 204798 letters and 2 units for the emoji are exactly 204800, so the text is asked about and
    // not refused.
    start(at_limit);
    EXPECT_TRUE(app->long_document_prompt.has_value());
    EXPECT_TRUE(sent_requests().empty());

    // The earlier question has to go, or its presence would hide whether the next start asks one.
    app->forget_long_document();
    // One letter more gives 204801. The length is checked before the question, so the user is not
    // asked about a text that cannot be sent.
    const std::string over = repeat("a", default_limit - 1) + "\U0001F600";
    EXPECT_TRUE(start(over));
    EXPECT_FALSE(app->long_document_prompt.has_value());
    EXPECT_TRUE(sent_requests().empty());
    const auto& notice = app->view_state.result.notice;
    ASSERT_TRUE(notice.has_value());
    // The same kind that status_kind gives for a source that is too long.
    EXPECT_EQ(notice->kind, 3);
    EXPECT_EQ(notice->text, "The text is too long to be translated: 204801 characters, the limit is 204800.");
    EXPECT_EQ(app->view_state.result.job_state, JobState::Failed);

    // Confirmed, the text at the limit itself is sent.
    app->confirmed_long_text = at_limit;
    start(at_limit);
    EXPECT_EQ(sent_requests().size(), 1u);
}

TEST_F(TranslationStart, AConfirmedTextIsSentOnceAndAnEditedOneIsAskedAgain) {
    const std::string text = repeat("word ", 1300);
    // Without the trailing blank, because a confirmation is compared with the trimmed source.
    const std::string trimmed = text.substr(0, text.size() - 1);
    start(text);
    ASSERT_TRUE(app->pending_long_document.has_value());
    // The confirmation moves the pending text into the confirmed slot; then the source was edited.
    app->confirmed_long_text = app->pending_long_document->text;
    app->forget_long_document();
    app->confirmed_long_text = trimmed;
    // The source no longer equals the confirmed text, so the question comes back and the old
    // confirmation is dropped.
    start(trimmed + " more");
    EXPECT_TRUE(app->long_document_prompt.has_value());
    EXPECT_FALSE(app->confirmed_long_text.has_value());
    EXPECT_TRUE(sent_requests().empty());

    app->confirmed_long_text = trimmed;
    // The source still ends in a blank but matches once trimmed, so it is sent without a question.
    start(text);
    EXPECT_EQ(sent_requests().size(), 1u);
    EXPECT_FALSE(app->long_document_prompt.has_value());
    EXPECT_FALSE(app->pending_long_document.has_value());
    EXPECT_FALSE(app->confirmed_long_text.has_value());
    services.sent.clear();
    // The confirmation was used up by the send, so the very same text is asked about again.
    start(text);
    EXPECT_TRUE(app->long_document_prompt.has_value());
}

TEST_F(TranslationStart, AnAutomaticStartOfALongTextNeverAsks) {
    start(repeat("word ", 1300), {.automatic = true});
    EXPECT_FALSE(app->long_document_prompt.has_value());
    // The text weighs 6499, which would raise the question for a user's start; an automatic one is
    // sent straight away.
    EXPECT_EQ(sent_requests().size(), 1u);
}

TEST_F(TranslationStart, AStartForgetsParkedItemsAndTheirQuestions) {
    app->parked_image = ParkedImage{ImageItem{}, ParkedWait::Answer, 0};
    app->image_send_prompt = "send?";
    app->parked_pages = ParkedPages{{ScannedPage{}}, ParkedWait::Key, openai};
    app->pdf_send_prompt = "send pages?";
    const uint64_t generation = app->source_generation;
    // The blank source starts no translation, yet the parked items and questions are gone and the
    // generation has moved on: this clearing comes before the check for an empty text.
    start("  ");
    EXPECT_FALSE(app->parked_image.has_value());
    EXPECT_FALSE(app->image_send_prompt.has_value());
    EXPECT_FALSE(app->parked_pages.has_value());
    EXPECT_FALSE(app->pdf_send_prompt.has_value());
    EXPECT_EQ(app->source_generation, generation + 1);
}

TEST_F(TranslationStart, AStoredKeyNotYetLoadedParksTheStart) {
    // Only the loaded text is emptied; the flag for a stored key stays set from SetUp.
    row(openai).key_text = SecretString();
    start("Hello", {.bypass_cache = true, .improve = true});
    EXPECT_TRUE(sent_requests().empty());
    EXPECT_EQ(app->pending_key_start, (PendingKeyStart{openai, true, true, KeyWaiter::User}));
    start("Hello", {.automatic = true});
    // The newer start replaces the waiting one as a whole, with its flags and its kind of waiter.
    EXPECT_EQ(app->pending_key_start, (PendingKeyStart{openai, false, false, KeyWaiter::Automatic}));
    EXPECT_FALSE(app->view_state.result.notice.has_value());
}

TEST_F(TranslationStart, AUserStartUpgradesAWaitingAutomaticStartOfTheSameProvider) {
    row(openai).key_text = SecretString();
    start("Hello", {.automatic = true});
    ASSERT_EQ(app->pending_key_start.state, KeyWaiter::Automatic);
    const bool repainted = start("Hello", {.bypass_cache = true, .improve = true});
    // Changing who waits for the key alters nothing on the screen, so no repaint is asked for.
    EXPECT_FALSE(repainted);
    EXPECT_EQ(app->pending_key_start, (PendingKeyStart{openai, true, true, KeyWaiter::User}));
    EXPECT_TRUE(services.sent.empty());

    // When the key arrives, the start runs as the user's with the later flags.
    headless.frame([&](toolkit::Ui& ui) { app->on_key_loaded(ui.ctx(), openai, SecretString("sk-late")); });
    const auto sent = sent_of<EngineCommand::TranslateTextWithCache>();
    ASSERT_EQ(sent.size(), 1u);
    // The lookup is skipped because the second start asked for it; the first start's flags are
    // gone.
    EXPECT_TRUE(sent[0]->cache->skip_lookup);
    EXPECT_TRUE(sent[0]->request->improve);
    EXPECT_EQ(sent[0]->request->api_key->view(), "sk-late");
    EXPECT_FALSE(app->text_job->automatic);
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
}

TEST_F(TranslationStart, TheKeyStoreWorkerLoadsAStoredKeyAndItsAnswerSendsTheStart) {
    auto keyring = std::make_shared<test::FakeKeyring>();
    keyring->entries["OpenAI"] = "sk-from-store";
    // Replaced before the start, so the worker it sets going reads from the fake keyring.
    app->key_store = std::make_shared<KeyStore>(keyring);
    row(openai).key_text = SecretString();
    start("Hello");
    EXPECT_TRUE(sent_requests().empty());

    // Every request before the flush has been served once it is answered.
    std::promise<void> flushed;
    // Taken before the promise is moved into the flush; afterwards there would be nothing left to
    // ask it from.
    auto done = flushed.get_future();
    bool handed = false;
    headless.frame([&](toolkit::Ui& ui) { handed = app->run_key_store(ui.ctx(), key_store::Flush{std::move(flushed)}); });
    ASSERT_TRUE(handed);
    ASSERT_EQ(done.wait_for(test::key_store_patience), std::future_status::ready);
    // Taken by hand, so the App has not acted on the key until on_key_loaded is called below.
    std::vector<KeyStoreAnswer> answers = app->take_key_answers();
    ASSERT_EQ(test::shown(answers), std::vector<std::string>{"Key 0 'sk-from-store'"});
    auto& loaded = std::get<key_store::Key>(answers[0]);
    headless.frame([&](toolkit::Ui& ui) { app->on_key_loaded(ui.ctx(), loaded.row, std::move(loaded.key)); });
    const auto sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->api_key->view(), "sk-from-store");
    // The key stays in the row as well, so a later start finds it loaded and need not wait.
    EXPECT_EQ(row(openai).key_text.view(), "sk-from-store");
}

TEST_F(TranslationStart, AStartWhoseKeyWorkerCannotStartKeepsWaiting) {
    // The thread service is part of what the App is constructed with, so a second App is built
    // around a service that refuses.
    AppServices refusing = services.make(folder.path());
    refusing.spawn_thread = [](std::string name, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected("no more threads for " + name);
    };
    app.reset();
    app.emplace(headless.context(), nullptr, record(), std::move(refusing));
    app->key_store = std::make_shared<KeyStore>(std::make_shared<test::FakeKeyring>());
    // The new App has a fresh view state, so the provider and its row are set up again.
    use_openai_with_key();
    row(openai).key_text = SecretString();
    // Opened after the App is built, so the exact list below holds messages from the start alone.
    test::CapturedLog log;
    start("Hello", {.improve = true});
    // The failed thread does not undo the wait: the start stays parked with its flags, and the
    // reason goes to the log.
    EXPECT_EQ(app->pending_key_start, (PendingKeyStart{openai, false, true, KeyWaiter::User}));
    EXPECT_EQ(log.messages("Vellumary::app"),
              std::vector<std::string>{"the keyring's thread could not start (no more threads for vlm-keys)"});
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(TranslationStart, AMissingKeyIsReportedToTheUserOnly) {
    row(openai).key_text = SecretString();
    row(openai).has_api_key = false;
    app->confirmed_long_text = "Hello";
    // An automatic start fails silently, but it still uses up the confirmed text.
    start("Hello", {.automatic = true});
    EXPECT_FALSE(app->view_state.result.notice.has_value());
    EXPECT_FALSE(app->confirmed_long_text.has_value());
    EXPECT_TRUE(start("Hello"));
    const auto& notice = app->view_state.result.notice;
    ASSERT_TRUE(notice.has_value());
    // The kind that status_kind gives for an error about a missing key.
    EXPECT_EQ(notice->kind, 1);
    EXPECT_EQ(notice->text, "No API key is set for OpenAI. Add one in Preferences.");
    EXPECT_TRUE(services.sent.empty());
    // With no key stored there is nothing to wait for, so the start is not parked.
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
}

TEST_F(TranslationStart, KeylessProvidersGoWithoutAKey) {
    app->view_state.settings.providers.provider_id = "Ollama";
    app->view_state.settings.providers.ollama_server_url = "http://127.0.0.1:11434";
    start("Hello");
    ASSERT_EQ(sent_requests().size(), 1u);
    // The key is absent from the request, not present and empty.
    EXPECT_FALSE(sent_requests()[0]->api_key.has_value());

    // A compatible server takes a key when there is one, and goes without when none is stored.
    services.sent.clear();
    app->view_state.settings.providers.provider_id = "OpenAICompatible";
    row(compatible).base_url_text = "http://127.0.0.1:8080/v1";
    row(compatible).model = "local-model";
    start("Hello");
    ASSERT_EQ(sent_requests().size(), 1u);
    EXPECT_FALSE(sent_requests()[0]->api_key.has_value());
}

// Kind 3 covers a text that is too long, an unavailable network and a client that could not be set
// up. Kind 1 covers the provider, model, key, access, quota and address, and also an interrupted
// translation. The remaining errors give 0. A setting error is not decided by its type alone: its
// inner kind gives 3 for the client and 1 for the address or the key's host.
TEST(StatusKinds, ByTranslateError) {
    using E = TranslateError;
    const std::pair<TranslateError, uint8_t> cases[] = {
        {E::SourceTooLong{10, 5}, 3},
        {E::NetworkUnavailable{}, 3},
        {E::Setting{"X", {ProviderSetting::Kind::Client, ""}}, 3},
        {E::Setting{"X", {ProviderSetting::Kind::Address, ""}}, 1},
        {E::Setting{"X", {ProviderSetting::Kind::KeyHttp, "h"}}, 1},
        {E::NoProvider{}, 1},
        {E::NoModel{"X"}, 1},
        {E::TranslationInterrupted{1, 2}, 1},
        {E::KeyRejected{"X"}, 1},
        {E::AccessDenied{"X"}, 1},
        {E::Quota{"X"}, 1},
        {E::NoKey{"X"}, 1},
        {E::TranslationTruncated{"X"}, 0},
        {E::SourceEchoed{}, 0},
        {E::Network{"X"}, 0},
        {E::OllamaUnreachable{"a"}, 0},
        {E::Timeout{"X"}, 0},
        {E::RateLimited{std::nullopt, "X"}, 0},
        {E::ProviderFailed{"X", 500}, 0},
        {E::AnswerBlocked{"X"}, 0},
        {E::AnswerEmpty{"X"}, 0},
        {E::AnswerInterrupted{"X"}, 0},
        {E::Message{"m"}, 0},
    };
    for (const auto& [error, kind] : cases) {
        // The index of the error's alternative is printed to tell which case failed.
        EXPECT_EQ(app::status_kind(error), kind) << error.value.index();
    }
}

}  // namespace
}  // namespace vellumary
