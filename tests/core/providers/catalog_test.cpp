/*
 * Pins what the provider catalog answers for an id and the user's settings: the entry, its base
 * URL, the origin its key belongs to, a default model, whether it can be used, and which model
 * names it keeps. The larger tests are tables of literal rows walked by a single loop, with the
 * row's id streamed into the failure message. Tests that need an entry get it through entry(),
 * which returns a reference into the catalog rather than a copy. The functions build on each
 * other: the key origin is taken from the resolved base URL, so a base that is refused also leaves
 * no key origin.
 */
#include "core/providers/catalog.h"

#include <gtest/gtest.h>

#include <variant>

namespace vellumary {
namespace {

// The id has to name a catalog entry, because the result is dereferenced to return a reference.
// The check is an EXPECT because ASSERT macros return void and don't compile in a function with a
// result.
const ProviderInfo& entry(std::string_view id) {
    const ProviderInfo* found = catalog::find(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
}

TEST(Catalog, NineEntriesInOrderFoundByExactId) {
    const std::string_view ids[] = {"OpenAI", "Claude", "Gemini", "Grok", "Ollama",
                                    "OllamaCloud", "OpenRouter", "HuggingFace", "OpenAICompatible"};
    // Fatal on purpose: the loop below indexes PROVIDERS with positions from ids, so the sizes
    // have to agree first.
    ASSERT_EQ(catalog::PROVIDERS.size(), std::size(ids));
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(catalog::PROVIDERS[i].id, ids[i]);
        // Compares addresses, not contents: find must hand out the array element itself, which
        // lets callers keep the pointer.
        EXPECT_EQ(catalog::find(ids[i]), &catalog::PROVIDERS[i]);
    }
    // Lookup neither folds case nor trims, so a stored id that differs by one space is an unknown
    // provider.
    EXPECT_EQ(catalog::find("openai"), nullptr);
    EXPECT_EQ(catalog::find(" OpenAI"), nullptr);
    EXPECT_EQ(catalog::find("OpenAI "), nullptr);
    EXPECT_EQ(catalog::find(""), nullptr);
}

TEST(Catalog, FixedOriginsAreBareHttpsOriginsAndOnlyOllamaIsKeylessLocal) {
    for (const ProviderInfo& info : catalog::PROVIDERS) {
        EXPECT_EQ(info.keyless_local, info.id == "Ollama") << info.id;
        // Two entries go without a key page: the local server, which needs no key, and the
        // user-supplied one, whose host the catalog can't know.
        EXPECT_EQ(info.key_page.has_value(), info.id != "Ollama" && info.id != "OpenAICompatible") << info.id;
        EXPECT_TRUE(info.api_prefix.starts_with('/') && !info.api_prefix.ends_with('/')) << info.id;
        EXPECT_TRUE(info.models_path.starts_with('/')) << info.id;
        // Entries that aren't Fixed take their base from settings, so with the empty settings
        // passed below they have no origin to compare.
        if (info.base.kind != BaseUrl::Kind::Fixed) continue;
        const auto origin = catalog::key_host(info, std::nullopt, "");
        ASSERT_TRUE(origin) << info.id;
        // Equality with the derived origin proves the constant is already bare: a path, a trailing
        // slash or a spelled-out default port in base.fixed would make the two differ.
        EXPECT_EQ(*origin, info.base.fixed) << info.id;
        EXPECT_TRUE(info.base.fixed.starts_with("https://")) << info.id;
    }
}

// One row of the table. The alternative held by result selects the check: a string_view is the
// expected URL, a NetError the expected refusal.
struct BaseCase {
    std::string_view id;
    std::string_view configured;
    std::variant<std::string_view, NetError> result;
};

TEST(CatalogBaseUrl, Table) {
    const NetError invalid = NetError::InvalidUrl{};
    const auto scheme = [](std::string s) { return NetError{NetError::UnsupportedScheme{std::move(s)}}; };
    const BaseCase cases[] = {
        // Fixed: the entry's origin whatever is configured.
        {"OpenRouter", "ftp://ignored", "https://openrouter.ai"},
        {"Claude", "", "https://api.anthropic.com"},
        // The local server: plain http to any host, the port and a /v1 path kept.
        {"Ollama", "http://localhost:11434", "http://localhost:11434"},
        {"Ollama", "http://localhost:11434/", "http://localhost:11434"},
        {"Ollama", "http://192.168.1.20:11434//", "http://192.168.1.20:11434"},
        {"Ollama", "http://LOCALHOST:11434/v1", "http://localhost:11434/v1"},
        {"Ollama", "https://user:pw@gpu.lan:443/", "https://user:pw@gpu.lan"},
        {"Ollama", "localhost:11434", scheme("localhost")},
        {"Ollama", "127.0.0.1:11434", invalid},
        {"Ollama", "ftp://localhost/", scheme("ftp")},
        {"Ollama", "http://localhost:11434/?", invalid},
        {"Ollama", "http://localhost:11434/#", invalid},
        {"Ollama", "", invalid},
        {"Ollama", "foo://host/", scheme("foo")},
        // The user-supplied server.
        {"OpenAICompatible", "https://llm.example.com/v1/", "https://llm.example.com"},
        {"OpenAICompatible", "https://llm.example.com/api/v1", "https://llm.example.com/api"},
        {"OpenAICompatible", "https://llm.example.com/V1", "https://llm.example.com/V1"},
        {"OpenAICompatible", "https://llm.example.com/v1/v1", "https://llm.example.com/v1"},
        {"OpenAICompatible", "https://v1", "https://v1"},
        {"OpenAICompatible", "http://localhost:8080/v1", "http://localhost:8080"},
        {"OpenAICompatible", "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080"},
        {"OpenAICompatible", "http://[::1]:8080", "http://[::1]:8080"},
        {"OpenAICompatible", "http://192.168.1.20:8080/v1", scheme("http")},
        {"OpenAICompatible", "http://localhost.example.com/", scheme("http")},
        {"OpenAICompatible", "ftp://llm.example.com/", scheme("ftp")},
        {"OpenAICompatible", "https://user:pw@llm.example.com/", invalid},
        {"OpenAICompatible", "https://user@llm.example.com/", invalid},
        {"OpenAICompatible", "https://llm.example.com/v1?", invalid},
        {"OpenAICompatible", "https://llm.example.com/v1?key=1", invalid},
        {"OpenAICompatible", "https://llm.example.com/#x", invalid},
        {"OpenAICompatible", "", invalid},
        {"OpenAICompatible", "   ", invalid},
    };
    for (const auto& [id, configured, result] : cases) {
        const auto got = catalog::base_url(entry(id), configured);
        if (const auto* text = std::get_if<std::string_view>(&result)) {
            // Fatal, since the next line dereferences got.
            ASSERT_TRUE(got) << id << " " << configured << ": " << errors::net_error_text(got.error());
            EXPECT_EQ(*got, *text) << id << " " << configured;
        } else {
            ASSERT_FALSE(got) << id << " " << configured << " gave " << *got;
            EXPECT_EQ(got.error(), std::get<NetError>(result)) << id << " " << configured << ": " << errors::net_error_text(got.error());
        }
    }
}

// The second argument is the base configured for OpenAICompatible, the third the Ollama URL; each
// entry reads just its own, and a Fixed entry reads neither.
TEST(CatalogKeyHost, TheOriginOfTheResolvedBase) {
    EXPECT_EQ(catalog::key_host(entry("OpenAI"), std::nullopt, "http://localhost:11434"), "https://api.openai.com");
    EXPECT_EQ(catalog::key_host(entry("Ollama"), "https://ignored", "http://localhost:11434/"),
              "http://localhost:11434");
    EXPECT_EQ(catalog::key_host(entry("Ollama"), std::nullopt, "http://127.0.0.1:80/"), "http://127.0.0.1");
    EXPECT_EQ(catalog::key_host(entry("OpenAICompatible"), "https://llm.example.com:8443/api/v1", ""),
              "https://llm.example.com:8443");
    // Plain http to a host that isn't loopback fails base URL resolution, and the refusal surfaces
    // here as nullopt rather than as an error.
    EXPECT_EQ(catalog::key_host(entry("OpenAICompatible"), "http://10.0.0.5/", ""), std::nullopt);
    EXPECT_EQ(catalog::key_host(entry("OpenAICompatible"), std::nullopt, ""), std::nullopt);
    EXPECT_EQ(catalog::key_host(entry("Ollama"), std::nullopt, "localhost:11434"), std::nullopt);
}

TEST(CatalogDefaultModel, LocalModelByInstalledMemory) {
    constexpr uint64_t gib = uint64_t{1} << 30;
    // Each limit is tested on both sides: 15 GiB gives 12b and one byte less gives 4b; 7 GiB gives
    // 4b and one byte less gives 1b. Unknown memory takes the middle model, unlike a reading of 0,
    // which takes the smallest.
    const std::pair<std::optional<uint64_t>, std::string_view> cases[] = {
        {15 * gib, "gemma3:12b"}, {64 * gib, "gemma3:12b"}, {15 * gib - 1, "gemma3:4b"},
        {7 * gib, "gemma3:4b"},   {7 * gib - 1, "gemma3:1b"}, {0, "gemma3:1b"},
        {std::nullopt, "gemma3:4b"},
    };
    for (const auto& [memory, model] : cases) {
        // The callable replaces the memory probe, so the result doesn't depend on the machine
        // running the test.
        EXPECT_EQ(catalog::default_model("Ollama", [&] { return memory; }), model);
    }
    EXPECT_TRUE(catalog::default_model("Ollama").has_value());  // the real machine's memory
    EXPECT_EQ(catalog::default_model("OpenAI"), "gpt-6-luna");
    EXPECT_EQ(catalog::default_model("Gemini"), "gemini-3.5-flash-lite");
    // A known entry without a default and an unknown id give the same nullopt; callers can't tell
    // them apart here.
    EXPECT_EQ(catalog::default_model("OpenRouter"), std::nullopt);
    EXPECT_EQ(catalog::default_model("Unknown"), std::nullopt);
}

TEST(CatalogUsableProvider, KeyAndBaseRules) {
    using Config = catalog::ConfiguredProvider;
    struct Case {
        std::string_view id;
        std::optional<Config> config;
        bool usable;
    };
    // The flag in Config says whether a key is there. OpenAI and Gemini need it, Ollama needs no
    // configuration at all, and OpenAICompatible needs a base URL but no key. A base of spaces and
    // a no-break space counts as blank, so trimming has to cover more than ASCII. An unknown id
    // stays unusable even with both values set.
    const Case cases[] = {
        {"OpenAI", Config{false, std::nullopt}, false},
        {"OpenAI", std::nullopt, false},
        {"OpenAI", Config{true, std::nullopt}, true},
        {"Gemini", Config{true, std::nullopt}, true},
        {"Ollama", std::nullopt, true},
        {"OpenAICompatible", Config{false, "  \u00A0"}, false},
        {"OpenAICompatible", Config{false, std::nullopt}, false},
        {"OpenAICompatible", std::nullopt, false},
        {"OpenAICompatible", Config{false, "https://llm.example.com"}, true},
        {"Nobody", Config{true, "https://x"}, false},
    };
    for (const auto& [id, config, usable] : cases) {
        const ProviderInfo* got = catalog::usable_provider(id, config);
        EXPECT_EQ(got != nullptr, usable) << id;
        if (got != nullptr) {
            EXPECT_EQ(got->id, id);
        }
    }
}

TEST(CatalogIsLocalOllama, OnlyOllamaAtALoopbackAddress) {
    EXPECT_TRUE(catalog::is_local_ollama(entry("Ollama"), std::nullopt, "http://localhost:11434"));
    EXPECT_TRUE(catalog::is_local_ollama(entry("Ollama"), std::nullopt, "http://[::1]:11434"));
    EXPECT_FALSE(catalog::is_local_ollama(entry("Ollama"), std::nullopt, "http://192.168.1.20:11434"));
    // An address that doesn't resolve to a base URL counts as not local instead of raising an
    // error.
    EXPECT_FALSE(catalog::is_local_ollama(entry("Ollama"), std::nullopt, "localhost:11434"));
    // A loopback address isn't enough: the entry itself must be Ollama.
    EXPECT_FALSE(catalog::is_local_ollama(entry("OpenAICompatible"), "http://localhost:8080", "http://localhost"));
}

TEST(CatalogModelFilter, PrefixesExclusionsAndWords) {
    const auto& openai = entry("OpenAI").model_filter;
    EXPECT_TRUE(openai.keeps("gpt-4o"));
    EXPECT_TRUE(openai.keeps("o3-mini"));
    // The gpt- prefix matches here, yet an excluded word later in the name overrules it.
    EXPECT_FALSE(openai.keeps("gpt-4o-realtime-preview"));
    EXPECT_FALSE(openai.keeps("gpt-4o-mini-tts"));
    EXPECT_FALSE(openai.keeps("chatgpt-4o-latest"));
    // Matching is case-sensitive, as the same name in lower case is kept above.
    EXPECT_FALSE(openai.keeps("GPT-4o"));
    EXPECT_FALSE(openai.keeps("dall-e-3"));
    const auto& gemini = entry("Gemini").model_filter;
    EXPECT_TRUE(gemini.keeps("models/gemini-2.0-flash"));
    EXPECT_TRUE(gemini.keeps("text-embedding-004"));
    EXPECT_FALSE(gemini.keeps("gemma-3-27b"));
    EXPECT_TRUE(entry("Claude").model_filter.keeps("claude-opus"));
    // "grok" inside a longer word doesn't count as a match.
    EXPECT_FALSE(entry("Grok").model_filter.keeps("xgrok-1"));
    EXPECT_TRUE(entry("OpenRouter").model_filter.keeps("anything/at:all"));
}

TEST(Catalog, TrimTrailingSlashes) {
    EXPECT_EQ(catalog::trim_trailing_slashes("http://a///"), "http://a");
    // Nothing but slashes trims down to an empty string, so the loop must stop at the start of the
    // text.
    EXPECT_EQ(catalog::trim_trailing_slashes("///"), "");
    EXPECT_EQ(catalog::trim_trailing_slashes("a/b"), "a/b");
}

}  // namespace
}  // namespace vellumary
