// The key test from Engine::send to its KeyTested event, against a loopback server that answers
// in each dialect's own format: the verdict tables of the model-list step and the test chat, the
// key rules, the limits of both steps, the usage of the chat, and a newer test that wins.
#include "core/engine/key_test.h"
#include "side_job_fixture.h"

#include <fmt/format.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Verdict = KeyTestOutcome::Verdict;
using test::Reply;

// The text has spaces on both ends, so the trimmed sample proves that the answer is stripped. The
// usage comes in a chunk after the one with finish_reason, with no choices, so a reader that
// stopped at "stop" would lose the counts 21 and 7.
constexpr std::string_view openai_stream =
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\" Bonjour, ceci est un test. \"},\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: {\"id\":\"c1\",\"choices\":[],\"usage\":{\"prompt_tokens\":21,\"completion_tokens\":7,\"total_tokens\":28}}\n\n"
    "data: [DONE]\n\n";

constexpr std::string_view claude_stream =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":25,"
    "\"output_tokens\":1}}}\n\n"
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hallo, dies ist ein Test.\"}}\n\n"
    "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\",\"stop_sequence\":null},"
    "\"usage\":{\"output_tokens\":9}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

// One chunk carries the text, the finish reason and the usage, and no end marker follows. Its
// lines end in CRLF where the other two streams use LF, so both line ends go through the parser.
constexpr std::string_view gemini_stream =
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Ciao, questo è un test.\"}],\"role\":\"model\"},"
    "\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":8,\"candidatesTokenCount\":6}}\r\n\r\n";

// The error bodies of one dialect, as its servers write them.
struct Dialect {
    std::string_view provider;
    // Method and path in the form in which script() takes a route and seen() reports it, so one
    // string serves to set up a reply and to check the request.
    std::string_view list_route;
    std::string_view chat_route;
    std::string_view stream;
    std::string_view sample;  // the trimmed answer of `stream`
    std::string_view key_rejected;
    std::string_view forbidden;
    std::string_view model_missing;
    std::string_view quota;
    std::string_view rate;
};

constexpr Dialect openai{
    "OpenAI", "GET /v1/models", "POST /v1/chat/completions", openai_stream, "Bonjour, ceci est un test.",
    R"({"error":{"message":"Incorrect API key provided: sk-te*****. You can find your API key at https://platform.openai.com/account/api-keys.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})",
    R"({"error":{"code":"unsupported_country_region_territory","message":"Country, region, or territory not supported","param":null,"type":"request_forbidden"}})",
    R"({"error":{"message":"The model `model-1` does not exist or you do not have access to it.","type":"invalid_request_error","param":null,"code":"model_not_found"}})",
    R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})",
    R"({"error":{"message":"Rate limit reached for model-1 in organization org-abc on requests per min (RPM): Limit 3, Used 3, Requested 1. Please try again in 20s.","type":"requests","param":null,"code":"rate_limit_exceeded"}})",
};

constexpr Dialect claude{
    "Claude", "GET /v1/models", "POST /v1/messages", claude_stream, "Hallo, dies ist ein Test.",
    R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
    R"({"type":"error","error":{"type":"permission_error","message":"Your API key does not have permission to use the specified resource."}})",
    R"({"type":"error","error":{"type":"not_found_error","message":"model: model-1"}})",
    R"({"type":"error","error":{"type":"invalid_request_error","message":"Your credit balance is too low to access the API. Please go to Plans & Billing to upgrade or purchase credits."}})",
    R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of request tokens has exceeded your per-minute rate limit."}})",
};

// The chat route contains the model, so a chat for this dialect matches its scripted reply when
// the request asks for model-1. The quota and rate bodies share code and status and differ in
// their message alone.
constexpr Dialect gemini{
    "Gemini", "GET /v1beta/models", "POST /v1beta/models/model-1:streamGenerateContent", gemini_stream,
    "Ciao, questo è un test.",
    R"({"error":{"code":401,"message":"Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential.","status":"UNAUTHENTICATED"}})",
    R"({"error":{"code":403,"message":"Method doesn't allow unregistered callers (callers without established identity). Please use API Key or other form of API consumer identity to call this API.","status":"PERMISSION_DENIED"}})",
    R"({"error":{"code":404,"message":"models/model-1 is not found for API version v1beta, or is not supported for generateContent. Call ListModels to see the list of available models and their supported methods.","status":"NOT_FOUND"}})",
    R"({"error":{"code":429,"message":"You exceeded your current quota, please check your plan and billing details.","status":"RESOURCE_EXHAUSTED"}})",
    R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).","status":"RESOURCE_EXHAUSTED"}})",
};

constexpr std::array<Dialect, 3> dialects{openai, claude, gemini};

Reply sse(std::string_view stream) { return Reply{200, std::string(stream), "text/event-stream"}; }
// Lists no model at all and serves all three dialects, so the first step does not insist on
// finding the asked model in the list: the chat still follows and can give Works.
Reply list_ok() { return Reply{200, R"({"object":"list","data":[]})"}; }

class KeyTest : public test::SideJobFixture {
protected:
    // number must be new within a test, since run_test() picks its event by it. Passing
    // std::nullopt as the model stands for no choice made, and the entry's default model is then
    // asked.
    std::unique_ptr<KeyTestRequest> request(std::string_view provider, std::string_view key, uint64_t number,
                                            std::optional<std::string> model = "model-1") {
        auto r = std::make_unique<KeyTestRequest>();
        r->entry = entry(provider);
        r->local_server = base_;  // puts the loopback host among the allowed ones
        r->api_key = SecretString(key);
        r->system_prompt = "Translate into French.";
        r->model = std::move(model);
        r->request = number;
        return r;
    }

    AppEvent::KeyTested run_test(std::unique_ptr<KeyTestRequest> r) {
        // Read before the request is moved into the command, after which r is null.
        const uint64_t number = r->request;
        engine_->send(EngineCommand::TestKey{std::move(r)});
        auto found = wait_for([number](const AppEvent& e) {
            const auto* tested = e.get_if<AppEvent::KeyTested>();
            return tested != nullptr && tested->request == number;
        });
        if (found.empty()) {
            // ADD_FAILURE records the failure and goes on, because a fatal ASSERT macro returns
            // without a value and so does not compile in a function that returns one. The caller
            // gets an empty event.
            ADD_FAILURE() << "no KeyTested for " << number;
            return {};
        }
        return *found.front().get_if<AppEvent::KeyTested>();
    }

    uint64_t next_ = 0;
};

TEST_F(KeyTest, EachDialectsAnswersGiveTheirVerdicts) {
    struct Case {
        std::string_view name;
        // The replies are functions of the dialect, so the nine rows below cover all three
        // dialects: 27 key tests in one run.
        std::function<Reply(const Dialect&)> list;
        std::function<std::optional<Reply>(const Dialect&)> chat;  // none: the chat is never sent
        Verdict verdict;
    };
    // Takes a pointer to a member, so a row can name which body it wants before the dialect is
    // known; d.*body picks the text once the loop supplies d.
    const auto error = [](int status, std::string_view Dialect::*body) {
        return [status, body](const Dialect& d) { return Reply{status, std::string(d.*body)}; };
    };
    // Gives the same reply as error(), wrapped in the optional that the chat column needs. The
    // captures are by value because the returned function outlives this call.
    const auto chat_error = [error](int status, std::string_view Dialect::*body) {
        return [=](const Dialect& d) -> std::optional<Reply> { return error(status, body)(d); };
    };
    const auto no_chat = [](const Dialect&) -> std::optional<Reply> { return std::nullopt; };
    const auto chat_works = [](const Dialect& d) -> std::optional<Reply> { return sse(d.stream); };
    const auto listed = [](const Dialect&) { return list_ok(); };
    // The list step ends the test on 401 and 429 but not on 403, as a key may be allowed to chat
    // without being allowed to list. Rows three and four share that 403 and differ in the chat,
    // which then decides between Works and AccessDenied.
    const Case cases[] = {
        {"a refused key ends at the list", error(401, &Dialect::key_rejected), no_chat, Verdict::KeyRejected},
        {"a rate limit ends at the list", error(429, &Dialect::rate), no_chat, Verdict::Limited},
        {"a key that may not list may still chat", error(403, &Dialect::forbidden), chat_works, Verdict::Works},
        {"a forbidden chat", error(403, &Dialect::forbidden), chat_error(403, &Dialect::forbidden),
         Verdict::AccessDenied},
        {"a missing model", listed, chat_error(404, &Dialect::model_missing), Verdict::ModelNotFound},
        {"an exhausted quota", listed, chat_error(429, &Dialect::quota), Verdict::Limited},
        {"a rate limit on the chat", listed, chat_error(429, &Dialect::rate), Verdict::Limited},
        {"a refused key on the chat", listed, chat_error(401, &Dialect::key_rejected), Verdict::KeyRejected},
        {"a working key", listed, chat_works, Verdict::Works},
    };
    for (const Dialect& d : dialects) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", d.provider, c.name));
            const std::size_t before = seen().size();
            script(std::string(d.list_route), c.list(d));
            const auto chat = c.chat(d);
            if (chat) script(std::string(d.chat_route), *chat);
            const auto tested = run_test(request(d.provider, "sk-test-key", ++next_));
            EXPECT_EQ(tested.provider, d.provider);
            EXPECT_EQ(tested.outcome.kind, c.verdict);
            EXPECT_EQ(tested.outcome.model, "model-1");
            EXPECT_FALSE(tested.outcome.detail);
            if (c.verdict == Verdict::Works) {
                EXPECT_EQ(tested.outcome.answer, d.sample);
            }
            const auto requests = seen();
            // A run without a scripted chat must add one request, which shows that the list
            // verdict stopped the test. ASSERT is needed because the lines below index into the
            // vector.
            ASSERT_EQ(requests.size(), before + (chat ? 2 : 1));
            EXPECT_EQ(requests[before], d.list_route);
            if (chat) {
                EXPECT_EQ(requests[before + 1], d.chat_route);
            }
        }
    }
}

// The client keeps the first 64 KiB of an error body; what is cut is no JSON any more, so the
// detail is the start of the raw body, with its status.
TEST_F(KeyTest, AnErrorBodyOverTheCapIsShownByItsFirstLine) {
    // 21 bytes of opening, 100,000 of x and 3 of closing make 100,024 bytes, over the 65,536 that
    // are kept; the closing quote and braces fall in the cut part.
    const std::string huge = R"({"error":{"message":")" + std::string(100'000, 'x') + R"("}})";
    for (const Dialect& d : dialects) {
        SCOPED_TRACE(d.provider);
        script(std::string(d.list_route), list_ok());
        script(std::string(d.chat_route), Reply{500, huge});
        const auto tested = run_test(request(d.provider, "sk-test-key", ++next_));
        EXPECT_EQ(tested.outcome.kind, Verdict::Failed);
        EXPECT_TRUE(tested.outcome.status_present);
        EXPECT_EQ(tested.outcome.status, 500);
        // The whole detail is limited to 120 characters, prefix included: "HTTP 500: " takes 10
        // and the opening of the body 21, which leaves 120 - 31 = 89 of the x characters.
        const std::string expected = R"(HTTP 500: {"error":{"message":")" + std::string(120 - 31, 'x');
        EXPECT_EQ(tested.outcome.detail, expected);
    }
}

TEST_F(KeyTest, AServerThatIsNotThereIsUnreachable) {
    test::LoopbackServer gone;
    // Starting the server gives a real loopback address, and stopping it leaves nobody listening
    // there, so the connection fails without any reply to script.
    gone.start();
    const std::string address = gone.url("");
    gone.stop();
    for (const Dialect& d : dialects) {
        SCOPED_TRACE(d.provider);
        auto r = request(d.provider, "sk-test-key", ++next_);
        // Both must change together: the base sends the requests to the closed address, and
        // local_server keeps its host among the allowed ones, so the failure comes from the
        // connection and not from the host check.
        r->entry.base = BaseUrl{BaseUrl::Kind::Fixed, address};
        r->local_server = address;
        const auto tested = run_test(std::move(r));
        EXPECT_EQ(tested.outcome.kind, Verdict::Unreachable);
        EXPECT_EQ(tested.outcome.model, "model-1");
    }
}

TEST_F(KeyTest, AFailedChatShowsTheMessageOfItsBodyWithTheKeyMasked) {
    script("GET /v1/models", list_ok());
    // The \n is a JSON escape and becomes a line break when the body is parsed. The detail keeps
    // the first line, and the key echoed by the server is replaced by ***, so "retry later" and
    // sk-test-key are both gone.
    script("POST /v1/chat/completions",
           Reply{500, R"({"error":{"message":"upstream rejected key sk-test-key\nretry later","type":"server_error"}})"});
    auto tested = run_test(request("OpenAI", "sk-test-key", ++next_));
    EXPECT_EQ(tested.outcome.kind, Verdict::Failed);
    EXPECT_EQ(tested.outcome.detail, "HTTP 500: upstream rejected key ***");
    EXPECT_EQ(tested.outcome.status, 500);

    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions", Reply{502, "<html>Bad gateway</html>", "text/html"});
    tested = run_test(request("OpenAI", "sk-test-key", ++next_));
    EXPECT_EQ(tested.outcome.kind, Verdict::Failed);
    EXPECT_EQ(tested.outcome.detail, "HTTP 502: <html>Bad gateway</html>");
}

TEST_F(KeyTest, AKeyIsTrimmedAndOnlyPrintableAsciiWithoutSpacesIsSent) {
    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions", sse(openai_stream));
    EXPECT_EQ(run_test(request("OpenAI", " \tsk-trimmed\r\n", ++next_)).outcome.kind, Verdict::Works);
    // Two equal headers, one from the list request and one from the chat, both with the key after
    // trimming.
    EXPECT_EQ(headers_of("Authorization"), (std::vector<std::string>{"Bearer sk-trimmed", "Bearer sk-trimmed"}));

    const std::size_t before = seen().size();
    // In turn: an inner space, an inner tab, a letter outside ASCII as two UTF-8 bytes, the DEL
    // control character, a key that is blank once trimmed, and an empty one. Each is judged
    // locally as KeyRejected, and the unchanged request count below shows that none was sent.
    for (std::string_view key : {"sk inner", "sk\tinner", "sk-\xC3\xA9", "sk-\x7F", " \n ", ""}) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        EXPECT_EQ(run_test(request("OpenAI", key, ++next_)).outcome.kind, Verdict::KeyRejected);
    }
    EXPECT_EQ(seen().size(), before);
}

TEST_F(KeyTest, AProviderWithoutAKeyOrWithoutAModelFailsWithItsOwnText) {
    // These two end before any request, with the fixed text key_not_used, and the outcome still
    // names the model, trimmed from "  llama  " to "llama".
    for (std::string_view provider : {"Ollama", "OpenAICompatible"}) {
        const auto tested = run_test(request(provider, "sk-test-key", ++next_, "  llama  "));
        EXPECT_EQ(tested.outcome.kind, Verdict::Failed);
        EXPECT_EQ(tested.outcome.detail, engine::key_not_used);
        EXPECT_EQ(tested.outcome.model, "llama");
    }
    EXPECT_TRUE(seen().empty());

    // A blank model is noticed after the list step: the list is asked, then the test ends with
    // choose_model_first and no chat is sent.
    script("GET /api/v1/models", list_ok());
    const auto tested = run_test(request("OpenRouter", "sk-test-key", ++next_, "   "));
    EXPECT_EQ(tested.outcome.kind, Verdict::Failed);
    EXPECT_EQ(tested.outcome.detail, engine::choose_model_first);
    EXPECT_EQ(tested.outcome.model, "");
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/models"});

    // Without a chosen model the entry's default model is asked.
    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions", sse(openai_stream));
    EXPECT_EQ(run_test(request("OpenAI", "sk-test-key", ++next_, std::nullopt)).outcome.model, "gpt-6-luna");
}

TEST_F(KeyTest, TheChatsUsageIsRecordedAsAKeyTestOnlyWhenItCanBeSettled) {
    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions", sse(openai_stream));
    const auto works = run_test(request("OpenAI", "sk-test-key", ++next_));
    ASSERT_TRUE(works.outcome.usage);
    EXPECT_EQ(works.outcome.usage->input, 21U);
    EXPECT_EQ(works.outcome.usage->output, 7U);

    // A blank answer without reported usage: nothing to settle.
    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions",
           sse("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"  \"},\"finish_reason\":\"stop\"}]}\n\n"
               "data: [DONE]\n\n"));
    const auto blank = run_test(request("OpenAI", "sk-test-key", ++next_));
    EXPECT_EQ(blank.outcome.kind, Verdict::Failed);
    EXPECT_EQ(blank.outcome.detail, "The provider returned an empty translation.");
    EXPECT_FALSE(blank.outcome.usage);

    // Cut by the length limit: a failure, but the text received is still metered (estimated);
    // the outcome shows only what the provider reported, which is nothing.
    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions",
           sse("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Bonjour\"},\"finish_reason\":\"length\"}]}\n\n"
               "data: [DONE]\n\n"));
    const auto cut = run_test(request("OpenAI", "sk-test-key", ++next_));
    EXPECT_EQ(cut.outcome.kind, Verdict::Failed);
    EXPECT_FALSE(cut.outcome.usage) << "an estimate goes to the ledger only";

    // A refused key ends before the chat: no usage.
    script("GET /v1/models", Reply{401, std::string(openai.key_rejected)});
    EXPECT_FALSE(run_test(request("OpenAI", "sk-test-key", ++next_)).outcome.usage);

    flush();
    const auto snapshot = ledger_->snapshot();
    const UsageBucket* key_tests = bucket(snapshot, "OpenAI", UsageKind::KeyTest);
    ASSERT_NE(key_tests, nullptr);
    // Four tests ran: the working one and the one cut by length were recorded, the blank one and
    // the refused one were not. Of the two, just the cut one had no reported usage and was
    // estimated.
    EXPECT_EQ(key_tests->calls, 2U);
    EXPECT_EQ(key_tests->estimatedCalls, 1U);
    EXPECT_EQ(bucket(snapshot, "OpenAI", UsageKind::Translation), nullptr);
}

// A Messages stream that the server gives up after its start: the outcome holds the input count
// the start reported and no output count; the ledger gets that input with an estimated output.
TEST_F(KeyTest, AnOverloadedMessagesStreamShowsOnlyTheReportedInput) {
    script("GET /v1/models", list_ok());
    script("POST /v1/messages",
           sse("event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":"
               "{\"input_tokens\":472,\"cache_read_input_tokens\":0}}}\n\n"
               "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n"));
    const auto overloaded = run_test(request("Claude", "sk-test-key", ++next_));
    EXPECT_EQ(overloaded.outcome.kind, Verdict::Failed);
    // The fields are input, output and cache read: an output that was not reported is
    // std::nullopt, while the cache count of 0 was reported and so is present.
    EXPECT_EQ(overloaded.outcome.usage, (TokenUsage{472, std::nullopt, 0}));

    flush();
    const auto snapshot = ledger_->snapshot();
    const UsageBucket* key_tests = bucket(snapshot, "Claude", UsageKind::KeyTest);
    ASSERT_NE(key_tests, nullptr);
    EXPECT_EQ(key_tests->calls, 1U);
    EXPECT_EQ(key_tests->inputTokens, 472U);
    // No text arrived before the error, so the estimated output is 0; the call still counts as
    // estimated because the provider gave no output count.
    EXPECT_EQ(key_tests->outputTokens, 0U);
    EXPECT_EQ(key_tests->estimatedCalls, 1U);
}

TEST_F(KeyTest, ANewerTestOfTheSameProviderWins) {
    // This reply is held back, so test 1 is still waiting in its list step when test 2 starts.
    // Waiting for the first request makes sure that test 1 has taken the held reply before the
    // same route is scripted again.
    script("GET /v1/models", Reply::held());
    engine_->send(EngineCommand::TestKey{request("OpenAI", "sk-test-key", 1)});
    ASSERT_TRUE(wait_requests(1));
    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions", sse(openai_stream));
    EXPECT_EQ(run_test(request("OpenAI", "sk-test-key", 2)).outcome.kind, Verdict::Works);
    // Another provider's test meanwhile runs beside it.
    script("GET /v1/models", Reply{401, std::string(claude.key_rejected)});
    EXPECT_EQ(run_test(request("Claude", "sk-test-key", 3)).outcome.kind, Verdict::KeyRejected);
    // All events are searched, and only after two later tests have ended: the replaced test must
    // stay silent, without even a failure event.
    for (const auto& e : events()) {
        const auto* tested = e.get_if<AppEvent::KeyTested>();
        if (tested != nullptr) {
            EXPECT_NE(tested->request, 1U);
        }
    }
}

// A meter whose sink keeps what it was given.
struct Calls final : UsageSink {
    void record_call(std::string_view, std::string_view model, UsageKind, const MeteredUsage&) override {
        // Locked because the meter can be called from a runtime thread; the view is copied into a
        // string because its text need not outlive the call.
        std::lock_guard lock(mutex);
        models.emplace_back(model);
    }
    void record_cache_hit(std::string_view, std::string_view, UsageKind, const MeteredUsage&) override {}
    std::mutex mutex;
    std::vector<std::string> models;
};

TEST_F(KeyTest, EachStepHasItsOwnLimitBesideTheClientsDeadline) {
    auto calls = std::make_shared<Calls>();
    UsageMeter meter(calls, [] { return UtcTime{}; });
    const auto client = [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
        return std::ref(*network_.client);
    };
    // Two short limits, one per step. A held reply gives no answer at all, so it takes such a
    // limit to end these tests quickly with Unreachable.
    const engine::KeyTestLimits limits{100ms, 150ms};

    script("GET /v1/models", Reply::held());
    auto listed = network_.runtime->block_on(
        engine::key_test(request("OpenAI", "sk-test-key", 1), meter, client, {}, limits));
    ASSERT_TRUE(listed && *listed);
    EXPECT_EQ((*listed)->kind, Verdict::Unreachable);

    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions", Reply::held());
    auto chatted = network_.runtime->block_on(
        engine::key_test(request("OpenAI", "sk-test-key", 2), meter, client, {}, limits));
    ASSERT_TRUE(chatted && *chatted);
    EXPECT_EQ((*chatted)->kind, Verdict::Unreachable);
    // The chat was sent but nothing came back, so there is no usage to show and nothing for the
    // sink.
    EXPECT_FALSE((*chatted)->usage);
    EXPECT_TRUE(calls->models.empty());
}

TEST_F(KeyTest, ATestWhoseTokenFiresEndsWithNothing) {
    auto calls = std::make_shared<Calls>();
    auto meter = std::make_shared<UsageMeter>(calls, [] { return UtcTime{}; });
    const auto client = [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
        return std::ref(*network_.client);
    };
    script("GET /v1/models", list_ok());
    script("POST /v1/chat/completions", Reply::held());
    net::CancellationToken token;
    auto job = network_.runtime->spawn(
        engine::key_test_job(token, request("OpenAI", "sk-test-key", 1), "OpenAI", 1, meter, client));
    // The second request is the chat, so the token fires while the test waits for the held answer,
    // with the list step already behind it.
    ASSERT_TRUE(wait_requests(2));
    token.cancel();
    auto ended = job.wait();
    // The task itself ended normally, but its value is empty: there is no event to post, and
    // side_job() posts nothing for such a result.
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);

    net::CancellationToken fired;
    fired.cancel();
    auto before = network_.runtime->block_on(
        engine::key_test_job(fired, request("OpenAI", "sk-test-key", 2), "OpenAI", 2, meter, client));
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);
    // Still the two requests of the first job: a token that fired beforehand stops the test before
    // the list step.
    EXPECT_EQ(seen().size(), 2U);
}

TEST(KeyTestRules, TheMessageOfAnErrorBody) {
    struct Case {
        std::string_view body;
        std::string_view message;
    };
    // A string under "error" is the message itself, and an object gives its "message" member.
    // Without either, the whole body is returned as it is. The byte 0xFF is not valid UTF-8 and
    // becomes U+FFFD, which is EF BF BD in UTF-8; an empty body gives an empty text.
    const Case cases[] = {
        {R"({"error":"model not loaded"})", "model not loaded"},
        {R"({"error":{"message":"quota exceeded","code":429}})", "quota exceeded"},
        {R"({"error":{"code":500}})", R"({"error":{"code":500}})"},
        {R"({"detail":"nope"})", R"({"detail":"nope"})"},
        {"[1,2]", "[1,2]"},
        {"plain \xFF text", "plain \xEF\xBF\xBD text"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::error_body_message(c.body), c.message) << c.body;
    EXPECT_EQ(engine::chat_failure_text(404, R"({"error":"gone"})"), "HTTP 404: gone");
}

}  // namespace
}  // namespace vellumary
