// The window's events and the text and image jobs' progress, end and failure, handled by the
// frame logic of a headless App over a live record the test writes, as the engine would.
#include "src/app/requests/job_events.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/translate/interface_texts.h"
#include "src/display/widgets/text_layout.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Indexes into the provider rows, to be given to row(). They are positions, not names, so a test
// that changes the active provider also sets provider_id, which is a string.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;

// Wraps the error the way a JobFailed event carries it, as a shared pointer to a constant
// JobError. The variant's Provider case is spelled out because JobError has other cases too, such
// as AnswerEmpty and Image.
std::shared_ptr<const JobError> provider_error(ProviderError error) {
    return std::make_shared<const JobError>(JobError::Provider{std::move(error)});
}

// The test and the app share one LiveJob. A test writes text into it under its mutex, posts an
// event that carries little more than a job id, and runs one frame in which App::logic takes the
// event and reads the text from the record. The checks then look at view_state, at the job held by
// the app and at the commands collected in services.sent. No engine thread takes part, so what a
// frame sees depends only on the order of these calls.
class JobEvents : public test::AppFixture {
protected:
    void SetUp() override {
        i18n::set_language("en");
        build();
        app->view_state.settings.providers.provider_id = "OpenAI";
        row(openai).key_text = SecretString("sk-test");
        row(openai).has_api_key = true;
        // The app reads from the same record the helpers write to. Without this assignment
        // append() would fill a record that App::logic never looks at.
        app->live_job = live;
        // The lambda reads the member at each call, so adding to `now` in a test moves the app's
        // time at once. Time-based figures are therefore exact and need no sleeping.
        app->clock_now = [this] { return now; };
        headless.settle([](toolkit::Ui&) {});
    }

    // Runs one frame whose only content is App::logic. Events posted before the call are handled
    // in it, and the returned output lets a test see what the frame asked of the window, such as
    // closing.
    toolkit::FrameOutput logic() {
        return headless.frame([this](toolkit::Ui& ui) { app->logic(ui.ctx()); });
    }

    // A text job as the user starts it; the live record begins it, as the engine does.
    uint64_t start(std::string source = "Hello world", bool automatic = false) {
        app->view_state.source_text = std::move(source);
        // Of the four flags, `automatic` is the third; the others stay false, so these jobs are
        // plain translations. Starting needs a frame because start_translation takes the frame's
        // context.
        headless.frame([&](toolkit::Ui& ui) { app->start_translation(ui.ctx(), false, false, automatic, false); });
        EXPECT_TRUE(app->text_job.has_value());
        // The check above does not stop the helper when no job was started, so the id falls back
        // to 0 instead of reading an empty optional.
        const uint64_t id = app->text_job ? app->text_job->job_id : 0;
        std::lock_guard lock(live->mutex);
        live->begin(id);
        // Drops the command that started the job. What a test later finds in services.sent was
        // then sent by the handling of progress, end or failure.
        services.sent.clear();
        return id;
    }

    // Adds text without posting an event. The app learns of it when a later event for the current
    // job is handled, which lets a test put text and part starts together into one piece.
    void append(std::string_view piece) {
        std::lock_guard lock(live->mutex);
        live->live_text += piece;
    }

    // Must be called before the text of the part is appended, because the start of the part is the
    // length the live text has at this moment. After "[fr] Un" the next part starts at byte 7,
    // counted in the raw text with its tag.
    void begin_part(uint64_t part, uint64_t parts) {
        std::lock_guard lock(live->mutex);
        live->part_progress = std::pair{part, parts};
        live->part_starts.push_back(live->live_text.size());
    }

    // The event holds just the id; the piece itself travels through the record. The order matters:
    // the text has to be there before logic() handles the event.
    void progress(uint64_t id, std::string_view piece) {
        append(piece);
        queue->post(AppEvent{AppEvent::JobProgress{id}});
        logic();
    }

    // Ends the job with a normal stop. Text appended since the last progress event is still taken,
    // since the end reads the record too.
    void done(uint64_t id, std::optional<engine::TokenUsage> usage = std::nullopt) {
        queue->post(AppEvent{AppEvent::JobDone{FinishReason::stop(), usage, id}});
        logic();
    }

    void failed(uint64_t id, std::shared_ptr<const JobError> error) {
        queue->post(AppEvent{AppEvent::JobFailed{std::move(error), id}});
        logic();
    }

    [[nodiscard]] const std::vector<std::string>& lines() const { return app->view_state.result_paragraphs; }
    [[nodiscard]] const ResultState& result() const { return app->view_state.result; }

    // The indexes of the storage commands among those sent, in order.
    [[nodiscard]] std::vector<std::size_t> storage_commands() const {
        std::vector<std::size_t> kinds;
        for (const EngineCommand& command : services.sent) {
            const std::size_t index = command.value.index();
            if (command.get_if<EngineCommand::StoreInCache>() || command.get_if<EngineCommand::BackupTranslation>() ||
                command.get_if<EngineCommand::RecordTranslation>()) {
                kinds.push_back(index);
            }
        }
        return kinds;
    }

    // Made together with the fixture, so it exists before SetUp hands it to the app. Both hold the
    // same object.
    std::shared_ptr<LiveJob> live = std::make_shared<LiveJob>();
    // Moves only when a test adds to it. Two readings without such a step in between are equal,
    // which the checks on first_text_at rely on.
    Clock::time_point now = Clock::time_point{} + 1h;
};

TEST_F(JobEvents, EachPieceShowsTheLinesOfTheTextSoFar) {
    const uint64_t id = start();
    // The cuts are awkward on purpose: a comma and a line break begin a piece, "\r\n" ends one,
    // and a lone "\n" then adds an empty line. Lines built piece by piece must still equal a split
    // of the whole text. The first piece is long enough not to be held back as a possible tag.
    const std::vector<std::string_view> pieces = {"Bonjour tout le monde", ",\nvoici", " la deuxi\u00e8me ligne\r\n",
                                                  "\n", "et la fin"};
    std::string so_far;
    for (std::string_view piece : pieces) {
        so_far += piece;
        progress(id, piece);
        EXPECT_EQ(lines(), widgets::split_lines(so_far)) << so_far;
    }
    EXPECT_EQ(app->text_job->shown_len, so_far.size());
}

// "[d" could still grow into a language tag, so nothing is shown. "e] " completes the tag, which
// is dropped with its space. From then on the gate is open: "Hallo" appears at once, though an
// untagged text of the same length would still be held.
TEST_F(JobEvents, ALeadingTagSplitOverTwoPiecesIsNeverShown) {
    const uint64_t id = start();
    progress(id, "[d");
    EXPECT_TRUE(lines().empty());
    progress(id, "e] ");
    EXPECT_TRUE(lines().empty());
    progress(id, "Hallo");
    EXPECT_EQ(lines(), std::vector<std::string>{"Hallo"});
    progress(id, " Welt");
    EXPECT_EQ(lines(), std::vector<std::string>{"Hallo Welt"});
}

// Five characters are too few to rule out a tag, so "Hello" waits. With the second piece the text
// has 20 characters and no tag, and it is released whole: the held start must not be lost or shown
// twice.
TEST_F(JobEvents, ATextWithoutTagIsHeldOnlyUntilItCannotBeOne) {
    const uint64_t id = start();
    progress(id, "Hello");
    EXPECT_TRUE(lines().empty());
    progress(id, " world, friends");
    EXPECT_EQ(lines(), std::vector<std::string>{"Hello world, friends"});
}

TEST_F(JobEvents, LateProgressAfterACancelOrANewerRequestChangesNothing) {
    uint64_t id = start();
    progress(id, "Premier morceau assez long");
    const auto shown = lines();
    // The record still grows after the cancel, but the event's id no longer names a running job,
    // so the lines keep what was shown before.
    headless.frame([this](toolkit::Ui& ui) { app->cancel_request(ui.ctx()); });
    progress(id, " et la suite");
    EXPECT_EQ(lines(), shown);

    const uint64_t old = start("Another text");
    // A new start replaces the text job and begins the record again. From here on the earlier id
    // is stale, although its helper calls still write into the same record.
    const uint64_t newer = start("A third text");
    ASSERT_NE(old, newer);
    progress(newer, "Nouvelle traduction");
    const auto fresh = lines();
    // The late piece does land in the shared record. What keeps it off the screen in this frame is
    // the id in the event, not the state of the text.
    progress(old, " en retard");
    EXPECT_EQ(lines(), fresh);
    // The end of the replaced job must neither finish the newer one nor store anything, so the
    // state stays Translating.
    done(old);
    EXPECT_EQ(result().job_state, JobState::Translating);
    EXPECT_TRUE(storage_commands().empty());
}

TEST_F(JobEvents, ALiveTextShorterThanWhatWasShownShowsNothing) {
    const uint64_t id = start();
    progress(id, "Une phrase assez longue");
    const auto shown = lines();
    {
        std::lock_guard lock(live->mutex);
        // The live text is now 3 bytes long while 23 have already been shown. Reading on from the
        // shown length would start beyond the end of the string, so such a progress event must
        // change nothing.
        live->live_text = "Une";
    }
    queue->post(AppEvent{AppEvent::JobProgress{id}});
    logic();
    EXPECT_EQ(lines(), shown);
    // What follows the shown text still lands once the record has it again.
    {
        std::lock_guard lock(live->mutex);
        live->live_text = "Une phrase assez longue";
    }
    // The text is back at its 23 bytes and the shown length was kept, so just " encore" is added.
    // Had the short text reset that length, the sentence would appear twice.
    progress(id, " encore");
    EXPECT_EQ(lines(), std::vector<std::string>{"Une phrase assez longue encore"});
}

TEST_F(JobEvents, PartsStartNewLinesAndTheirMarksAndReleaseAHeldTagFree) {
    const uint64_t id = start();
    begin_part(1, 2);
    progress(id, "[fr] Un");
    EXPECT_EQ(lines(), std::vector<std::string>{"Un"});
    EXPECT_EQ(app->part_marks, std::vector<std::size_t>{0});
    EXPECT_EQ(result().job_progress.part_index, 1u);
    EXPECT_TRUE(result().job_progress.document_batch);

    begin_part(2, 2);
    progress(id, "Deux");
    // The raw text "[fr] UnDeux" has no line break. The new line comes from the recorded part
    // start alone, which becomes mark 1. The second part is short, yet it is not held for a tag.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Un", "Deux"}));
    EXPECT_EQ(app->part_marks, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(result().job_progress.part_index, 2u);
    EXPECT_EQ(result().job_progress.part_count, 2u);
}

TEST_F(JobEvents, AGateStillWaitingAtTheSecondPartLetsItsTextGo) {
    // A first part too short to tell whether a tag leads it.
    uint64_t id = start();
    begin_part(1, 2);
    progress(id, "Kurz");
    EXPECT_TRUE(lines().empty());
    // The start of a second part settles the question of the tag for the first. "Kurz" is released
    // as it stands, ahead of the new part's text.
    begin_part(2, 2);
    progress(id, "Zweiter Teil");
    EXPECT_EQ(lines(), (std::vector<std::string>{"Kurz", "Zweiter Teil"}));
    EXPECT_EQ(app->part_marks, (std::vector<std::size_t>{0, 1}));

    // A first part of a tag alone: the tag goes, nothing of it is shown. The second part begins
    // within the same piece.
    id = start();
    begin_part(1, 2);
    progress(id, "[de]");
    // Neither this space nor the new part start is announced by an event. The next progress makes
    // the app take the end of the tag, the part start at byte 5 and the new text in a single pass.
    append(" ");
    begin_part(2, 2);
    progress(id, "Zweiter Teil");
    EXPECT_EQ(lines(), std::vector<std::string>{"Zweiter Teil"});
    EXPECT_EQ(app->part_marks, (std::vector<std::size_t>{0, 0}));
}

// The whole path of a job started by the user: two pieces at known times, an end with token usage,
// and then the display, the three storage commands and the clipboard.
TEST_F(JobEvents, AUsersAnswerIsShownWithItsFiguresAndStoredCachedBackedUpAndRecorded) {
    auto& backup = app->view_state.settings.backup;
    backup.auto_backup_translations = true;
    backup.backup_directory_path = (folder.path() / "backups").string();
    backup.backup_retention_days = 7;
    app->view_state.settings.general.auto_copy_translation = true;
    const uint64_t id = start();
    now += 200ms;
    progress(id, "Bonjour le monde, ");
    now += 2s;
    progress(id, "encore un mot\nfin");
    now += 2s;
    done(id, engine::TokenUsage{12, 9, 0, false});

    // The order is part of the check: first the cache, then the backup, then the record.
    // EngineCommand::Value is the variant, so index() here matches what storage_commands()
    // collected.
    EXPECT_EQ(storage_commands(),
              (std::vector<std::size_t>{EngineCommand::Value(EngineCommand::StoreInCache{}).index(),
                                        EngineCommand::Value(EngineCommand::BackupTranslation{}).index(),
                                        EngineCommand::Value(EngineCommand::RecordTranslation{}).index()}));
    const std::string answer = "Bonjour le monde, encore un mot\nfin";
    EXPECT_EQ(app->view_state.result_full_text, answer);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Bonjour le monde, encore un mot", "fin"}));
    EXPECT_EQ(copied, std::vector<std::string>{answer});
    ASSERT_TRUE(result().job_stats.has_value());
    const JobStats& stats = *result().job_stats;
    EXPECT_EQ(stats.first_word_ms, 200u);
    EXPECT_EQ(stats.word_count, 7u);
    // The speed counts from the first text, not from the start. The first piece comes after 200 ms
    // and the end 4 s later, so seven words give 7 / 4 = 1.75 words per second. Counted from the
    // start it would be 7 / 4.2.
    EXPECT_FLOAT_EQ(stats.words_per_second, 7.0f / 4.0f);
    EXPECT_EQ(stats.usage_reported, 1);
    EXPECT_EQ(stats.output_tokens, 9u);
    EXPECT_FALSE(stats.price_local);
    EXPECT_EQ(result().job_state, JobState::Done);
    EXPECT_FALSE(result().notice.has_value());
    EXPECT_FALSE(app->view_state.result_cached);
    EXPECT_TRUE(app->text_job->has_outcome);
    std::lock_guard lock(live->mutex);
    // Compares capacities rather than sizes, because clearing a string usually keeps its buffer.
    // The record must give the memory up, not just look empty.
    EXPECT_EQ(live->live_text.capacity(), std::string().capacity()) << "the shown answer is not held twice";
}

// The answer comes from the cache entry in the record. Its languages are taken over and it is
// copied like any other answer, but the token usage given with the end produces no figures, and
// nothing is sent to storage.
TEST_F(JobEvents, ACachedAnswerShowsNoFiguresAndIsStoredNowhereAgain) {
    app->view_state.settings.backup.auto_backup_translations = true;
    app->view_state.settings.general.auto_copy_translation = true;
    const uint64_t id = start();
    {
        std::lock_guard lock(live->mutex);
        CachedTranslation entry;
        entry.translated_text = "Bonjour le monde";
        entry.detected_language = "en";
        entry.target_language = "fr";
        live->cached_entry = entry;
        // The entry and the live text are both set, as the end of a cached job finds them. The
        // lock is released before done(), which runs a frame that reads the same record.
        live->live_text = entry.translated_text;
    }
    done(id, engine::TokenUsage{12, 9, 0, false});
    EXPECT_TRUE(storage_commands().empty());
    EXPECT_FALSE(result().job_stats.has_value());
    EXPECT_TRUE(app->view_state.result_cached);
    EXPECT_EQ(app->view_state.result_full_text, "Bonjour le monde");
    EXPECT_EQ(result().detected_language, "en");
    EXPECT_EQ(result().effective_target, "fr");
    EXPECT_EQ(copied, std::vector<std::string>{"Bonjour le monde"});
    EXPECT_EQ(result().job_state, JobState::Done);
}

TEST_F(JobEvents, AnAutomaticAnswerIsCachedButNeitherBackedUpRecordedNorCopied) {
    app->view_state.settings.backup.auto_backup_translations = true;
    app->view_state.settings.general.auto_copy_translation = true;
    // The second argument marks the start as automatic. Backup and copying are switched on above,
    // so it is the kind of start that holds them back; the cache is still filled.
    const uint64_t id = start("Hello there world", true);
    progress(id, "Bonjour tout le monde");
    done(id);
    EXPECT_EQ(storage_commands(),
              std::vector<std::size_t>{EngineCommand::Value(EngineCommand::StoreInCache{}).index()});
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(result().job_state, JobState::Done);
}

TEST_F(JobEvents, AnEmptyOrWhiteSpaceAnswerFailsAndIsRecordedNowhere) {
    // The second answer consists of white space only, including the ideographic space U+3000. A
    // test for ASCII blanks alone would take it for a real answer.
    for (std::string_view answer : {"", " \n\t\u3000 "}) {
        const uint64_t id = start();
        append(answer);
        done(id);
        EXPECT_TRUE(storage_commands().empty());
        ASSERT_TRUE(result().notice.has_value());
        EXPECT_EQ(result().notice->text, "Translation failed");
        EXPECT_EQ(result().notice->kind, 0);
        EXPECT_EQ(result().job_state, JobState::Failed);
        // No full text is set, so a blank answer does not pass for a result that can be used
        // further.
        EXPECT_FALSE(app->view_state.result_full_text.has_value());
    }
}

// An answer that ends well normally leaves no notice. With an import note present, the end turns
// that note into a notice of kind 3, so the reader still learns that the source was incomplete.
TEST_F(JobEvents, AnImportWarningStaysTheNoticeOfAFinishedAnswer) {
    const uint64_t id = start();
    app->view_state.import_note = "Only the first pages were read.";
    append("Bonjour le monde");
    done(id);
    ASSERT_TRUE(result().notice.has_value());
    EXPECT_EQ(result().notice->text, "Only the first pages were read.");
    EXPECT_EQ(result().notice->kind, 3);
}

TEST_F(JobEvents, APairModeAnswerWithoutItsTagWarnsInTheLog) {
    // A secondary language together with a chosen target makes the job a pair: the answer may go
    // either way and is expected to begin with a tag naming its language. Without the tag the
    // direction is a guess, which the result records.
    app->view_state.settings.general.secondary_language = "de";
    app->view_state.target_choice = i18n::language_index("fr");
    const uint64_t id = start();
    // Capturing begins after the start, so the list holds just what the end of the job logs. The
    // comparison also demands that the warning comes once.
    test::CapturedLog log;
    append("Bonjour le monde");
    done(id);
    EXPECT_EQ(log.messages("Vellumary::app"), std::vector<std::string>{std::string(pair::missing_tag_warning)});
    EXPECT_TRUE(result().direction_guessed);
}

// Both events are posted before a single frame, so that frame has to handle the queue in order.
// Ending first and showing afterwards would lose the time of the first text.
TEST_F(JobEvents, ProgressAndTheEndInOneFrameAreTakenInArrivalOrder) {
    const uint64_t id = start();
    append("Bonjour tout le monde");
    queue->post(AppEvent{AppEvent::JobProgress{id}});
    queue->post(AppEvent{AppEvent::JobDone{FinishReason::stop(), std::nullopt, id}});
    logic();
    EXPECT_EQ(result().job_state, JobState::Done);
    ASSERT_TRUE(result().job_stats.has_value());
    // The text was shown before the end: the first text has a time.
    EXPECT_EQ(app->text_job->first_text_at, now);

    // The other way round the progress comes too late.
    const uint64_t second = start();
    append("Hallo zusammen, alle");
    queue->post(AppEvent{AppEvent::JobDone{FinishReason::stop(), std::nullopt, second}});
    queue->post(AppEvent{AppEvent::JobProgress{second}});
    logic();
    EXPECT_FALSE(app->text_job->first_text_at.has_value());
    // No text was shown before the end, so there is no first time to measure from and the figure
    // is 0. The figures themselves exist all the same.
    EXPECT_EQ(result().job_stats->first_word_ms, 0u);
}

TEST_F(JobEvents, TheNoticeKindOfAFailedTextJob) {
    using P = ProviderError;
    struct Case {
        std::string_view name;
        JobError error;
        uint8_t kind;
    };
    // Kind 1 goes with what the user can put right in the settings: the key, the access, the quota
    // or the address. Failures of the network, of the server or of the answer itself give 0. An
    // error added to JobError or ProviderError needs a row here.
    const Case cases[] = {
        {"key rejected", JobError::Provider{P::KeyRejected{401}}, 1},
        {"access denied", JobError::Provider{P::AccessDenied{403}}, 1},
        {"no key", JobError::Provider{P::NoKey{}}, 1},
        {"quota", JobError::Provider{P::QuotaExhausted{}}, 1},
        {"invalid address", JobError::Provider{P::Net{NetError::InvalidUrl{}}}, 1},
        {"unsupported scheme", JobError::Provider{P::Net{NetError::UnsupportedScheme{"ftp"}}}, 1},
        {"host not allowed", JobError::Provider{P::Net{NetError::HostNotAllowed{"x"}}}, 1},
        {"credentials over http", JobError::Provider{P::Net{NetError::CredentialsOverHttp{"x"}}}, 1},
        {"not found", JobError::Provider{P::NotFound{}}, 0},
        {"rate limited", JobError::Provider{P::RateLimited{}}, 0},
        {"provider failed", JobError::Provider{P::ProviderFailed{500}}, 0},
        {"unexpected status", JobError::Provider{P::UnexpectedStatus{418}}, 0},
        {"network", JobError::Provider{P::Net{NetError::Network{"reset"}}}, 0},
        {"no answer", JobError::Provider{P::Net{NetError::NoAnswer{1s}}}, 0},
        {"time-out", JobError::Provider{P::Timeout{}}, 0},
        {"truncated", JobError::Provider{P::Truncated{}}, 0},
        {"unreadable", JobError::Provider{P::Unreadable{"x"}}, 0},
        {"blocked", JobError::AnswerBlocked{"policy"}, 0},
        {"empty", JobError::AnswerEmpty{}, 0},
        {"interrupted", JobError::AnswerInterrupted{}, 0},
        {"interrupted at a part", JobError::InterruptedAtPart{2, 3}, 0},
        {"no follow-up rule", JobError::MissingFollowUpRule{}, 0},
        {"run time unavailable", JobError::RuntimeUnavailable{"x"}, 0},
    };
    // A plain message has no say in the kind, so the loop tests the choice made from the job error
    // alone.
    const TranslateError plain = TranslateError::Message{"x"};
    for (const Case& c : cases) EXPECT_EQ(app::text_failure_kind(plain, c.error), c.kind) << c.name;
    // What the user reads decides first: no network at all, or this machine's own client.
    const JobError key = JobError::Provider{P::KeyRejected{401}};
    EXPECT_EQ(app::text_failure_kind(TranslateError::NetworkUnavailable{}, key), 3);
    // The same rejected key gives 1 on its own, yet a setting of the Client kind turns it into 3.
    // The shown error is therefore looked at before the job error.
    EXPECT_EQ(app::text_failure_kind(TranslateError::Setting{"X", {ProviderSetting::Kind::Client, ""}}, key), 3);
    EXPECT_EQ(app::text_failure_kind(TranslateError::Setting{"X", {ProviderSetting::Kind::Address, ""}}, key), 1);
}

TEST_F(JobEvents, AFailedTextJobShowsItsNoticeAndTheErrorState) {
    const uint64_t id = start();
    progress(id, "Un morceau assez long");
    failed(id, provider_error(ProviderError::KeyRejected{401}));
    ASSERT_TRUE(result().notice.has_value());
    EXPECT_EQ(result().notice->kind, 1);
    EXPECT_EQ(result().job_state, JobState::Failed);
    // The piece shown earlier is removed: a failed text job leaves no half answer beside its
    // error.
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(app->text_job->has_outcome);
    // A second ending finds nothing current.
    done(id);
    EXPECT_EQ(result().job_state, JobState::Failed);
}

// The notice is built from the configured server address and the path to its setting. The text of
// the network error, "connection refused", does not appear in it.
TEST_F(JobEvents, ANetworkFailureOfTheLocalServerNamesItsAddress) {
    app->view_state.settings.providers.provider_id = "Ollama";
    app->view_state.settings.providers.ollama_server_url = "http://127.0.0.1:11434";
    row(ollama).model = "gemma3:4b";
    const uint64_t id = start();
    failed(id, provider_error(ProviderError::Net{NetError::Network{"connection refused"}}));
    ASSERT_TRUE(result().notice.has_value());
    EXPECT_EQ(result().notice->text,
              "The Ollama server does not answer at http://127.0.0.1:11434. Check the server address in Settings > AI "
              "Providers > Ollama.");
    EXPECT_EQ(result().notice->kind, 0);
}

// Forgetting the source lets the same text count as new at the next automatic start. A real
// failure also sets the flag that stops the timer; a cancelled job does not, and it shows no
// notice.
TEST_F(JobEvents, AnAutomaticFailureForgetsItsTextAndStopsTheTimerACancelOnlyForgets) {
    uint64_t id = start("one two three", true);
    ASSERT_EQ(app->last_source, "one two three");
    failed(id, provider_error(ProviderError::Timeout{}));
    EXPECT_FALSE(app->last_source.has_value());
    EXPECT_TRUE(app->auto_translation_failed);

    // Cleared by hand, so that the check after the cancel can tell "not set" from "left over from
    // the failure above".
    app->auto_translation_failed = false;
    id = start("one two three", true);
    failed(id, provider_error(ProviderError::Cancelled{}));
    EXPECT_FALSE(app->last_source.has_value());
    EXPECT_FALSE(app->auto_translation_failed);
    EXPECT_EQ(result().job_state, JobState::Cancelled);
    EXPECT_FALSE(result().notice.has_value());
}

// Adds a running image reading to the fixture. It shares the live record and the helpers for end
// and failure with the text jobs; the id alone decides which job an event belongs to.
class ImageJobEvents : public JobEvents {
protected:
    uint64_t read_image(std::optional<std::string> name = "scan.png") {
        // Takes the next number of the app's own counter, so the id cannot equal that of a text
        // job started before or after it. The job is set up directly, without sending a command
        // for an image.
        const uint64_t id = ++app->job_counter;
        App::ImageJob job;
        job.job_id = id;
        job.name = std::move(name);
        job.provider_id = "OpenAI";
        app->image_job = job;
        app->view_state.result.job_model = "gpt-vision";
        app->view_state.result.job_state = JobState::ReadingImage;
        std::lock_guard lock(live->mutex);
        live->begin(id);
        return id;
    }
};

TEST_F(ImageJobEvents, TheReadTextBecomesTheSourceAndMayBeTranslatedAtOnce) {
    app->view_state.settings.general.auto_translate_on_clipboard = true;
    // This deadline and the page count belong to the previous source. Both must be gone once the
    // read text takes its place, or a pending automatic start could still fire for it.
    app->typing_deadline = now + 1s;
    app->pending_key_start.state = KeyWaiter::User;
    app->document_pages = 4;
    app->view_state.result_paragraphs = {"old"};
    const uint64_t id = read_image();
    append("  Text on the picture \n");
    done(id);
    EXPECT_FALSE(app->image_job.has_value());
    // The text is trimmed at both ends before it becomes the source, and the image's name becomes
    // the caption.
    EXPECT_EQ(app->view_state.source_text, "Text on the picture");
    EXPECT_EQ(app->view_state.document_caption, "scan.png");
    EXPECT_FALSE(app->typing_deadline.has_value());
    EXPECT_FALSE(app->document_pages.has_value());
    // The translation started at once is the new text job.
    ASSERT_TRUE(app->text_job.has_value());
    EXPECT_EQ(app->text_job->summary.source_text, "Text on the picture");
    // The start that follows a reading counts as the user's own, so its answer is not treated like
    // that of an automatic job.
    EXPECT_FALSE(app->text_job->automatic);
    EXPECT_EQ(result().job_state, JobState::Translating);
}

TEST_F(ImageJobEvents, WithoutTheSettingTheReadTextWaitsAsTheSource) {
    app->view_state.settings.general.auto_translate_on_clipboard = false;
    const uint64_t id = read_image();
    append("Text on the picture");
    done(id);
    EXPECT_EQ(app->view_state.source_text, "Text on the picture");
    EXPECT_FALSE(app->text_job.has_value());
    EXPECT_EQ(result().job_state, JobState::Done);
    EXPECT_EQ(result().job_model, "gpt-vision");
    // A second end of the same job finds nothing.
    app->view_state.source_text = "edited";
    done(id);
    EXPECT_EQ(app->view_state.source_text, "edited");
}

TEST_F(ImageJobEvents, AnImageWithoutTextShowsItsError) {
    const uint64_t id = read_image();
    append(" \n ");
    // Set after the reading began, to show that a blank reading does not replace the source the
    // user already has.
    app->view_state.source_text = "kept";
    done(id);
    EXPECT_EQ(app->view_state.source_text, "kept");
    ASSERT_TRUE(result().notice.has_value());
    EXPECT_EQ(result().notice->text, "No readable text was found in this image.");
    EXPECT_EQ(result().job_state, JobState::Failed);
}

// Unlike a failed text job, a cut reading keeps its text: it becomes the trimmed source, with a
// notice of kind 3 that names the model. The state is still Failed and no translation follows.
TEST_F(ImageJobEvents, AReadingCutAtTheOutputLimitKeepsWhatWasRead) {
    const uint64_t id = read_image();
    append("The first half of the text ");
    failed(id, provider_error(ProviderError::Truncated{}));
    EXPECT_EQ(app->view_state.source_text, "The first half of the text");
    ASSERT_TRUE(result().notice.has_value());
    EXPECT_EQ(result().notice->text,
              "Incomplete reading: the output limit of gpt-vision was reached. The text read so far is kept.");
    EXPECT_EQ(result().notice->kind, 3);
    EXPECT_EQ(result().job_state, JobState::Failed);
    EXPECT_FALSE(app->text_job.has_value());
}

TEST_F(ImageJobEvents, TheNoticeKindOfAFailedReading) {
    struct Case {
        std::string_view name;
        JobError error;
        uint8_t kind;
    };
    // A reading sorts its errors by other rules than a text job. A rejected key gives 3 here and 1
    // there; kind 1 is left for a missing provider or a model without vision.
    const Case cases[] = {
        {"no provider", JobError::Image{ImageError::NoProvider{}}, 1},
        {"model without vision", JobError::Image{ImageError::ModelNoVision{"OpenAI", "m"}}, 1},
        {"too large", JobError::Image{ImageError::TooLarge{"OpenAI"}}, 3},
        {"empty answer", JobError::Image{ImageError::EmptyAnswer{"OpenAI"}}, 3},
        {"key rejected", JobError::Provider{ProviderError::KeyRejected{401}}, 3},
        {"blocked", JobError::AnswerBlocked{"policy"}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::image_failure_kind(c.error), c.kind) << c.name;
        // Each round needs a reading of its own, because the failure ends the job and a second
        // event with the same id would be dropped. The kind is checked twice, from the function
        // and through the event.
        const uint64_t id = read_image();
        failed(id, std::make_shared<const JobError>(c.error));
        ASSERT_TRUE(result().notice.has_value()) << c.name;
        EXPECT_EQ(result().notice->kind, c.kind) << c.name;
        EXPECT_EQ(result().job_state, JobState::Failed) << c.name;
    }
}

TEST_F(ImageJobEvents, ACancelledReadingShowsNoError) {
    const uint64_t id = read_image();
    failed(id, provider_error(ProviderError::Cancelled{}));
    EXPECT_EQ(result().job_state, JobState::Cancelled);
    EXPECT_FALSE(result().notice.has_value());
    EXPECT_FALSE(app->image_job.has_value());
}

TEST_F(JobEvents, ThePageJobsEndAndUnknownIdsAreDropped) {
    App::PageJob pages;
    pages.job_id = 41;
    app->page_job = pages;
    const ResultState before = result();
    const std::string source = app->view_state.source_text;
    append("page text");
    // Id 41 belongs to the page job and 999 to none. For both, an end, a failure and a progress
    // event must leave the result, the source and the page job as they were, although the record
    // holds text that could be taken by mistake.
    for (const uint64_t id : {uint64_t{41}, uint64_t{999}}) {
        done(id);
        failed(id, provider_error(ProviderError::Timeout{}));
        queue->post(AppEvent{AppEvent::JobProgress{id}});
        logic();
    }
    EXPECT_EQ(result(), before);
    EXPECT_EQ(app->view_state.source_text, source);
    EXPECT_TRUE(app->page_job.has_value());
}

TEST_F(JobEvents, TheWindowsEvents) {
    // The flag is an atomic behind a pointer, so it is changed through store() and read through
    // load().
    app->window_shown->store(false);
    queue->post(AppEvent{AppEvent::ShowWindow{}});
    logic();
    EXPECT_TRUE(app->window_shown->load());

    app->cache_clearing = true;
    app->view_state.screen = Screen::Assistant;
    // Any step but 0 will do: it makes the reset visible when the assistant is closed on the way
    // to the preferences.
    app->view_state.assistant.step = 2;
    queue->post(AppEvent{AppEvent::OpenPreferences{}});
    logic();
    EXPECT_EQ(app->view_state.screen, Screen::Preferences);
    EXPECT_EQ(app->view_state.assistant.step, 0);  // the assistant was closed first
    EXPECT_FALSE(app->cache_clearing);
    EXPECT_EQ(sent_of<EngineCommand::ReportCacheStats>().size(), 1u);

    queue->post(AppEvent{AppEvent::Quit{}});
    const auto out = logic();
    EXPECT_TRUE(app->quit_requested);
    // Quitting shows in two places: the app remembers the request, and the output of the same
    // frame asks for the window to be closed.
    EXPECT_TRUE(out.close);
}

TEST(AutoSpeak, OnlyAOnePartTranslationOfLimitedWeightWithTheSettingOn) {
    std::string cjk;
    // 2000 characters of weight 3 reach 6000, which is still allowed; one more "a" of weight 1
    // makes 6001 and is refused. The limit is inclusive.
    for (int i = 0; i < 2000; ++i) cjk += "\u4e2d";  // weight 3 each: 6000
    const std::string latin(6000, 'a');
    struct Case {
        std::string_view name;
        std::string text;
        // The three flags are given by position: an improvement, the setting switched on, and a
        // translation in one part. Speaking needs false, true, true.
        app::AutoSpeakInputs inputs;
        bool wanted;
    };
    const Case cases[] = {
        {"6000 of weight 3", cjk, {false, true, true}, true},
        {"6001", cjk + "a", {false, true, true}, false},
        {"6000 of weight 1", latin, {false, true, true}, true},
        {"3000 characters past U+FFFF", [] {
             std::string s;
             // Each of these takes four bytes in UTF-8, 12000 in all, and the text is still
             // accepted. So the limit does not count bytes, and such a character can weigh at most
             // 2.
             for (int i = 0; i < 3000; ++i) s += "\U0001F600";
             return s;
         }(), {false, true, true}, true},
        {"an improvement", "Hello", {true, true, true}, false},
        {"the setting off", "Hello", {false, false, true}, false},
        {"several parts", "Hello", {false, true, false}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::auto_speak_wanted(c.text, c.inputs), c.wanted) << c.name;
}

}  // namespace
}  // namespace vellumary
