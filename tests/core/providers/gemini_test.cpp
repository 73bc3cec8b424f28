/*
 * Checks the Gemini dialect in both directions: chat requests to URL and JSON, and streamed
 * events, error bodies and model lists back to the shared types. Requests, events and lists go
 * through an adapter obtained from the catalog entry, as the program's callers would get it.
 * build() and parse() wrap the two calls used most, and rate_body() and retry() assemble error
 * bodies from JSON fragments. What has to survive from one event to the next lives in the
 * StreamState that the caller passes, so a test controls it by reusing or renewing that object.
 */
#include "core/providers/gemini.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

const ProviderInfo& gemini() { return *catalog::find("Gemini"); }
// Hands out a separately owned adapter on every call, so tests can't influence each other through
// it.
std::unique_ptr<ProviderAdapter> adapter() { return providers::adapter_for(gemini()); }

// The roles alternate so that a body shows the assistant renamed to "model", and it ends on a user
// message, which is the one an image can be attached to.
ChatRequest hello() {
    ChatRequest request;
    request.system = "Translate.";
    request.model = "gemini-x";
    request.messages = {{ChatRole::User, "a"}, {ChatRole::Assistant, "b"}, {ChatRole::User, "c"}};
    return request;
}

// The base must parse, as the result is dereferenced. Its default ends in a slash on purpose:
// joining the model path must not produce a double one.
std::expected<HttpRequest, ProviderError> build(const ChatRequest& request,
                                                std::string_view base = "https://generativelanguage.googleapis.com/v1beta/") {
    return adapter()->build_request(gemini(), *url::parse(base), ProviderConfig{}, request);
}

// Wraps bare data in an event without a name, because this dialect is told apart by its JSON
// alone. state is read and updated by the call.
std::expected<StreamItems, ProviderError> parse(std::string_view data, StreamState& state) {
    return adapter()->parse_stream_event(sse::Event{std::string(data), std::nullopt, nullptr}, state);
}

TEST(GeminiRequest, GoldenBodies) {
    ChatRequest request = hello();
    // The bytes "hi!" appear in the body as base64 "aGkh", placed after the text of the last user
    // message.
    request.image = ChatImage{"image/webp", "hi!"};
    // A float, yet the body must read 0.7 and not the widened double 0.699999988.
    request.temperature = 0.7f;
    const auto built = build(request);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->url.text(),
              "https://generativelanguage.googleapis.com/v1beta/models/gemini-x:streamGenerateContent?alt=sse");
    // The full header list is compared, so a key header added at this stage would fail the test.
    EXPECT_EQ(built->headers, (std::vector<Header>{{"content-type", "application/json"}}));
    // Compared as text, which fixes the key order as well: alphabetical at every level.
    EXPECT_EQ(*built->body,
              R"({"contents":[{"parts":[{"text":"a"}],"role":"user"},{"parts":[{"text":"b"}],"role":"model"},)"
              R"({"parts":[{"text":"c"},{"inlineData":{"data":"aGkh","mimeType":"image/webp"}}],"role":"user"}],)"
              R"("generationConfig":{"temperature":0.7},"systemInstruction":{"parts":[{"text":"Translate."}]}})");

    ChatRequest bare;
    bare.model = "m";
    // JSON has no NaN, so the value is left out, and generationConfig with it as nothing else is
    // in there. An empty system prompt is still sent, as a part with empty text.
    bare.temperature = std::nanf("");
    EXPECT_EQ(*build(bare)->body, R"({"contents":[],"systemInstruction":{"parts":[{"text":""}]}})");
}

TEST(GeminiRequest, UrlAndRefusals) {
    ChatRequest request = hello();
    // The query and fragment of the base are dropped, not merged: the result carries alt=sse
    // alone.
    EXPECT_EQ(build(request, "https://g.example/v1beta?a=b#frag")->url.text(),
              "https://g.example/v1beta/models/gemini-x:streamGenerateContent?alt=sse");
    request.model = "tunedModels/x";
    // The slash in the model name is escaped, so the name stays a single path segment and can't
    // lead to another endpoint.
    EXPECT_EQ(build(request)->url.path(), "/v1beta/models/tunedModels%2Fx:streamGenerateContent");
    // mailto: parses as a URL but has no path to append to, so the refusal comes from
    // build_request and not from the parser.
    EXPECT_EQ(build(request, "mailto:someone").error(), ProviderError{ProviderError::Net{NetError::InvalidUrl{}}});

    // A name of blanks counts as empty and is refused before a request exists.
    request.model = "   ";
    EXPECT_EQ(build(request).error(), ProviderError{ProviderError::Unreadable{"an empty model name"}});
    request = hello();
    request.image = ChatImage{"image/png", "x"};
    // With no user message left there is nothing to attach the image to; the request is refused
    // rather than sent without it.
    request.messages = {{ChatRole::Assistant, "b"}};
    EXPECT_EQ(build(request).error(), ProviderError{ProviderError::Unreadable{"an image without a user message to carry it"}});
}

TEST(GeminiStream, EventsToItems) {
    // events pass through one state in order, and last is what the final event alone yields, not
    // the sum of them all.
    struct Case {
        std::vector<std::string_view> events;
        StreamItems last;
    };
    // Only the first candidate counts, and its thought parts are skipped. A finish is reported
    // once, so STOP after MAX_TOKENS yields nothing, and a finishReason goes before a blockReason.
    // Usage takes cached tokens out of the prompt count and adds thoughts to the output: 100 - 30
    // = 70, 20 + 5 = 25, cached 30. With 10 prompt and 40 cached tokens the input stops at 0
    // instead of wrapping. A prompt count of 0 means unknown, and a total or a cached count alone
    // gives no usage. Items come as text, finish, usage.
    const std::vector<Case> cases{
        {{R"({"candidates":[{"content":{"parts":[{"text":"a","thought":true},{"text":"b"},{"text":"c","thought":false}]}}]})"},
         {StreamItem::Text{"bc"}}},
        {{R"({"candidates":[{"content":{"parts":[{"text":"one"}]}},{"content":{"parts":[{"text":"two"}]}}]})"},
         {StreamItem::Text{"one"}}},
        {{R"({"candidates":[{"finishReason":"STOP"}]})"}, {StreamItem::Finish{FinishReason::stop()}}},
        {{R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", R"({"candidates":[{"finishReason":"STOP"}]})"}, {}},
        {{R"({"candidates":[{"finishReason":"FINISH_REASON_UNSPECIFIED"}]})"}, {}},
        {{R"({"candidates":[{"finishReason":"SAFETY"}]})"}, {StreamItem::Finish{FinishReason::other("SAFETY")}}},
        {{R"({"promptFeedback":{"blockReason":"SAFETY"}})"}, {StreamItem::Finish{FinishReason::other("SAFETY")}}},
        {{R"({"promptFeedback":{"blockReason":"BLOCK_REASON_UNSPECIFIED"}})"}, {}},
        {{R"({"candidates":[{"finishReason":"STOP"}],"promptFeedback":{"blockReason":"OTHER"}})"},
         {StreamItem::Finish{FinishReason::stop()}}},
        {{R"({"usageMetadata":{"promptTokenCount":100,"cachedContentTokenCount":30,"candidatesTokenCount":20,)"
          R"("thoughtsTokenCount":5}})"},
         {StreamItem::Usage{{70, 25, 30}}}},
        {{R"({"usageMetadata":{"promptTokenCount":10,"cachedContentTokenCount":40}})"}, {StreamItem::Usage{{0, std::nullopt, 40}}}},
        {{R"({"usageMetadata":{"promptTokenCount":0,"candidatesTokenCount":3}})"},
         {StreamItem::Usage{{std::nullopt, 3, std::nullopt}}}},
        {{R"({"usageMetadata":{"totalTokenCount":9}})"}, {}},
        {{R"({"usageMetadata":{"cachedContentTokenCount":9}})"}, {}},
        {{R"({"candidates":[{"content":{"parts":[{"text":"t"}]},"finishReason":"STOP"}],)"
          R"("usageMetadata":{"promptTokenCount":2,"candidatesTokenCount":1}})"},
         {StreamItem::Text{"t"}, StreamItem::Finish{FinishReason::stop()}, StreamItem::Usage{{2, 1, 0}}}},
        {{R"({"candidates":[{}]})"}, {}},
        {{R"({"candidates":null,"modelVersion":"x"})"}, {}},
    };
    for (const auto& test : cases) {
        // Renewed for each row; a finish remembered from an earlier one would suppress the finish
        // expected here.
        StreamState state;
        std::expected<StreamItems, ProviderError> last;
        for (std::string_view data : test.events) last = parse(data, state);
        ASSERT_TRUE(last) << test.events.back();
        EXPECT_EQ(*last, test.last) << test.events.back();
    }
}

TEST(GeminiStream, FailuresLeaveTheStateAlone) {
    const ProviderError unreadable = ProviderError::Unreadable{"a stream event that is not a GenerateContentResponse"};
    // The mere presence of "error" makes the event a failure, even when it is null, and it wins
    // over candidates in the same event. A code that isn't a number, such as "429" in quotes,
    // falls back to 500. One field of the wrong type rejects the whole event, even in the second
    // candidate, whose text would never be used.
    const std::vector<std::pair<std::string_view, ProviderError>> cases{
        {R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})", ProviderError::RateLimited{}},
        {R"({"error":{"code":"429"}})", ProviderError::ProviderFailed{500}},
        {R"({"error":"x"})", ProviderError::ProviderFailed{500}},
        {R"({"error":null})", ProviderError::ProviderFailed{500}},
        {R"({"error":{"code":404},"candidates":[{"content":{"parts":[{"text":"no"}]}}]})", ProviderError::NotFound{}},
        {R"({"usageMetadata":{"promptTokenCount":-1}})", unreadable},
        {R"({"usageMetadata":{"promptTokenCount":1.5}})", unreadable},
        {R"({"candidates":[{"content":{"parts":[{"text":1}]}}]})", unreadable},
        {R"({"candidates":[{},{"content":{"parts":[{"thought":"yes"}]}}]})", unreadable},
        {"[1]", unreadable},
        {"", unreadable},
    };
    for (const auto& [data, expected] : cases) {
        StreamState state;
        // Starts from a state that isn't the default, so a parser that resets it on failure is
        // caught as well as one that adds to it.
        state.finish = FinishReason::length();
        const StreamState before = state;
        EXPECT_EQ(parse(data, state).error(), expected) << data;
        EXPECT_EQ(state, before) << data;
    }
}

// details is pasted in as raw JSON: empty gives [], and several objects are joined by the caller
// with commas. Doubled braces are fmt's escape for a single one.
std::string rate_body(std::string_view details, std::string_view status = "RESOURCE_EXHAUSTED") {
    return fmt::format(R"({{"error":{{"code":429,"status":"{}","details":[{}]}}}})", status, details);
}

// delay is inserted as it stands, so the caller supplies the quotes; that is what allows a bare
// number such as 5.
std::string retry(std::string_view delay) {
    return fmt::format(R"({{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":{}}})", delay);
}

TEST(GeminiErrors, RateBranch) {
    using std::chrono::nanoseconds;
    const std::string per_day =
        R"({"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{"quotaId":"GenerateRequestsPerDayPerProjectPerModel-FreeTier"}]})";
    // Has no @type, unlike the daily one: violations are recognised by their own key.
    const std::string per_minute = R"({"violations":[{"quotaId":"GenerateRequestsPerMinutePerProject"}]})";
    // A delay is a number with "s" directly after it; outer blanks are fine, but "20 s", "13",
    // negative and NaN values give no delay. The first retryDelay that is a string decides: a bare
    // 5 is passed over and 7s used, while "soon" ends the search with none. A daily quota beats
    // any delay. RESOURCE_EXHAUSTED leads here from 400 and 503 too, unless API_KEY_INVALID occurs
    // in the body, which is found even behind the closing brace.
    const std::vector<std::tuple<uint16_t, std::string, ProviderError>> cases{
        {429, rate_body(retry(R"("13s")")), ProviderError::RateLimited{13s}},
        {429, rate_body(retry(R"("1.5s")")), ProviderError::RateLimited{1500ms}},
        {429, rate_body(retry(R"(" 20s ")")), ProviderError::RateLimited{20s}},
        {429, rate_body(retry(R"("20 s")")), ProviderError::RateLimited{}},
        {429, rate_body(retry(R"("13")")), ProviderError::RateLimited{}},
        {429, rate_body(retry(R"("-1s")")), ProviderError::RateLimited{}},
        {429, rate_body(retry(R"("NaNs")")), ProviderError::RateLimited{}},
        {429, rate_body(retry(R"("")")), ProviderError::RateLimited{}},
        {429, rate_body(retry("5") + "," + retry(R"("7s")")), ProviderError::RateLimited{7s}},
        {429, rate_body(retry(R"("soon")") + "," + retry(R"("7s")")), ProviderError::RateLimited{}},
        {429, rate_body(retry(R"("13s")") + "," + per_day), ProviderError::QuotaExhausted{}},
        {429, rate_body(retry(R"("13s")") + "," + per_minute), ProviderError::RateLimited{13s}},
        // Violations that are not daily win over the status rule's quota verdict.
        {429, R"({"error":{"message":"check billing","details":[)" + per_minute + "]}}", ProviderError::RateLimited{}},
        {429, "billing trouble", ProviderError::QuotaExhausted{}},
        {429, "not json", ProviderError::RateLimited{}},
        {400, rate_body(""), ProviderError::RateLimited{}},
        {400, rate_body("") + " API_KEY_INVALID", ProviderError::KeyRejected{400}},
        {503, rate_body(retry(R"("2s")")), ProviderError::RateLimited{2s}},
    };
    for (const auto& [status, body, expected] : cases) {
        EXPECT_EQ(providers::gemini::map_error_body(status, body), expected) << status << " " << body;
    }
}

TEST(GeminiErrors, OtherStatuses) {
    // The error's own status can outweigh the HTTP code: NOT_FOUND in a 400 becomes NotFound, and
    // PERMISSION_DENIED in a 500 becomes KeyRejected, still carrying 500. With a real 403 the same
    // word means AccessDenied. Status words match in upper case only, so "not_found" stays a
    // provider failure, whereas the leaked-key message matches in any case. Bodies that are empty
    // or HTML leave the decision to the code.
    const std::vector<std::tuple<uint16_t, std::string_view, ProviderError>> cases{
        {403, R"({"error":{"message":"Your API key was Reported As Leaked."}})", ProviderError::KeyRejected{403}},
        {403, R"({"error":{"status":"PERMISSION_DENIED"}})", ProviderError::AccessDenied{403}},
        {400, R"({"error":{"status":"NOT_FOUND"}})", ProviderError::NotFound{}},
        {500, R"({"error":{"status":"PERMISSION_DENIED"}})", ProviderError::KeyRejected{500}},
        {500, R"({"error":{"status":"not_found"}})", ProviderError::ProviderFailed{500}},
        {400, R"({"error":{"status":"INVALID_ARGUMENT","details":[{"reason":"API_KEY_INVALID"}]}})", ProviderError::KeyRejected{400}},
        {401, "", ProviderError::KeyRejected{401}},
        {502, "<html>", ProviderError::ProviderFailed{502}},
    };
    for (const auto& [status, body, expected] : cases) {
        EXPECT_EQ(adapter()->map_error(status, body), expected) << status << " " << body;
    }
}

TEST(GeminiModelList, RequestAndAnswer) {
    const auto request = adapter()->model_list_request(
        gemini(), *url::parse("https://generativelanguage.googleapis.com/v1beta/models"), ProviderConfig{});
    ASSERT_TRUE(request);
    // Compares the whole request, so headers or a body added to the listing call would show up
    // here.
    EXPECT_EQ(*request, HttpRequest(HttpMethod::Get, *url::parse("https://generativelanguage.googleapis.com/v1beta/models?pageSize=1000")));

    // Entries are kept when their methods include exactly "generateContent" and the name passes
    // the entry's filter. That drops gemma-y, gemini-none without methods, gemini-count with a
    // capital G, and the blank name. "models/" is stripped, a blank displayName becomes none, and
    // unknown fields are ignored. The result is sorted: gemini-a comes first although it was
    // listed last.
    const auto models = adapter()->parse_model_list(
        R"({"models":[{"name":"models/gemini-x","displayName":"Gemini X","supportedGenerationMethods":["generateContent"]},)"
        R"({"name":"models/gemma-y","supportedGenerationMethods":["generateContent"]},)"
        R"({"name":"models/gemini-none"},)"
        R"({"name":"models/gemini-count","supportedGenerationMethods":["countTokens","GenerateContent"]},)"
        R"({"name":"text-embedding","displayName":"  ","supportedGenerationMethods":["embedContent","generateContent"]},)"
        R"({"name":"models/ ","supportedGenerationMethods":["generateContent"]},)"
        R"({"name":"models/gemini-a","supportedGenerationMethods":["generateContent"],"inputTokenLimit":5}],)"
        R"("nextPageToken":"x"})");
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, (std::vector<ListedModel>{{"gemini-a", std::nullopt, std::nullopt, std::nullopt},
                                                 {"gemini-x", "Gemini X", std::nullopt, std::nullopt},
                                                 {"text-embedding", std::nullopt, std::nullopt, std::nullopt}}));
    // An empty list is a valid answer; a missing or null one is an error, as the bodies below
    // show.
    EXPECT_EQ(*adapter()->parse_model_list(R"({"models":[]})"), std::vector<ListedModel>{});
    const ProviderError unreadable = ProviderError::Unreadable{"a model list without models[]"};
    // One malformed entry fails the whole list instead of being skipped, and so does anything
    // after the closing brace, as in the last body.
    for (std::string_view body : {"{}", R"({"models":null})", R"({"models":[{"name":1}]})",
                                  R"({"models":[{"supportedGenerationMethods":[1]}]})", R"({"models":[]}{})"}) {
        EXPECT_EQ(adapter()->parse_model_list(body).error(), unreadable) << body;
    }
}

}  // namespace
}  // namespace vellumary
