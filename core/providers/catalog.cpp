/*
 * Resolves catalogue entries and user settings into addresses, default models and a usable
 * provider. An address takes two steps: configured_address picks the setting that the entry's base
 * kind reads, then base_url validates and normalizes it. key_host and is_local_ollama run both
 * steps, so they judge the same address that requests are built from.
 */
#include "core/providers/catalog.h"

#include "core/net/client.h"
#include "core/net/url.h"
#include "core/base/unicode.h"

#include <sys/sysinfo.h>

#include <algorithm>

namespace vellumary::catalog {

namespace {

constexpr uint64_t gibibyte = uint64_t{1} << 30;
// Whole gibibytes from which the medium and the large local model are chosen.
constexpr uint64_t medium_model_gib = 7;
// Below 7 GiB the small model is chosen, from 7 to 14 the medium one, from 15 the large one.
constexpr uint64_t large_model_gib = 15;

// A parsed http or https URL with a non-empty host.
[[nodiscard]] std::expected<url::Url, NetError> parse_web_address(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return std::unexpected(NetError::InvalidUrl{});
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
        return std::unexpected(NetError::UnsupportedScheme{parsed->scheme()});
    }
    if (!parsed->host() || parsed->host()->empty()) return std::unexpected(NetError::InvalidUrl{});
    return std::move(*parsed);
}

// A query or fragment is refused because API paths are appended to the returned text, and they
// would end up behind it.
[[nodiscard]] std::expected<std::string, NetError> local_server_base(std::string_view configured) {
    auto parsed = parse_web_address(configured);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->query() || parsed->fragment()) return std::unexpected(NetError::InvalidUrl{});
    return std::string(trim_trailing_slashes(parsed->text()));
}

[[nodiscard]] std::expected<std::string, NetError> user_supplied_base(std::string_view configured) {
    auto parsed = parse_web_address(configured);
    if (!parsed) return std::unexpected(parsed.error());
    // Plain http is accepted for local hosts alone; https may go to any host. The host is
    // normalized first so that the check sees one spelling.
    if (parsed->scheme() == "http" && !client::is_local_host(client::normalize_host(*parsed->host()))) {
        return std::unexpected(NetError::UnsupportedScheme{"http"});
    }
    if (!parsed->username().empty() || !parsed->password().empty() || parsed->query() || parsed->fragment()) {
        return std::unexpected(NetError::InvalidUrl{});
    }
    std::string_view text = trim_trailing_slashes(parsed->text());
    // The entry's "/v1" prefix is added back later. Only a path ending in /v1 loses it, never
    // a host named "v1".
    const std::string path = parsed->path();
    // The trimmed text and the trimmed path end alike, so the three bytes removed are exactly
    // "/v1": a path of /proxy/v1/ leaves /proxy.
    if (trim_trailing_slashes(path).ends_with("/v1")) text.remove_suffix(3);
    return std::string(text);
}

}  // namespace

const ProviderInfo* find(std::string_view id) {
    const auto found = std::ranges::find(PROVIDERS, id, &ProviderInfo::id);
    return found == PROVIDERS.end() ? nullptr : &*found;
}

std::string_view configured_address(const ProviderInfo& entry, std::optional<std::string_view> base_url,
                                    std::string_view ollama_server_url) {
    switch (entry.base.kind) {
        case BaseUrl::Kind::Fixed: return {};
        case BaseUrl::Kind::LocalServer: return ollama_server_url;
        case BaseUrl::Kind::UserSupplied: return base_url.value_or(std::string_view{});
    }
    return {};
}

// A fixed base comes straight from the catalogue and ignores configured; the other kinds can fail
// on what the user typed.
std::expected<std::string, NetError> base_url(const ProviderInfo& entry, std::string_view configured) {
    switch (entry.base.kind) {
        case BaseUrl::Kind::Fixed: return std::string(entry.base.fixed);
        case BaseUrl::Kind::LocalServer: return local_server_base(configured);
        case BaseUrl::Kind::UserSupplied: return user_supplied_base(configured);
    }
    return std::unexpected(NetError::InvalidUrl{});
}

std::optional<uint64_t> installed_memory() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return std::nullopt;
    // totalram counts units of mem_unit bytes. The cast comes first so that the product is
    // computed in 64 bits even where unsigned long has 32.
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

// Gives none for an unknown id as well as for an entry without a default.
std::optional<std::string_view> default_model(std::string_view id, const MemoryProbe& memory) {
    const ProviderInfo* entry = find(id);
    if (entry == nullptr) return std::nullopt;
    const auto& rule = entry->default_model;
    switch (rule.kind) {
        case DefaultModel::Kind::None: return std::nullopt;
        case DefaultModel::Kind::One: return rule.models[0];
        case DefaultModel::Kind::ByMemory: break;
    }
    if (entry->id != "Ollama") return rule.models[1];
    // An empty std::function would throw when called, so it is treated like a failed probe, and
    // both fall back to the medium model.
    const auto bytes = memory ? memory() : std::nullopt;
    if (!bytes) return rule.models[1];
    // Division rounds down. The system reports slightly less than the installed memory, so an 8
    // GiB machine showing 7.7 counts as 7 and still reaches the medium model.
    const uint64_t whole_gib = *bytes / gibibyte;
    if (whole_gib >= large_model_gib) return rule.models[2];
    if (whole_gib >= medium_model_gib) return rule.models[1];
    return rule.models[0];
}

// Parsing the resolved base again drops its path, so changing just the path leaves the origin
// unchanged. An invalid address gives none.
std::optional<std::string> key_host(const ProviderInfo& entry, std::optional<std::string_view> base_url_setting,
                                    std::string_view ollama_server_url) {
    const auto base = base_url(entry, configured_address(entry, base_url_setting, ollama_server_url));
    if (!base) return std::nullopt;
    const auto parsed = url::parse(*base);
    if (!parsed) return std::nullopt;
    return parsed->origin();
}

const ProviderInfo* usable_provider(std::string_view default_provider, std::optional<ConfiguredProvider> configured) {
    const ProviderInfo* entry = find(default_provider);
    if (entry == nullptr) return nullptr;
    const bool key_present = configured && configured->has_api_key;
    // Only the user-supplied kind needs an address here, and it merely has to be non-blank; its
    // syntax is checked later by base_url.
    const bool base_present = entry->base.kind != BaseUrl::Kind::UserSupplied ||
                              (configured && configured->base_url && !unicode::trim(*configured->base_url).empty());
    switch (entry->auth_style) {
        case AuthStyle::None:
        case AuthStyle::OptionalBearer: return base_present ? entry : nullptr;
        case AuthStyle::Bearer:
        case AuthStyle::ApiKeyHeader:
        case AuthStyle::GoogApiKeyHeader: return key_present && base_present ? entry : nullptr;
    }
    return nullptr;
}

// "OllamaCloud" fails the exact id test, and an Ollama address that is remote or invalid also
// gives false.
bool is_local_ollama(const ProviderInfo& entry, std::optional<std::string_view> base_url_setting,
                     std::string_view ollama_server_url) {
    if (entry.id != "Ollama") return false;
    const auto base = base_url(entry, configured_address(entry, base_url_setting, ollama_server_url));
    return base && client::url_is_local(*base);
}

// Removes all trailing slashes, so "a//" becomes "a" and "/" becomes empty. The result is a view
// into the caller's text and must not outlive it.
std::string_view trim_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

}  // namespace vellumary::catalog

namespace vellumary {

bool ModelFilter::keeps(std::string_view model_id) const {
    switch (kind) {
        case Kind::None: return true;
        case Kind::Prefixes:
            // Words must match at the start, excluded words anywhere: "gpt-x-audio" has a kept
            // prefix but is dropped for "audio". With no words at all, nothing is kept.
            if (std::ranges::none_of(words, [&](std::string_view p) { return model_id.starts_with(p); })) return false;
            return std::ranges::none_of(excluded, [&](std::string_view w) { return model_id.find(w) != std::string_view::npos; });
        case Kind::ContainsAny:
            return std::ranges::any_of(words, [&](std::string_view w) { return model_id.find(w) != std::string_view::npos; });
    }
    return false;
}

}  // namespace vellumary
