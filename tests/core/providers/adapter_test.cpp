#include "core/providers/adapter.h"

#include "core/base/base64.h"
#include "core/providers/anthropic.h"
#include "core/providers/gemini.h"
#include "core/providers/openai_compat.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(AdapterFor, ChoosesByDialect) {
    for (const ProviderInfo& entry : catalog::PROVIDERS) {
        const auto adapter = providers::adapter_for(entry);
        const ProviderAdapter* raw = adapter.get();
        switch (entry.dialect) {
            case WireDialect::OpenAiCompatible: EXPECT_NE(dynamic_cast<const OpenAiCompatAdapter*>(raw), nullptr) << entry.id; break;
            case WireDialect::Anthropic: EXPECT_NE(dynamic_cast<const AnthropicAdapter*>(raw), nullptr) << entry.id; break;
            case WireDialect::Gemini: EXPECT_NE(dynamic_cast<const GeminiAdapter*>(raw), nullptr) << entry.id; break;
        }
    }
}

TEST(AdapterFor, ModelListsAreFilteredBlankFreeAndSorted) {
    // Under no filter: b, a, "a ", " " gives a, "a ", b in each dialect's answer shape.
    const std::vector<std::pair<std::string_view, std::string_view>> answers{
        {"OpenRouter", R"({"data":[{"id":"b"},{"id":"a"},{"id":"a "},{"id":" "}]})"},
        {"OpenAICompatible", R"({"models":[{"name":"b"},{"name":"a"},{"name":"a "},{"name":" "}]})"},
    };
    for (const auto& [id, body] : answers) {
        const auto models = providers::adapter_for(*catalog::find(id))->parse_model_list(body);
        ASSERT_TRUE(models) << id;
        ASSERT_EQ(models->size(), 3u) << id;
        EXPECT_EQ((*models)[0].id, "a");
        EXPECT_EQ((*models)[1].id, "a ");
        EXPECT_EQ((*models)[2].id, "b");
    }
}

TEST(Base64, StandardAlphabetWithPadding) {
    EXPECT_EQ(base64::encode(""), "");
    EXPECT_EQ(base64::encode("f"), "Zg==");
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
    EXPECT_EQ(base64::encode("foo"), "Zm9v");
    EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64::encode(std::string("\xfb\xff\xfe", 3)), "+//+");
}

}  // namespace
}  // namespace vellumary
