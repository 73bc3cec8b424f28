#include "core/providers/anthropic.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

const ProviderInfo& claude() { return *catalog::find("Claude"); }
std::unique_ptr<ProviderAdapter> adapter() { return providers::adapter_for(claude()); }

std::expected<HttpRequest, ProviderError> build(const ChatRequest& request,
                                                std::string_view base = "https://api.anthropic.com/v1") {
    return adapter()->build_request(claude(), *url::parse(base), ProviderConfig{}, request);
}

std::expected<StreamItems, ProviderError> parse(std::string_view data, StreamState& state,
                                                std::optional<std::string> name = std::nullopt) {
    return adapter()->parse_stream_event(sse::Event{std::string(data), std::move(name), nullptr}, state);
}

TEST(AnthropicRequest, GoldenBodies) {
    ChatRequest request;
    request.system = "";
    request.model = " any model ";
    request.messages = {{ChatRole::User, "a"}, {ChatRole::Assistant, "b"}, {ChatRole::User, "c"}};
    auto built = build(request, "https://api.anthropic.com/v1/");
    ASSERT_TRUE(built);
    EXPECT_EQ(built->url.text(), "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(built->headers, (std::vector<Header>{{"content-type", "application/json"}, {"anthropic-version", "2023-06-01"}}));
    EXPECT_EQ(*built->body,
              R"({"max_tokens":4096,"messages":[{"content":"a","role":"user"},{"content":"b","role":"assistant"},)"
              R"({"content":"c","role":"user"}],"model":" any model ","stream":true,"system":""})");

    request.image = ChatImage{"image/jpeg", "abc"};
    request.temperature = 0.7f;
    built = build(request);
    EXPECT_EQ(*built->body,
              R"({"max_tokens":4096,"messages":[{"content":"a","role":"user"},{"content":"b","role":"assistant"},)"
              R"({"content":[{"source":{"data":"YWJj","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
              R"({"text":"c","type":"text"}],"role":"user"}],"model":" any model ","stream":true,"system":"",)"
              R"("temperature":0.7})");

    request.messages = {{ChatRole::Assistant, "b"}};
    EXPECT_EQ(build(request).error(), ProviderError{ProviderError::Unreadable{"an image without a user message to carry it"}});
    request.temperature = std::nanf("");
    request.image.reset();
    EXPECT_EQ(build(request)->body->find("temperature"), std::string::npos);
    EXPECT_EQ(build(request, "https://api.anthropic.com/v1//")->url.path(), "/v1/messages");
}

struct EventCase {
    std::optional<std::string> name;
    std::string_view data;
    StreamItems items;
};

TEST(AnthropicStream, AWholeAnswer) {
    const std::vector<EventCase> events{
        {"message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":100,)"
                          R"("cache_creation_input_tokens":20,"cache_read_input_tokens":50,"output_tokens":1}}})",
         {}},
        {"ping", R"({"type":"ping"})", {}},
        {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})",
         {StreamItem::Text{"Hel"}}},
        {"message", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"lo"}})",
         {StreamItem::Text{"lo"}}},
        {std::nullopt, R"({"type":"content_block_delta","delta":{"type":"text_delta","text":""}})", {}},
        {std::nullopt, R"({"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}})", {}},
        {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":30}})",
         {StreamItem::Finish{FinishReason::length()}, StreamItem::Usage{{120, 30, 50}}}},
        {"message_stop", R"({"type":"message_stop"})", {}},
    };
    StreamState state;
    for (const auto& event : events) {
        const auto items = parse(event.data, state, event.name);
        ASSERT_TRUE(items) << event.data;
        EXPECT_EQ(*items, event.items) << event.data;
    }
    EXPECT_EQ(state.finish, FinishReason::length());
}

TEST(AnthropicStream, StopReasonsAndUsage) {
    struct Case {
        std::vector<std::string_view> data;  // events named by their type member
        StreamItems last;
        std::optional<TokenUsage> usage;
    };
    const std::vector<Case> cases{
        {{R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":12}})"},
         {StreamItem::Finish{FinishReason::stop()}, StreamItem::Usage{{std::nullopt, 12, std::nullopt}}},
         TokenUsage{std::nullopt, 12, std::nullopt}},
        {{R"({"type":"message_delta","delta":{"stop_reason":null}})", R"({"type":"message_stop"})"},
         {StreamItem::Finish{FinishReason::stop()}}, std::nullopt},
        {{R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})"},
         {StreamItem::Finish{FinishReason::other("refusal")}}, std::nullopt},
        {{R"({"type":"message_delta","delta":{"stop_reason":"stop_sequence"}})", R"({"type":"message_stop"})"}, {},
         std::nullopt},
        {{R"({"type":"message_delta","usage":{"input_tokens":5}})"}, {}, std::nullopt},
        {{R"({"type":"message_start","message":{"usage":{}}})"}, {}, TokenUsage{std::nullopt, std::nullopt, 0}},
        {{R"({"type":"message_start","message":{"usage":{"input_tokens":7}}})",
          R"({"type":"message_delta","usage":{"input_tokens":9,"cache_read_input_tokens":2,"output_tokens":3}})"},
         {StreamItem::Usage{{9, 3, 2}}}, TokenUsage{9, 3, 2}},
        {{R"({"type":"unknown_kind","anything":[1]})"}, {}, std::nullopt},
        {{R"({"no_type":1})"}, {}, std::nullopt},
    };
    for (const auto& test : cases) {
        StreamState state;
        std::expected<StreamItems, ProviderError> last;
        for (std::string_view data : test.data) last = parse(data, state);
        ASSERT_TRUE(last) << test.data.back();
        EXPECT_EQ(*last, test.last) << test.data.back();
        EXPECT_EQ(state.usage, test.usage) << test.data.back();
    }
}

TEST(AnthropicStream, FailuresLeaveTheStateAlone) {
    const ProviderError unreadable = ProviderError::Unreadable{"a stream event that is not a Messages event"};
    const std::vector<std::pair<std::string_view, ProviderError>> cases{
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", ProviderError::ProviderFailed{529}},
        {R"({"type":"error","error":{"type":"rate_limit_error"}})", ProviderError::RateLimited{}},
        {R"({"type":"error","error":{"type":"authentication_error"}})", ProviderError::KeyRejected{401}},
        {R"({"type":"error","error":{"message":"?"}})", ProviderError::ProviderFailed{500}},
        {R"({"type":"error"})", ProviderError::ProviderFailed{500}},
        {R"({"type":"message_delta","usage":{"output_tokens":-1}})", unreadable},
        {R"({"type":"message_delta","usage":{"output_tokens":1.5}})", unreadable},
        {R"({"type":"content_block_delta","delta":"x"})", unreadable},
        {R"(["not","an","object"])", unreadable},
        {"text", unreadable},
    };
    for (const auto& [data, expected] : cases) {
        StreamState state;
        state.usage = TokenUsage{1, 2, 3};
        const StreamState before = state;
        EXPECT_EQ(parse(data, state).error(), expected) << data;
        EXPECT_EQ(state, before) << data;
    }
    // The event's name wins over the data's type; data that is not an object fails under any name.
    StreamState state;
    EXPECT_EQ(*parse(R"({"type":"message_stop"})", state, "ping"), StreamItems{});
    EXPECT_EQ(parse("[]", state, "ping").error(), unreadable);
}

TEST(AnthropicErrors, ErrorAnswers) {
    const std::vector<std::tuple<uint16_t, std::string_view, ProviderError>> cases{
        {500, R"({"type":"error","error":{"type":"overloaded_error"}})", ProviderError::ProviderFailed{529}},
        {403, R"({"error":{"type":"permission_error"}})", ProviderError::AccessDenied{403}},
        {401, R"({"error":{"type":"authentication_error"}})", ProviderError::KeyRejected{401}},
        {400, R"({"error":{"type":"not_found_error"}})", ProviderError::NotFound{}},
        {400, R"({"error":{"type":"authentication_error","message":"Your credit balance is too low"}})",
         ProviderError::QuotaExhausted{}},
        {429, R"({"error":{"type":"rate_limit_error"}})", ProviderError::RateLimited{}},
        {400, "<html>", ProviderError::UnexpectedStatus{400}},
        {400, R"({"error":{"type":5}})", ProviderError::UnexpectedStatus{400}},
        {503, R"({"error":{}})", ProviderError::ProviderFailed{503}},
    };
    for (const auto& [status, body, expected] : cases) {
        EXPECT_EQ(adapter()->map_error(status, body), expected) << status << " " << body;
    }
}

TEST(AnthropicModelList, RequestAndAnswer) {
    const auto request = adapter()->model_list_request(claude(), *url::parse("https://api.anthropic.com/v1/models?x=1"),
                                                       ProviderConfig{});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url.text(), "https://api.anthropic.com/v1/models?limit=100");
    EXPECT_EQ(request->method, HttpMethod::Get);
    EXPECT_EQ(request->headers, (std::vector<Header>{{"anthropic-version", "2023-06-01"}}));
    EXPECT_FALSE(request->body);

    const auto models = adapter()->parse_model_list(
        R"({"data":[{"id":"claude-b","display_name":"B"},{"id":"claude-a","display_name":"  "},{"id":"gpt-x"},)"
        R"({"id":"   "},{"display_name":"no id"}],"has_more":true})");
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, (std::vector<ListedModel>{{"claude-a", std::nullopt, std::nullopt, std::nullopt},
                                                 {"claude-b", "B", std::nullopt, std::nullopt}}));
    EXPECT_EQ(*adapter()->parse_model_list(R"({"data":[]})"), std::vector<ListedModel>{});
    const ProviderError unreadable = ProviderError::Unreadable{"a model list without data[]"};
    for (std::string_view body : {"{}", R"({"data":{}})", R"({"data":[1]})", R"({"data":[{"id":5}]})", R"({"data":null})",
                                  R"({"data":[]}])"}) {
        EXPECT_EQ(adapter()->parse_model_list(body).error(), unreadable) << body;
    }
}

}  // namespace
}  // namespace vellumary
