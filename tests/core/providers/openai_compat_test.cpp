/*
 * Pins the exact HTTP request the OpenAI-style adapter builds from a ChatRequest, and the items or
 * ProviderError it reads back from stream events and error answers. The helpers look an entry up
 * in the catalogue, fetch its adapter and call it, so tests vary only the request, base address,
 * entry id and data. Bodies are compared as text, which makes member order and number format part
 * of the contract. Stream tests hand one StreamState to successive parse calls, because a finish
 * seen earlier changes what a later event yields.
 */
#include "core/providers/openai_compat.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

// The lookup result is dereferenced without a check, so callers must pass an id that the catalogue
// holds.
const ProviderInfo& entry(std::string_view id) { return *catalog::find(id); }

std::unique_ptr<ProviderAdapter> adapter(std::string_view id) { return providers::adapter_for(entry(id)); }

ChatRequest bonjour() {
    ChatRequest request;
    request.system = "S";
    request.messages = {{ChatRole::User, "Bonjour"}};
    request.model = "m";
    return request;
}

// The base is parsed and dereferenced unchecked, so it must be a valid URL. It is independent of
// the entry id: a test that changes the id normally passes a matching base as well.
std::expected<HttpRequest, ProviderError> build(const ChatRequest& request, std::string_view base = "https://api.openai.com/v1",
                                                std::string_view id = "OpenAI") {
    return adapter(id)->build_request(entry(id), *url::parse(base), ProviderConfig{}, request);
}

// Only the data text of the event varies. The state is taken by reference, so a caller can feed
// several events in turn and inspect what they left behind.
std::expected<StreamItems, ProviderError> parse(std::string_view data, StreamState& state, std::string_view id = "OpenAI") {
    return adapter(id)->parse_stream_event(sse::Event{std::string(data), std::nullopt, nullptr}, state);
}

TEST(OpenAiRequest, GoldenBodyWithMembersInByteOrder) {
    const auto request = build(bonjour());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, HttpMethod::Post);
    EXPECT_EQ(request->url.text(), "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(request->headers, (std::vector<Header>{{"content-type", "application/json"}}));
    EXPECT_FALSE(request->keyless_local);
    // The system prompt becomes the first message. Members are sorted by byte order at each level:
    // content before role, messages before model, stream before stream_options. No temperature was
    // set, so that member is absent instead of null.
    EXPECT_EQ(*request->body,
              R"({"messages":[{"content":"S","role":"system"},{"content":"Bonjour","role":"user"}],"model":"m",)"
              R"("stream":true,"stream_options":{"include_usage":true}})");
}

TEST(OpenAiRequest, ImageGoesWithTheLastUserMessageOnly) {
    ChatRequest request = bonjour();
    // An empty system prompt still produces a system message, with empty content.
    request.system = "";
    request.messages = {{ChatRole::User, "a"}, {ChatRole::Assistant, "b"}, {ChatRole::User, "c"}};
    // The bytes 89 50 4E 47 encode to "iVBORw==": the first three give "iVBO" and the last one
    // gives "Rw==" with padding.
    request.image = ChatImage{"image/png", std::string("\x89PNG", 4)};
    request.temperature = 0.7f;
    const auto built = build(request);
    ASSERT_TRUE(built);
    // Just "c", the last user message, turns into an array of parts, with its text ahead of the
    // image. The earlier user message "a" keeps the plain string form.
    EXPECT_EQ(*built->body,
              R"({"messages":[{"content":"","role":"system"},{"content":"a","role":"user"},)"
              R"({"content":"b","role":"assistant"},{"content":[{"text":"c","type":"text"},)"
              R"({"image_url":{"url":"data:image/png;base64,iVBORw=="},"type":"image_url"}],"role":"user"}],)"
              R"("model":"m","stream":true,"stream_options":{"include_usage":true},"temperature":0.7})");

    // With no user message to attach it to, the image makes the build fail instead of being
    // dropped silently. An empty message list is treated the same way.
    request.messages = {{ChatRole::Assistant, "b"}};
    EXPECT_EQ(build(request).error(), ProviderError{ProviderError::Unreadable{"an image without a user message to carry it"}});
    request.messages.clear();
    EXPECT_EQ(build(request).error(), ProviderError{ProviderError::Unreadable{"an image without a user message to carry it"}});
}

TEST(OpenAiRequest, TemperatureForms) {
    // The number must be written in the shortest form that fits a float: widening 0.7f to double
    // first would print 0.699999988 and so on. 1.0 keeps its fraction. NaN and infinity have no
    // JSON form, so they are left out just like an unset temperature, and the body then ends with
    // the two braces closing stream_options and the whole object.
    const std::vector<std::pair<std::optional<float>, std::string_view>> cases{
        {0.7f, R"(,"temperature":0.7})"},
        {0.3f, R"(,"temperature":0.3})"},
        {1.0f, R"(,"temperature":1.0})"},
        {std::nanf(""), "}}"},
        {std::numeric_limits<float>::infinity(), "}}"},
        {std::nullopt, "}}"},
    };
    for (const auto& [temperature, ending] : cases) {
        ChatRequest request = bonjour();
        request.temperature = temperature;
        // Checking the ending is enough because "temperature" sorts after "stream_options" and is
        // therefore the last member.
        EXPECT_TRUE(build(request)->body->ends_with(ending)) << *build(request)->body;
    }
}

TEST(OpenAiRequest, EscapesOnlyQuotesBackslashesAndControls) {
    ChatRequest request = bonjour();
    request.messages = {{ChatRole::User, "\"\\/\b\t\n\f\r\x01\x1f\x7f é"}};
    EXPECT_NE(build(request)->body->find(R"("content":"\"\\/\b\t\n\f\r\u0001\u001f)"
                                         "\x7f é\""),
              std::string::npos);
}

TEST(OpenAiRequest, ChatUrlFromEveryBaseForm) {
    // Trailing slashes on the base, one or several, must not end up doubled before
    // "chat/completions".
    for (std::string_view base : {"https://h.example/v1", "https://h.example/v1/", "https://h.example/v1//"}) {
        EXPECT_EQ(build(bonjour(), base)->url.text(), "https://h.example/v1/chat/completions") << base;
    }
    // The path of the base is kept as a prefix, here "/api/v1", instead of being replaced by a
    // fixed "/v1".
    EXPECT_EQ(build(bonjour(), "https://openrouter.ai/api/v1", "OpenRouter")->url.path(), "/api/v1/chat/completions");
    const auto local = build(bonjour(), "http://localhost:11434/v1", "Ollama");
    EXPECT_TRUE(local->keyless_local);
}

// Events before the last one just prepare the state; their results are overwritten without a
// check.
struct ChunkCase {
    std::string_view name;
    std::vector<std::string_view> events;  // the last event's result is checked
    StreamItems items;
};

// An empty item list means the event was understood but has nothing to emit, as for a role-only
// delta or a repeated finish; it is not an error. One event can yield several items, in the order
// text, finish, usage. Choices after the first are ignored, and a null error counts as no error.
TEST(OpenAiChunks, EventsToItems) {
    // Usage holds uncached prompt, output and cached tokens. With prompt 100, cached 40,
    // completion 20 and total 150 it is {60, 50, 40}: 100 - 40 = 60, and output is 150 - 100 = 50,
    // so the total outranks the completion count. A total of 10 alone gives output 10. Cached 15
    // above prompt 10 clamps the first number to 0 instead of wrapping. Details without a cached
    // count give 0, while missing details give no value.
    const std::vector<ChunkCase> cases{
        {"text", {R"({"choices":[{"delta":{"content":"Hi"},"finish_reason":null}]})"}, {StreamItem::Text{"Hi"}}},
        {"role only", {R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"}, {}},
        {"stop", {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"}, {StreamItem::Finish{FinishReason::stop()}}},
        {"second finish dropped",
         {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", R"({"choices":[{"finish_reason":"length"}]})"},
         {}},
        {"other finish", {R"({"choices":[{"finish_reason":"tool_calls"}]})"},
         {StreamItem::Finish{FinishReason::other("tool_calls")}}},
        {"first choice only", {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})"},
         {StreamItem::Text{"a"}}},
        {"text finish usage in order",
         {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length"}],"usage":{"completion_tokens":5}})"},
         {StreamItem::Text{"x"}, StreamItem::Finish{FinishReason::length()}, StreamItem::Usage{{std::nullopt, 5, std::nullopt}}}},
        {"usage with cache",
         {R"({"choices":[],"usage":{"prompt_tokens":100,"completion_tokens":20,"total_tokens":150,)"
          R"("prompt_tokens_details":{"cached_tokens":40}}})"},
         {StreamItem::Usage{{60, 50, 40}}}},
        {"total only", {R"({"usage":{"total_tokens":10}})"}, {StreamItem::Usage{{std::nullopt, 10, std::nullopt}}}},
        {"empty usage", {R"({"usage":{}})"}, {}},
        {"null usage", {R"({"usage":null})"}, {}},
        {"details without cached", {R"({"usage":{"prompt_tokens":10,"completion_tokens":1,"prompt_tokens_details":{}}})"},
         {StreamItem::Usage{{10, 1, 0}}}},
        {"cached above prompt",
         {R"({"usage":{"prompt_tokens":10,"completion_tokens":1,"prompt_tokens_details":{"cached_tokens":15}}})"},
         {StreamItem::Usage{{0, 1, 15}}}},
        {"empty object", {"{}"}, {}},
        {"null error", {R"({"error":null,"choices":[{"delta":{"content":"k"}}]})"}, {StreamItem::Text{"k"}}},
    };
    for (const auto& test : cases) {
        // A fresh state for each case, so that a finish recorded by one case cannot suppress the
        // finish of the next.
        StreamState state;
        std::expected<StreamItems, ProviderError> last;
        for (std::string_view data : test.events) last = parse(data, state);
        ASSERT_TRUE(last) << test.name;
        EXPECT_EQ(*last, test.items) << test.name;
    }
}

TEST(OpenAiChunks, UsageIsKeptInTheStateAndFailuresLeaveItAlone) {
    StreamState state;
    ASSERT_TRUE(parse(R"({"choices":[{"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":4}})", state));
    const StreamState after = state;
    EXPECT_EQ(state.usage, (TokenUsage{3, 4, std::nullopt}));
    EXPECT_EQ(state.finish, FinishReason::stop());
    // The bad event carries a valid prompt count of 1 ahead of the invalid -1. An update applied
    // member by member would leave 1 in the state where 3 must remain, so parsing has to succeed
    // as a whole before the state changes.
    EXPECT_FALSE(parse(R"({"usage":{"prompt_tokens":1,"completion_tokens":-1}})", state));
    EXPECT_EQ(state, after);
}

TEST(OpenAiChunks, UnreadableEvents) {
    const ProviderError unreadable = ProviderError::Unreadable{"a stream event that is not a chat completion chunk"};
    // Blank data, text after the object, a top-level array, wrong member types, duplicate members
    // and counts that are negative, fractional or quoted all give the same error. None of them is
    // skipped as an empty event.
    for (std::string_view data : {"", "  ", "{} x", "nope", R"({"usage":{"completion_tokens":-1}})",
                                  R"({"usage":{"completion_tokens":2.5}})", R"({"usage":{"completion_tokens":"3"}})",
                                  R"({"choices":{}})", R"({"choices":[{"delta":{"content":5}}]})",
                                  R"({"choices":[],"choices":[]})", "[]"}) {
        StreamState state;
        EXPECT_EQ(parse(data, state).error(), unreadable) << data;
    }
}

TEST(OpenAiChunks, ErrorsInTheStream) {
    // The error may be an object or a bare string, and "not found" in its text matches in any
    // case. Numeric codes may be quoted, signed or zero-padded: "+404" reads as 404 and "00503" as
    // 503. 429.0 is not an integer and 700 is no usable status, so both fall back to 500, as does
    // text without a known meaning. An error outranks choices in the same event.
    const std::vector<std::pair<std::string_view, ProviderError>> cases{
        {R"({"error":{"code":"model_not_found"}})", ProviderError::NotFound{}},
        {R"({"error":{"message":"The Model x was Not Found"}})", ProviderError::NotFound{}},
        {R"({"error":"model gone: not found"})", ProviderError::NotFound{}},
        {R"({"error":{"code":"429"}})", ProviderError::RateLimited{}},
        {R"({"error":{"code":429}})", ProviderError::RateLimited{}},
        {R"({"error":{"code":"rate_limit_exceeded"}})", ProviderError::RateLimited{}},
        {R"({"error":{"code":"insufficient_quota"}})", ProviderError::QuotaExhausted{}},
        {R"({"error":{"code":"invalid_api_key"}})", ProviderError::KeyRejected{401}},
        {R"({"error":{"code":"+404"}})", ProviderError::NotFound{}},
        {R"({"error":{"code":"00503"}})", ProviderError::ProviderFailed{503}},
        {R"({"error":{"code":429.0}})", ProviderError::ProviderFailed{500}},
        {R"({"error":{"code":700}})", ProviderError::ProviderFailed{500}},
        {R"({"error":"server exploded"})", ProviderError::ProviderFailed{500}},
        {R"({"error":{"code":"403"},"choices":[{"delta":{"content":"ignored"}}]})", ProviderError::AccessDenied{403}},
    };
    for (const auto& [data, expected] : cases) {
        StreamState state;
        EXPECT_EQ(parse(data, state).error(), expected) << data;
        // Even the event that carries choices beside its error must leave the state as it was.
        EXPECT_EQ(state, StreamState{}) << data;
    }
    StreamState state;
    // The same 403 code means a rejected key for this entry but denied access for "OpenAI", so the
    // mapping depends on the entry and not just on the code.
    EXPECT_EQ(parse(R"({"error":{"code":"403"}})", state, "OpenAICompatible").error(), ProviderError{ProviderError::KeyRejected{403}});
}

TEST(OpenAiErrors, ErrorAnswers) {
    struct Case {
        std::string_view id;
        uint16_t status;
        std::string_view body;
        ProviderError expected;
    };
    // The code "model_not_found" outranks statuses 400, 401 and 429, but not 500. The message
    // wording is weaker: "not found" decides for 400, yet a 401 with the same message stays a
    // rejected key. A body that is not JSON leaves the decision to the status.
    const std::vector<Case> cases{
        {"OpenAI", 404, "", ProviderError::NotFound{}},
        {"OpenAI", 400, R"({"error":{"code":"model_not_found"}})", ProviderError::NotFound{}},
        {"OpenAI", 400, R"({"error":{"message":"Model foo not found"}})", ProviderError::NotFound{}},
        {"OpenAI", 400, "not json", ProviderError::UnexpectedStatus{400}},
        {"OpenAI", 401, R"({"error":{"message":"Model foo not found"}})", ProviderError::KeyRejected{401}},
        {"OpenAI", 401, R"({"error":{"code":"model_not_found"}})", ProviderError::NotFound{}},
        {"OpenAICompatible", 403, "{}", ProviderError::KeyRejected{403}},
        {"OpenAI", 403, "{}", ProviderError::AccessDenied{403}},
        {"OpenAI", 429, R"({"error":{"code":"model_not_found"}})", ProviderError::NotFound{}},
        {"OpenAI", 429, R"({"error":{"code":"insufficient_quota","message":"You exceeded your current quota"}})",
         ProviderError::QuotaExhausted{}},
        {"OpenAI", 500, R"({"error":{"code":"model_not_found"}})", ProviderError::ProviderFailed{500}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(adapter(test.id)->map_error(test.status, test.body), test.expected) << test.id << " " << test.status << " " << test.body;
    }
}

}  // namespace
}  // namespace vellumary
