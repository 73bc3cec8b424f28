// The built-in catalogue of the nine providers and the rules that turn an entry and the user's
// configuration into a base URL, a key origin, a default model and a usable provider.
#pragma once

#include "core/net/net_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumary {

enum class WireDialect : uint8_t { OpenAiCompatible = 0, Anthropic = 1, Gemini = 2 };

// How the API key travels; client::authorize holds the sending rules.
enum class AuthStyle : uint8_t { None = 0, Bearer = 1, OptionalBearer = 2, ApiKeyHeader = 3, GoogApiKeyHeader = 4 };

struct BaseUrl {
    // Fixed: an https origin of the entry; LocalServer: the setting ollama_server_url;
    // UserSupplied: the provider's own base_url setting.
    enum class Kind : uint8_t { Fixed, LocalServer, UserSupplied };
    Kind kind;
    std::string_view fixed;
};

struct ModelFilter {
    // Prefixes: keep an id that begins with a word and contains no excluded word.
    // ContainsAny: keep an id that contains a word.
    enum class Kind : uint8_t { None, Prefixes, ContainsAny };
    Kind kind = Kind::None;
    std::span<const std::string_view> words;
    std::span<const std::string_view> excluded;

    // Byte-wise and case-sensitive.
    [[nodiscard]] bool keeps(std::string_view model_id) const;
};

struct DefaultModel {
    // One: models[0]; ByMemory: small, medium, large.
    enum class Kind : uint8_t { One, ByMemory, None };
    Kind kind;
    std::array<std::string_view, 3> models;
};

struct ProviderInfo {
    std::string_view id;
    std::string_view display_name;
    BaseUrl base;
    ModelFilter model_filter;
    DefaultModel default_model;
    std::string_view api_prefix;   // begins with "/", no trailing "/"
    std::string_view models_path;  // begins with "/"
    std::optional<std::string_view> key_page;
    bool keyless_local;
    WireDialect dialect;
    AuthStyle auth_style;
};

namespace catalog {

inline constexpr std::array<std::string_view, 4> openai_prefixes{"gpt-", "o1-", "o3-", "o4-"};
inline constexpr std::array<std::string_view, 4> openai_excluded{"audio", "realtime", "tts", "dall"};
inline constexpr std::array<std::string_view, 1> claude_prefixes{"claude-"};
inline constexpr std::array<std::string_view, 2> gemini_words{"gemini", "embed"};
inline constexpr std::array<std::string_view, 1> grok_prefixes{"grok-"};

inline constexpr ModelFilter keep_all{};
inline constexpr DefaultModel no_default{DefaultModel::Kind::None, {}};

// In this order everywhere the program goes over all providers.
inline constexpr std::array<ProviderInfo, 9> PROVIDERS{{
    {"OpenAI", "OpenAI", {BaseUrl::Kind::Fixed, "https://api.openai.com"},
     {ModelFilter::Kind::Prefixes, openai_prefixes, openai_excluded}, {DefaultModel::Kind::One, {"gpt-6-luna"}},
     "/v1", "/v1/models", "https://platform.openai.com/api-keys", false, WireDialect::OpenAiCompatible,
     AuthStyle::Bearer},
    {"Claude", "Claude", {BaseUrl::Kind::Fixed, "https://api.anthropic.com"},
     {ModelFilter::Kind::Prefixes, claude_prefixes, {}}, {DefaultModel::Kind::One, {"claude-haiku-5-5"}}, "/v1",
     "/v1/models", "https://console.anthropic.com/settings/keys", false, WireDialect::Anthropic,
     AuthStyle::ApiKeyHeader},
    {"Gemini", "Gemini", {BaseUrl::Kind::Fixed, "https://generativelanguage.googleapis.com"},
     {ModelFilter::Kind::ContainsAny, gemini_words, {}}, {DefaultModel::Kind::One, {"gemini-3.5-flash-lite"}},
     "/v1beta", "/v1beta/models", "https://aistudio.google.com/app/apikey", false, WireDialect::Gemini,
     AuthStyle::GoogApiKeyHeader},
    {"Grok", "Grok", {BaseUrl::Kind::Fixed, "https://api.x.ai"}, {ModelFilter::Kind::Prefixes, grok_prefixes, {}},
     {DefaultModel::Kind::One, {"grok-4.3"}}, "/v1", "/v1/models", "https://console.x.ai", false,
     WireDialect::OpenAiCompatible, AuthStyle::Bearer},
    {"Ollama", "Ollama", {BaseUrl::Kind::LocalServer, {}}, keep_all,
     {DefaultModel::Kind::ByMemory, {"gemma3:1b", "gemma3:4b", "gemma3:12b"}}, "/v1", "/api/tags", std::nullopt,
     true, WireDialect::OpenAiCompatible, AuthStyle::None},
    {"OllamaCloud", "Ollama Cloud", {BaseUrl::Kind::Fixed, "https://ollama.com"}, keep_all, no_default, "/v1",
     "/api/tags", "https://ollama.com/settings/keys", false, WireDialect::OpenAiCompatible, AuthStyle::Bearer},
    {"OpenRouter", "OpenRouter", {BaseUrl::Kind::Fixed, "https://openrouter.ai"}, keep_all, no_default, "/api/v1",
     "/api/v1/models", "https://openrouter.ai/settings/keys", false, WireDialect::OpenAiCompatible,
     AuthStyle::Bearer},
    {"HuggingFace", "Hugging Face", {BaseUrl::Kind::Fixed, "https://router.huggingface.co"}, keep_all, no_default,
     "/v1", "/v1/models", "https://huggingface.co/settings/tokens", false, WireDialect::OpenAiCompatible,
     AuthStyle::Bearer},
    {"OpenAICompatible", "Compatible OpenAI", {BaseUrl::Kind::UserSupplied, {}}, keep_all, no_default, "/v1",
     "/v1/models", std::nullopt, false, WireDialect::OpenAiCompatible, AuthStyle::OptionalBearer},
}};

// Bearer, ApiKeyHeader and GoogApiKeyHeader send a key that must be there; None and
// OptionalBearer work without one.
[[nodiscard]] constexpr bool requires_key(AuthStyle style) {
    return style == AuthStyle::Bearer || style == AuthStyle::ApiKeyHeader || style == AuthStyle::GoogApiKeyHeader;
}

// Exact, case-sensitive; nullptr for an unknown id.
[[nodiscard]] const ProviderInfo* find(std::string_view id);

// The catalogue position of an entry that `find` gave.
[[nodiscard]] inline std::size_t index_of(const ProviderInfo& entry) {
    return static_cast<std::size_t>(&entry - PROVIDERS.data());
}

// The address text that the entry's base kind reads: ollama_server_url for the local server,
// the provider's base_url setting (empty when absent) for the user-supplied entry, else nothing.
[[nodiscard]] std::string_view configured_address(const ProviderInfo& entry, std::optional<std::string_view> base_url,
                                                  std::string_view ollama_server_url);

// The base URL without trailing "/"; NetError::InvalidUrl or NetError::UnsupportedScheme.
[[nodiscard]] std::expected<std::string, NetError> base_url(const ProviderInfo& entry, std::string_view configured);

// Total physical memory in bytes; none when the system cannot tell.
using MemoryProbe = std::function<std::optional<uint64_t>()>;
[[nodiscard]] std::optional<uint64_t> installed_memory();

[[nodiscard]] std::optional<std::string_view> default_model(std::string_view id,
                                                            const MemoryProbe& memory = installed_memory);

// The origin of the resolved base URL ("scheme://host[:port]"), which a stored key belongs to.
[[nodiscard]] std::optional<std::string> key_host(const ProviderInfo& entry, std::optional<std::string_view> base_url,
                                                  std::string_view ollama_server_url);

// What the usability rule reads of a provider's settings entry.
struct ConfiguredProvider {
    bool has_api_key = false;
    std::optional<std::string_view> base_url;
};

// The entry of the default provider when it can be used; `configured` is that provider's
// settings entry, none when the settings hold none.
[[nodiscard]] const ProviderInfo* usable_provider(std::string_view default_provider,
                                                  std::optional<ConfiguredProvider> configured);

[[nodiscard]] bool is_local_ollama(const ProviderInfo& entry, std::optional<std::string_view> base_url,
                                   std::string_view ollama_server_url);

[[nodiscard]] std::string_view trim_trailing_slashes(std::string_view text);

}  // namespace catalog

}  // namespace vellumary
