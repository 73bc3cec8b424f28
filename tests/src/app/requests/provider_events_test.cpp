// The answers of the provider cards, the local server, the update check and the lists loaded on
// request, each handled inside a headless frame: only the answer to the current request counts.
#include <gtest/gtest.h>

#include "core/providers/catalog.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;
constexpr std::string_view providers_target = "Vellumary::ui::providers_view";
// The day the app's clock gives in these tests, so expected days never depend on the day of the
// run.
constexpr std::chrono::year_month_day listing_day{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(9)};


// Each test calls build_app() first, then puts a row or a view into a waiting state with a request
// number, and passes the answer in through handle(). What the app sends out in reply is read back
// from the recorded commands.
class ProviderEventsTest : public test::AppFixture {
protected:
    App& build_app() {
        build();
        // The app has to exist before its clock can be replaced, and the clock is replaced before
        // the first frame is drawn.
        app->clock_today = [] { return listing_day; };
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    // The event is taken by value and moved into on_event inside the frame, so a caller that
    // passes a named event such as found or failed can still compare against it afterwards.
    template <typename Event>
    void handle(Event event) {
        headless.frame([&](toolkit::Ui&) { app->on_event(headless.context(), std::move(event)); });
    }

    // The result converts from a list of models or from std::unexpected with an error, so one
    // helper builds both good and failed listings. Only the null result has to be written out by
    // hand.
    static AppEvent::ModelsListed listing(std::string provider, ModelListResult result, uint64_t request) {
        return {std::move(provider), std::make_shared<const ModelListResult>(std::move(result)), request};
    }

    // One model carries prices and an image flag, the other has neither and an id with spaces
    // around it. The spaces must survive into the row and the recorded prices, since the id is
    // kept exactly as listed.
    static std::vector<ListedModel> two_models() {
        ListedModel priced{"gpt-4.1-mini", std::nullopt, ListedPrices{400'000, 1'600'000, std::nullopt}, true};
        ListedModel plain{" spaced ", std::nullopt, std::nullopt, std::nullopt};
        return {priced, plain};
    }
};

TEST_F(ProviderEventsTest, AListingFillsTheCardItWasAskedForAndRecordsItsPrices) {
    build_app();
    // Two numberings meet here. The listing is matched to the card by 7, while the command that
    // records its prices carries the usage generation, 12. Different values show that neither is
    // used in place of the other.
    app->usage_generation = 12;
    row(openai).test = KeyTestState::Testing{7};
    row(openai).model_list = ModelListState::Loading{7};
    handle(listing("OpenAI", two_models(), 7));

    // One answer serves both waiting states: the key test ends with the count of models, 2, and
    // the list becomes Loaded.
    EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Listed{2u}});
    EXPECT_EQ(row(openai).model_list, ModelListState::Value{ModelListState::Loaded{}});
    EXPECT_EQ(row(openai).models, (std::vector<std::string>{"gpt-4.1-mini", " spaced "}));
    EXPECT_EQ(app->usage_day, listing_day);
    const auto recorded = sent_of<EngineCommand::RecordListedPrices>();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]->provider, "OpenAI");
    EXPECT_EQ(recorded[0]->request, 12u);
    EXPECT_EQ(recorded[0]->day, listing_day);
    ASSERT_EQ(recorded[0]->prices.size(), 2u);
    const Listed& priced = recorded[0]->prices[0];
    EXPECT_EQ(priced.provider, "OpenAI");
    EXPECT_EQ(priced.model, "gpt-4.1-mini");
    EXPECT_EQ(priced.input_micro, 400'000u);
    EXPECT_EQ(priced.output_micro, 1'600'000u);
    EXPECT_EQ(priced.cached_input_micro, std::nullopt);
    EXPECT_EQ(priced.input_images, true);
    EXPECT_EQ(priced.day, listing_day);
    EXPECT_EQ(recorded[0]->prices[1].model, " spaced ");
    // A model without prices is recorded too, with its price left empty, not zero.
    EXPECT_EQ(recorded[0]->prices[1].input_micro, std::nullopt);
}

TEST_F(ProviderEventsTest, AFailedListingShowsOnTheCardOnceAndNeverTheKey) {
    build_app();
    const ProviderError refused = ProviderError::Unreadable{"the key sk-secret-1 is not valid"};
    struct Case {
        bool testing;
        bool loading;
        KeyTestState::Value test_after;
        bool list_failed;  // else the list is back to not loaded (or untouched when not loading)
    };
    // The four combinations decide where the failure appears. A running test takes it, and a list
    // loading at the same time just returns to Idle. With only the list loading, the list becomes
    // Failed. With neither, the failure reaches the log and no card.
    for (const bool testing : {true, false}) {
        for (const bool loading : {true, false}) {
            // The capture lives for one round, so the expected single line cannot be mixed up with
            // those of earlier rounds.
            test::CapturedLog log;
            // The error text quotes this same key. Both the log line and the excerpt on the card
            // must show *** in its place, while the rest of the message stays readable.
            row(openai).listing_key = SecretString("sk-secret-1");
            row(openai).test = testing ? KeyTestState::Value{KeyTestState::Testing{3}} : KeyTestState::Untested{};
            row(openai).model_list =
                loading ? ModelListState::Value{ModelListState::Loading{3}} : ModelListState::Idle{};
            handle(listing("OpenAI", std::unexpected(refused), 3));

            const auto lines = log.messages(providers_target);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "a provider check failed: unreadable answer: the key *** is not valid");
            // Holds the failure from whichever place shows it, so the checks on its content below
            // serve both.
            std::optional<ProbeFailure> shown;
            if (const auto* listed = std::get_if<KeyTestState::Listed>(&row(openai).test)) {
                ASSERT_FALSE(listed->result.has_value());
                shown = listed->result.error();
            }
            EXPECT_EQ(shown.has_value(), testing);
            if (const auto* failed = std::get_if<ModelListState::Failed>(&row(openai).model_list)) {
                EXPECT_FALSE(testing) << "shown twice";
                shown = failed->failure;
            } else {
                EXPECT_TRUE(std::holds_alternative<ModelListState::Idle>(row(openai).model_list));
                // The list may be Idle for two reasons: the running test took the failure, or the
                // list was not loading at all.
                EXPECT_TRUE(testing || !loading);
            }
            if (shown) {
                EXPECT_EQ(shown->excerpt, "unreadable answer: the key *** is not valid");
                EXPECT_EQ(shown->kind, ProviderError::Kind::Unreadable);
                EXPECT_EQ(shown->status, std::nullopt);
                EXPECT_EQ(shown->verdict, KeyTestOutcome::Verdict::Failed);
            }
        }
    }
    EXPECT_TRUE(sent_of<EngineCommand::RecordListedPrices>().empty());
    // A failed listing has no prices, so it neither sends a record nor sets the usage day.
    EXPECT_EQ(app->usage_day, std::nullopt);
}

TEST_F(ProviderEventsTest, ARefusedKeyKeepsItsStatusAndVerdict) {
    build_app();
    row(openai).model_list = ModelListState::Loading{5};
    handle(listing("OpenAI", std::unexpected(ProviderError{ProviderError::KeyRejected{401}}), 5));
    const auto* failed = std::get_if<ModelListState::Failed>(&row(openai).model_list);
    ASSERT_NE(failed, nullptr);
    // The status comes along with a rejected key, 401 here, and the verdict is KeyRejected instead
    // of the general Failed. An unreadable answer, as in the test before, has no status.
    EXPECT_EQ(failed->failure.status, 401);
    EXPECT_EQ(failed->failure.kind, ProviderError::Kind::KeyRejected);
    EXPECT_EQ(failed->failure.verdict, KeyTestOutcome::Verdict::KeyRejected);
}

TEST_F(ProviderEventsTest, ListingsForOtherRequestsOrUnknownProvidersChangeNoCard) {
    build_app();
    row(openai).test = KeyTestState::Testing{9};
    row(openai).model_list = ModelListState::Loading{9};
    // A copy of all rows, so that a change to any card would be noticed, not just one to the card
    // under test.
    const auto rows_before = app->view_state.settings.providers.rows;
    // The card waits for 9, so 8 and 10 both miss: the numbers must be equal, and a higher one
    // does not win. Only the first of the two brings models, which is why a single price record is
    // expected.
    handle(listing("OpenAI", two_models(), 8));
    handle(listing("OpenAI", std::unexpected(ProviderError{ProviderError::Timeout{}}), 10));
    EXPECT_EQ(app->view_state.settings.providers.rows, rows_before);
    // The prices of an older listing are still worth keeping.
    EXPECT_EQ(sent_of<EngineCommand::RecordListedPrices>().size(), 1u);

    // Without this the record sent for listing 8 would still be there, and the check for no
    // commands below would fail.
    services.sent.clear();
    // The number 9 does match here, so the id alone has to stop these answers. It is compared
    // exactly: "openai" is not "OpenAI", and no prices are recorded under an id that names no
    // provider.
    for (const char* id : {"NotAProvider", "openai", ""}) handle(listing(id, two_models(), 9));
    // Provider and request both fit but the result pointer is null; the card then goes on waiting.
    handle(AppEvent::ModelsListed{"OpenAI", nullptr, 9});
    EXPECT_EQ(app->view_state.settings.providers.rows, rows_before);
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(ProviderEventsTest, AKeyTestAnswerCountsOnlyForTheTestItAnswers) {
    build_app();
    KeyTestOutcome failed;
    failed.kind = KeyTestOutcome::Verdict::Failed;
    failed.model = "m";
    failed.detail = "HTTP 500: boom";
    row(openai).test = KeyTestState::Testing{4};

    test::CapturedLog log;
    // Test 4 is running. The first answer has the wrong number and the second the wrong provider,
    // so both leave it running, and only the third ends it. The log is not filtered that way: all
    // three failures are written, each with the provider named in the event.
    handle(AppEvent::KeyTested{failed, "OpenAI", 3});
    EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Testing{4}});
    handle(AppEvent::KeyTested{failed, "Nobody", 4});
    EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Testing{4}});
    handle(AppEvent::KeyTested{failed, "OpenAI", 4});
    EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Tested{failed}});
    EXPECT_EQ(log.messages(providers_target),
              (std::vector<std::string>{"OpenAI: the key test failed: HTTP 500: boom",
                                        "Nobody: the key test failed: HTTP 500: boom",
                                        "OpenAI: the key test failed: HTTP 500: boom"}));

    KeyTestOutcome works;
    works.kind = KeyTestOutcome::Verdict::Works;
    row(openai).test = KeyTestState::Testing{6};
    test::CapturedLog quiet;
    handle(AppEvent::KeyTested{works, "OpenAI", 6});
    EXPECT_EQ(row(openai).test, KeyTestState::Value{KeyTestState::Tested{works}});
    // A key that works leaves no line in the log; only failures are written there.
    EXPECT_TRUE(quiet.messages(providers_target).empty());
}

TEST_F(ProviderEventsTest, TheServerCheckFillsTheOllamaListOnlyWhenTheServerAnswered) {
    build_app();
    auto& providers = app->view_state.settings.providers;
    // The last value, 21, is the request this check answers. The state waits for 22 first, so the
    // same answer is dropped once and then accepted.
    OllamaCheck found{{{"llama3.2:3b", VisionSupport::No}, {"gemma3:4b", VisionSupport::Yes}}, "0.9.0", true, 21};

    providers.ollama_check.value = OllamaCheckState::Checking{22};
    handle(AppEvent::OllamaChecked{found});
    EXPECT_EQ(providers.ollama_check.value, OllamaCheckState::Value{OllamaCheckState::Checking{22}});
    EXPECT_TRUE(std::holds_alternative<ModelListState::Idle>(row(ollama).model_list));

    providers.ollama_check.value = OllamaCheckState::Checking{21};
    handle(AppEvent::OllamaChecked{found});
    EXPECT_EQ(providers.ollama_check.value, OllamaCheckState::Value{OllamaCheckState::Checked{found}});
    EXPECT_EQ(row(ollama).model_list, ModelListState::Value{ModelListState::Loaded{}});
    EXPECT_EQ(row(ollama).models, (std::vector<std::string>{"llama3.2:3b", "gemma3:4b"}));

    // The server did not answer, so the check carries no models. The state records that outcome,
    // but the two names from the earlier check stay in the list and are not replaced by the empty
    // one.
    OllamaCheck away{{}, std::unexpected(VersionFailure::Unreachable), false, 23};
    providers.ollama_check.value = OllamaCheckState::Checking{23};
    handle(AppEvent::OllamaChecked{away});
    EXPECT_EQ(providers.ollama_check.value, OllamaCheckState::Value{OllamaCheckState::Checked{away}});
    EXPECT_EQ(row(ollama).models, (std::vector<std::string>{"llama3.2:3b", "gemma3:4b"}));
}

// The card and the model picker list the last ids that came while a newer listing runs or after it failed.
TEST_F(ProviderEventsTest, TheListedIdsOutliveANewListingAndAFailedOne) {
    build_app();
    row(openai).model_list = ModelListState::Loading{1};
    handle(listing("OpenAI", two_models(), 1));
    const std::vector<std::string> listed{"gpt-4.1-mini", " spaced "};
    // Starting a new listing switches the state to Loading but must leave the ids in place,
    // because they are stored in the row beside the state and not inside it.
    app->fetch_models(openai);
    EXPECT_TRUE(std::holds_alternative<ModelListState::Loading>(row(openai).model_list));
    EXPECT_EQ(row(openai).models, listed);
    const auto* loading = std::get_if<ModelListState::Loading>(&row(openai).model_list);
    ASSERT_NE(loading, nullptr);
    // fetch_models chooses the request number itself, so the test reads it from the Loading state.
    // A guessed number would be dropped as an answer to some other request.
    handle(listing("OpenAI", std::unexpected(ProviderError{ProviderError::Timeout{}}), loading->request));
    EXPECT_TRUE(std::holds_alternative<ModelListState::Failed>(row(openai).model_list));
    EXPECT_EQ(row(openai).models, listed);
}

TEST_F(ProviderEventsTest, ADownloadMovesOnlyWhileItRunsAndEndsByItsOutcome) {
    build_app();
    auto& providers = app->view_state.settings.providers;
    // A download that has just started: the model is known, but no status text or progress has
    // arrived yet.
    const auto running = [](uint64_t request) {
        return OllamaPullState::Value{OllamaPullState::Running{"qwen3:4b", std::nullopt, std::nullopt, request}};
    };
    providers.ollama_pull = running(30);
    // Step 29 belongs to another download and changes nothing. Step 30 fills in the text and the
    // 41, and keeps the model name the download was started with.
    handle(AppEvent::OllamaPullProgress{"pulling", 40, 29});
    EXPECT_EQ(providers.ollama_pull, running(30));
    handle(AppEvent::OllamaPullProgress{"pulling manifest", 41, 30});
    EXPECT_EQ(providers.ollama_pull, (OllamaPullState::Value{OllamaPullState::Running{"qwen3:4b", "pulling manifest", 41, 30}}));

    // The end of request 31 leaves download 30 running; the same outcome with the number 30 ends
    // it and keeps the reason for the card.
    handle(AppEvent::OllamaPullEnded{PullOutcome::failed("disk full"), 31});
    EXPECT_TRUE(std::holds_alternative<OllamaPullState::Running>(providers.ollama_pull));
    handle(AppEvent::OllamaPullEnded{PullOutcome::failed("disk full"), 30});
    EXPECT_EQ(providers.ollama_pull, OllamaPullState::Value{OllamaPullState::Failed{"disk full"}});
    // Ended: a late end or step of the same download finds nothing running.
    handle(AppEvent::OllamaPullEnded{PullOutcome::done(), 30});
    handle(AppEvent::OllamaPullProgress{"late", 99, 30});
    EXPECT_EQ(providers.ollama_pull, OllamaPullState::Value{OllamaPullState::Failed{"disk full"}});

    providers.ollama_pull = running(32);
    handle(AppEvent::OllamaPullEnded{PullOutcome::cancelled(), 32});
    EXPECT_EQ(providers.ollama_pull, OllamaPullState::Value{OllamaPullState::Cancelled{}});
    // Neither a failed nor a cancelled download sends a command. Only a finished one asks for a
    // new server check, as the next test shows.
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(ProviderEventsTest, AFinishedDownloadBecomesTheModelOfARowWithoutOneAndChecksAgain) {
    build_app();
    auto& providers = app->view_state.settings.providers;
    providers.suggested_ollama_model = "qwen3:4b";
    // The model the download was started for is the one that is ready, whatever the card chose
    // while it ran.
    struct Case {
        const char* what;
        std::string pulled;
        std::optional<std::string> model_before;
        std::optional<std::string> model_after;
    };
    // The pulled model is written to the row only if the row has none or a blank one. " gemma3:4b
    // " keeps its spaces, so an existing choice is not even trimmed, and "llama3:8b" stays
    // although another model was pulled. In the last case the row gets "gemma3:4b", the model
    // pulled, and not the suggested "qwen3:4b".
    const Case cases[] = {
        {"no model chosen", "qwen3:4b", std::nullopt, "qwen3:4b"},
        {"a blank model", "qwen3:4b", "  ", "qwen3:4b"},
        {"a model chosen before", "gemma3:4b", " gemma3:4b ", " gemma3:4b "},
        {"another model picked meanwhile", "gemma3:4b", "llama3:8b", "llama3:8b"},
        {"reset to the default meanwhile", "gemma3:4b", std::nullopt, "gemma3:4b"},
    };
    uint64_t request = 40;
    for (const Case& c : cases) {
        row(ollama).model = c.model_before;
        providers.ollama_pull = OllamaPullState::Running{c.pulled, std::nullopt, std::nullopt, request};
        services.sent.clear();
        handle(AppEvent::OllamaPullEnded{PullOutcome::done(), request});
        EXPECT_EQ(providers.ollama_pull, OllamaPullState::Value{OllamaPullState::Done{c.pulled}}) << c.what;
        EXPECT_EQ(row(ollama).model, c.model_after) << c.what;
        const auto checks = sent_of<EngineCommand::CheckOllama>();
        ASSERT_EQ(checks.size(), 1u);
        // The state must wait for the very number that was sent, or the server's answer would be
        // dropped as stale.
        EXPECT_EQ(providers.ollama_check.value, OllamaCheckState::Value{OllamaCheckState::Checking{checks[0]->request}});
        // The check has used a request number of its own, so the next round starts one above the
        // counter instead of reusing a number.
        request = providers.request_counter + 1;
    }
}

TEST_F(ProviderEventsTest, TheUpdateOfferTakesOnlyANewerVersionAndTrustedLinks) {
    build_app();
    const std::string blog = "https://orbenfeld.com/blog/vellumary-2-2";
    const std::string download = "https://downloads.orbenfeld.com/vellumary-2.2.0.tar.gz";
    struct Case {
        const char* name;
        Release release;
        std::optional<UpdateNotice> shown;
    };
    // This helper marks each release as offered, so the one case that is not offered is written
    // out in full.
    const auto release = [](std::string version, std::optional<std::string> blog_page, std::optional<std::string> link,
                            std::optional<Changelog> changelog = std::nullopt) {
        return Release{std::move(version), true, std::move(changelog), std::move(blog_page), std::move(link)};
    };
    // The versions in the notice are fixed: the offered one without surrounding spaces, then the
    // running one, 2.1.21, against which the releases are compared.
    const auto notice = [](std::optional<std::string> link, std::optional<std::string> notes = std::nullopt) {
        return UpdateNotice{"2.2.0", "2.1.21", std::move(notes), std::move(link)};
    };
    // Versions compare by number: 2.1.9 is older than 2.1.21 since 9 is less than 21, though as
    // text it would sort after it. The blog link is preferred, then the download link, and each
    // must be https on the expected host or a subdomain. A host that merely begins or ends with
    // the same letters fails. A newer version without a usable link is still shown, just with no
    // link.
    const Case cases[] = {
        {"same version", release("2.1.21", blog, download), std::nullopt},
        {"older version", release("2.1.9", blog, download), std::nullopt},
        {"not offered", Release{"2.2.0", false, std::nullopt, blog, download}, std::nullopt},
        {"unreadable version", release("soon", blog, download), std::nullopt},
        {"blog first", release(" 2.2.0 ", blog, download), notice(blog)},
        {"plain http blog", release("2.2.0", "http://orbenfeld.com/blog", download), notice(download)},
        {"foreign host", release("2.2.0", "https://example.com/blog", "https://example.com/v.tar.gz"), notice(std::nullopt)},
        {"look-alike host", release("2.2.0", "https://orbenfeld.com.evil.example/blog", "https://evilorbenfeld.com/x"),
         notice(std::nullopt)},
        {"script link", release("2.2.0", "javascript:alert(1)", download), notice(download)},
        {"no links", release("2.2.0", std::nullopt, std::nullopt), notice(std::nullopt)},
        {"changelog of this version", release("2.2.0", blog, std::nullopt, Changelog{" 2.2.0", "  Faster.\n"}),
         notice(blog, "Faster.")},
        {"changelog of another version", release("2.2.0", blog, std::nullopt, Changelog{"2.1.30", "Older."}),
         notice(blog)},
        {"blank changelog", release("2.2.0", blog, std::nullopt, Changelog{"2.2.0", " \n "}), notice(blog)},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a notice left by the case before cannot pass for the result of
        // this one.
        app->view_state.update_notice.reset();
        handle(AppEvent::UpdateChecked{c.release});
        EXPECT_EQ(app->view_state.update_notice, c.shown) << c.name;
    }
}

TEST_F(ProviderEventsTest, AnOfferDismissedTodayStaysAwayUntilTomorrow) {
    build_app();
    const Release newer{"2.2.0", true, std::nullopt, std::nullopt, std::nullopt};
    app->update_dismissed_on = listing_day;
    handle(AppEvent::UpdateChecked{newer});
    EXPECT_FALSE(app->view_state.update_notice.has_value());
    // Days are subtracted through sys_days because year_month_day has no arithmetic in days. The
    // dismissal then lies on 8 March, the clock still says 9 March, and the same release is
    // offered again.
    app->update_dismissed_on = std::chrono::sys_days(listing_day) - std::chrono::days(1);
    handle(AppEvent::UpdateChecked{newer});
    EXPECT_TRUE(app->view_state.update_notice.has_value());
}

HistoryEntry entry(std::string source, std::string translation) {
    HistoryEntry e;
    e.source_text = std::move(source);
    e.translated_text = std::move(translation);
    return e;
}

TEST_F(ProviderEventsTest, StaleListAnswersAreDropped) {
    build_app();
    app->cache_generation = 5;
    handle(AppEvent::CacheStats{10, 2048, 4});
    EXPECT_EQ(app->cache_stats, std::nullopt);
    handle(AppEvent::CacheStats{10, 2048, 5});
    EXPECT_EQ(app->cache_stats, (std::pair<uint64_t, uint64_t>{10, 2048}));
    // An answer with a higher number than the current 5 is dropped as well: the generation must
    // match, not just be new enough. The stats from generation 5 stay.
    handle(AppEvent::CacheStats{0, 0, 6});
    EXPECT_EQ(app->cache_stats, (std::pair<uint64_t, uint64_t>{10, 2048}));

    HistoryView& history = app->view_state.history;
    app->history_generation = 3;
    // The selection is an index into the old list, so an accepted list clears it. Index 1 would
    // also be valid in the new one, but it could point to a different entry.
    history.selected = 1;
    history.clear_armed = true;
    handle(AppEvent::HistoryChanged{{entry("new", "neu"), entry("old", "alt")}, 3});
    EXPECT_EQ(history.entries.size(), 2u);
    EXPECT_EQ(history.matches, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(history.selected, std::nullopt);
    // A fresh list asks for a fresh confirmation of "Clear all".
    EXPECT_FALSE(history.clear_armed);
    history.selected = 0;
    history.clear_armed = true;
    // A dropped answer must leave the selection and the armed confirmation alone too, not just the
    // entries.
    handle(AppEvent::HistoryChanged{{entry("older answer", "")}, 2});
    EXPECT_EQ(history.entries.size(), 2u);
    EXPECT_EQ(history.selected, 0u);
    EXPECT_TRUE(history.clear_armed);

    UsageView& usage = app->view_state.usage;
    app->usage_generation = 8;
    usage.stale = true;
    UsageBucket bucket;
    bucket.provider = "OpenAI";
    AppEvent::ListedPrices prices;
    prices["OpenAI"]["m"] = {Listed{"OpenAI", "m", 1, 2, std::nullopt, std::nullopt, listing_day}};
    // Generation 7 against 8: nothing is taken over, and the view stays marked stale, so it is not
    // shown as loaded. The same data under 8 sets the buckets and the listed prices and clears the
    // mark.
    handle(AppEvent::UsageChanged{{bucket}, std::nullopt, 7, prices});
    EXPECT_FALSE(app->usage_loaded);
    EXPECT_TRUE(usage.stale);
    EXPECT_TRUE(usage.buckets.empty());
    handle(AppEvent::UsageChanged{{bucket}, std::nullopt, 8, prices});
    EXPECT_TRUE(app->usage_loaded);
    EXPECT_FALSE(usage.stale);
    EXPECT_EQ(usage.buckets.size(), 1u);
    EXPECT_EQ(usage.listed_prices.providers, prices);
}

TEST(HistoryMatches, ASearchListsTheEntriesWhoseTextsContainIt) {
    const std::vector<HistoryEntry> entries = {entry("Guten Morgen", "Good morning"), entry("ÄRGER", "trouble"),
                                               entry("Straße", "street"), entry("x", "MORNING star")};
    struct Case {
        const char* search;
        std::vector<std::size_t> matches;
    };
    const Case cases[] = {
        {"", {0, 1, 2, 3}},
        {" \t\u3000", {0, 1, 2, 3}},
        {"morning", {0, 3}},
        {"  MORNING ", {0, 3}},
        {"är", {1}},
        {"STRASSE", {}},
        {"straße", {2}},
        {"guten morning", {}},
        {"e", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        HistoryView view;
        view.entries = entries;
        view.search = c.search;
        // Leftover matches that point past the four entries. They must be replaced, not added to,
        // even where the search finds nothing.
        view.matches = {9, 9};
        app::history_matches(view);
        EXPECT_EQ(view.matches, c.matches) << c.search;
    }
}

}  // namespace
}  // namespace vellumary
