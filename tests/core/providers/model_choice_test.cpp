/*
 * Checks which model name a provider ends up with. A configured name wins once its blanks are
 * trimmed, and a blank or missing one gives way to the provider's default. For Ollama that default
 * depends on a memory probe, faked here so that the result doesn't hang on the machine running the
 * test.
 */
#include "core/providers/model_choice.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

constexpr double gib = 1024.0 * 1024.0 * 1024.0;

catalog::MemoryProbe memory_of(std::optional<double> gibibytes) {
    return [gibibytes]() -> std::optional<uint64_t> {
        if (!gibibytes) return std::nullopt;
        return static_cast<uint64_t>(*gibibytes * gib);
    };
}

std::map<std::string, ProviderConfig> configured(const std::string& id, std::optional<std::string> model) {
    ProviderConfig config;
    config.model = std::move(model);
    return {{id, config}};
}

TEST(ModelForProvider, TheLocalServerByInstalledMemory) {
    // 15.0 still gets 12b while 14.9 drops to 4b, and 7.0 still gets 4b while 6.9 drops to 1b.
    // Unknown memory is treated like the middle range, not the smallest.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {15.8, "gemma3:12b"}, {15.0, "gemma3:12b"}, {14.9, "gemma3:4b"}, {7.0, "gemma3:4b"},
        {6.9, "gemma3:1b"},   {std::nullopt, "gemma3:4b"},
    };
    for (const auto& [memory, model] : cases) {
        EXPECT_EQ(model_choice::model_for_provider({}, "Ollama", memory_of(memory)), model) << memory.value_or(-1);
    }
}

TEST(ModelForProvider, ConfiguredModelsAndDefaults) {
    EXPECT_EQ(model_choice::model_for_provider(configured("Claude", "claude-x"), "Claude"), "claude-x");
    // Trimmed where it is chosen, so every request of the provider sends the same text.
    EXPECT_EQ(model_choice::model_for_provider(configured("Claude", "  claude-x \t"), "Claude"), "claude-x");
    EXPECT_EQ(model_choice::model_for_provider(configured("Claude", "   "), "Claude"), "claude-haiku-5-5");
    EXPECT_EQ(model_choice::model_for_provider(configured("Claude", std::nullopt), "Claude"), "claude-haiku-5-5");
    EXPECT_EQ(model_choice::model_for_provider(configured("Ollama", " "), "Ollama", memory_of(32)), "gemma3:12b");
    // Provider names are matched by exact case, so an entry under "claude" leaves "Claude" at its
    // default.
    EXPECT_EQ(model_choice::model_for_provider(configured("claude", "other"), "Claude"), "claude-haiku-5-5");
    EXPECT_EQ(model_choice::model_for_provider({}, "OllamaCloud"), "");
    EXPECT_EQ(model_choice::model_for_provider({}, "OpenAICompatible"), "");
    EXPECT_EQ(model_choice::model_for_provider({}, "Nobody"), "");
    EXPECT_EQ(model_choice::model_for_provider(configured("Nobody", "m"), "Nobody"), "m");
}

}  // namespace
}  // namespace vellumary
