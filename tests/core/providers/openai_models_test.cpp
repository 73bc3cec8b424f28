/*
 * Checks how a model list answer becomes listed models: which array and member supply the ids,
 * which ids are dropped, how the rest are sorted and capped, and how prices and image support are
 * read. The list helper passes a body straight to the parser of the chosen entry's adapter, so no
 * request is sent. The entry id matters because some entries filter the ids. Where nothing but the
 * ids counts, the ids helper strips the result down to them in order.
 */
#include "core/providers/openai_compat.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vellumary {
namespace {

const ProviderInfo& entry(std::string_view id) { return *catalog::find(id); }

std::expected<std::vector<ListedModel>, ProviderError> list(std::string_view body, std::string_view id = "OpenRouter") {
    return providers::adapter_for(entry(id))->parse_model_list(body);
}

std::vector<std::string> ids(const std::vector<ListedModel>& models) {
    std::vector<std::string> out;
    for (const auto& model : models) out.push_back(model.id);
    return out;
}

TEST(OpenAiModelList, RequestIsAPlainGet) {
    const auto& openai = entry("OpenAI");
    const auto url = *url::parse("https://api.openai.com/v1/models?x=1");
    const auto request = providers::adapter_for(openai)->model_list_request(openai, url, ProviderConfig{});
    ASSERT_TRUE(request);
    // The URL passes through as given, query included. Comparing with a newly constructed request
    // shows that nothing beyond method and URL is set, so the key is not added at this stage.
    EXPECT_EQ(*request, HttpRequest(HttpMethod::Get, url));
}

TEST(OpenAiModelList, AnswersToIds) {
    struct Case {
        std::string_view name;
        std::string_view id;
        std::string_view body;
        std::vector<std::string> ids;
    };
    // A present "data" array is used even when empty; just a null or absent one lets "models" in,
    // and there the id is taken from "name", so "zzz" is ignored. Ids are sorted by bytes, which
    // puts "a" before "a ". They are not trimmed, but an id of nothing except spaces is dropped.
    const std::vector<Case> cases{
        {"empty data wins over models", "OpenRouter", R"({"data":[],"models":[{"name":"a"}]})", {}},
        {"null data counts as absent", "OpenRouter", R"({"data":null,"models":[{"name":"a"}]})", {"a"}},
        {"openai filter", "OpenAI",
         R"({"data":[{"id":"o3-mini"},{"id":"gpt-4o"},{"id":"gpt-4o-realtime"},{"id":"whisper-1"},{"id":"dall-e-3"},)"
         R"({"id":"gpt-4o-audio"}]})",
         {"gpt-4o", "o3-mini"}},
        {"grok filter", "Grok", R"({"data":[{"id":"grok-4"},{"id":"gpt-x"}]})", {"grok-4"}},
        {"ollama shape", "Ollama",
         R"({"models":[{"name":"llama3:latest","id":"zzz"},{"name":"gemma3:4b","id":"aaa"}]})",
         {"gemma3:4b", "llama3:latest"}},
        {"missing and null ids dropped", "OpenRouter", R"({"data":[{"id":null},{"name":"n"},{"id":"k"}]})", {"k"}},
        {"blank and trailing space", "OpenRouter", R"({"data":[{"id":"b"},{"id":"a "},{"id":" "},{"id":"a"}]})",
         {"a", "a ", "b"}},
        {"equal ids keep their order", "OpenRouter", R"({"data":[{"id":"x","name":"1"},{"id":"x","name":"2"}]})",
         {"x", "x"}},
    };
    for (const auto& test : cases) {
        const auto models = list(test.body, test.id);
        ASSERT_TRUE(models) << test.name;
        EXPECT_EQ(ids(*models), test.ids) << test.name;
    }
}

TEST(OpenAiModelList, IdLengthAndCountLimits) {
    const std::string longest(256, 'm');
    // An id of 256 characters is kept and one of 257 is dropped whole, not shortened, since a
    // shortened id would name another model.
    const auto models = list(fmt::format(R"({{"data":[{{"id":"{}"}},{{"id":"{}x"}}]}})", longest, longest));
    EXPECT_EQ(ids(*models), std::vector<std::string>{longest});

    std::string body = R"({"data":[)";
    // Ids are written in descending order to show that sorting comes before the cap. Capping first
    // would keep m05999 down to m01000, and the front would then be m01000 instead of m00000. Five
    // padded digits make byte order equal number order.
    for (int index = 5999; index >= 0; --index) body += fmt::format(R"({{"id":"m{:05}"}},)", index);
    // Replaces the comma left after the last entry with the closing bracket.
    body.back() = ']';
    body += '}';
    const auto many = list(body);
    ASSERT_EQ(many->size(), 5000u);
    EXPECT_EQ(many->front().id, "m00000");
    EXPECT_EQ(many->back().id, "m04999");
}

TEST(OpenAiModelList, UnreadableAnswers) {
    const ProviderError unreadable = ProviderError::Unreadable{"a model list with neither data[].id nor models[].name"};
    // One entry of the wrong type fails the whole list, unlike a null or missing id, which drops
    // just that entry. Duplicate members and text after the object fail too.
    for (std::string_view body : {"{}", R"("text")", "not json", R"({"data":[{"id":5}]})", R"({"data":{}})",
                                  R"({"data":["x"]})", R"({"data":[{"id":"a","id":"b"}]})",
                                  R"({"data":[{"id":"a","pricing":[]}]})", R"({"data":[]} x)"}) {
        EXPECT_EQ(list(body).error(), unreadable) << body;
    }
}

TEST(OpenAiModelList, PricesAndImages) {
    struct Case {
        std::string_view members;
        std::optional<ListedPrices> prices;
        // No value means the answer does not tell; false means a list of modalities was given
        // without "image" in it. The match is case-sensitive, so "Image" gives false.
        std::optional<bool> images;
    };
    // A price is multiplied by 10^12 into an integer: 0.000002 becomes 2000000. Numbers and
    // numeric strings both count, and spaces around a string are ignored. Negative, infinite and
    // non-numeric prices are treated as absent, but "-0" is a price of 0. A cache price alone
    // gives no prices at all. At the upper end, 18446744.073709551616 gives the largest 64-bit
    // value, while 1e8 gives none.
    const std::vector<Case> cases{
        {R"("pricing":{"prompt":"0.000002","completion":0.000008})", ListedPrices{2000000, 8000000, std::nullopt}, {}},
        {R"("pricing":{"prompt":0})", ListedPrices{0, std::nullopt, std::nullopt}, {}},
        {R"("pricing":{"prompt":-1,"completion":"-1"})", std::nullopt, {}},
        {R"("pricing":{"prompt":" 0.5e-6 ","completion":"-0"})", ListedPrices{500000, 0, std::nullopt}, {}},
        {R"("pricing":{"prompt":"abc","completion":"inf"})", std::nullopt, {}},
        {R"("pricing":{"prompt":true,"completion":[1]})", std::nullopt, {}},
        {R"("pricing":{"input_cache_read":"0.000001"})", std::nullopt, {}},
        {R"("pricing":{"prompt":"1","input_cache_read":"0.0000001"})", ListedPrices{1000000000000, std::nullopt, 100000}, {}},
        {R"("pricing":{"prompt":18446744.073709551616})", ListedPrices{18446744073709551615u, std::nullopt, std::nullopt}, {}},
        {R"("pricing":{"prompt":1e8})", std::nullopt, {}},
        {R"("architecture":{"input_modalities":["text","image"]})", std::nullopt, true},
        {R"("architecture":{"input_modalities":["text"]})", std::nullopt, false},
        {R"("architecture":{"input_modalities":["Image"]})", std::nullopt, false},
        {R"("architecture":{"input_modalities":"image"})", std::nullopt, std::nullopt},
        {R"("architecture":{})", std::nullopt, std::nullopt},
        {R"("architecture":null)", std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        // Doubled braces print as single ones, so the members land beside "id" inside the one data
        // entry.
        const auto models = list(fmt::format(R"({{"data":[{{"id":"m",{}}}]}})", test.members));
        ASSERT_TRUE(models) << test.members;
        ASSERT_EQ(models->size(), 1u);
        EXPECT_EQ(models->front().prices, test.prices) << test.members;
        EXPECT_EQ(models->front().accepts_images, test.images) << test.members;
        EXPECT_EQ(models->front().name, std::nullopt);
    }
}

}  // namespace
}  // namespace vellumary
