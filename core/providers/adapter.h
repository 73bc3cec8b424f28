// The one interface behind which every wire dialect is reached: a dialect-neutral chat request
// in, an HTTP request out; each streamed event in, text, usage and finish items out; error
// answers to ProviderError; the model-list request and its reading. Adapters do no I/O and add
// no credentials.
#pragma once

#include "core/net/http_request.h"
#include "core/net/sse.h"
#include "core/net/url.h"
#include "core/providers/catalog.h"
#include "core/providers/token_usage.h"
#include "core/settings/settings.h"
#include "core/providers/provider_error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary {

enum class ChatRole : uint8_t { User, Assistant };

struct ChatMessage {
    ChatRole role = ChatRole::User;
    std::string text;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatImage {
    std::string media_type;  // as given, for example "image/png"
    std::string data;        // the raw image bytes; each adapter encodes them itself

    friend bool operator==(const ChatImage&, const ChatImage&) = default;
};

struct ChatRequest {
    std::string system;
    std::vector<ChatMessage> messages;
    std::string model;  // sent as given
    std::optional<ChatImage> image;
    std::optional<float> temperature;

    friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

struct FinishReason {
    enum class Kind : uint8_t { Stop, Length, Other };
    Kind kind = Kind::Stop;
    std::string text;  // the provider's own text, Other only

    [[nodiscard]] static FinishReason stop() { return {Kind::Stop, {}}; }
    [[nodiscard]] static FinishReason length() { return {Kind::Length, {}}; }
    [[nodiscard]] static FinishReason other(std::string text) { return {Kind::Other, std::move(text)}; }

    friend bool operator==(const FinishReason&, const FinishReason&) = default;
};

struct StreamItem {
    struct Text {
        std::string text;  // never empty
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Usage {
        TokenUsage usage;
        friend bool operator==(const Usage&, const Usage&) = default;
    };
    struct Finish {
        FinishReason reason;
        friend bool operator==(const Finish&, const Finish&) = default;
    };
    using Value = std::variant<Text, Usage, Finish>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    StreamItem(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    template <typename Variant>
    [[nodiscard]] const Variant* get_if() const {
        return std::get_if<Variant>(&value);
    }

    friend bool operator==(const StreamItem&, const StreamItem&) = default;

    Value value;
};

// One streamed answer's state: made empty for every provider request, handed to every event of
// that answer, dropped at its end. Only adapters read or write it.
struct StreamState {
    std::optional<TokenUsage> usage;
    std::optional<FinishReason> finish;  // the first finish emitted in this answer

    friend bool operator==(const StreamState&, const StreamState&) = default;
};

// Prices in millionths of the currency unit per million tokens.
struct ListedPrices {
    std::optional<uint64_t> prompt;
    std::optional<uint64_t> completion;
    std::optional<uint64_t> cached_input;

    friend bool operator==(const ListedPrices&, const ListedPrices&) = default;
};

struct ListedModel {
    std::string id;  // as the provider gave it, untrimmed
    std::optional<std::string> name;
    std::optional<ListedPrices> prices;
    std::optional<bool> accepts_images;  // none: unknown

    friend bool operator==(const ListedModel&, const ListedModel&) = default;
};

using StreamItems = std::vector<StreamItem>;

// The five operations of a dialect, in their fixed order. Implementations are immutable and
// may be used from any thread.
class ProviderAdapter {
public:
    virtual ~ProviderAdapter() = default;

    // `base` is the provider's base URL joined with the entry's API prefix; `settings` is the
    // provider's configuration, which no dialect reads.
    [[nodiscard]] virtual std::expected<HttpRequest, ProviderError> build_request(
        const ProviderInfo& entry, const url::Url& base, const ProviderConfig& settings,
        const ChatRequest& request) const = 0;

    // A failure ends the answer and leaves `state` as it was.
    [[nodiscard]] virtual std::expected<StreamItems, ProviderError> parse_stream_event(const sse::Event& event,
                                                                                      StreamState& state) const = 0;

    // `body` is the capped error body. A RateLimited result carries no delay from the headers:
    // the caller puts in the retry-after delay.
    [[nodiscard]] virtual ProviderError map_error(uint16_t status, std::string_view body) const = 0;

    // `url` is the provider's base URL joined with the entry's model-list path. None: the
    // provider has no model list.
    [[nodiscard]] virtual std::optional<HttpRequest> model_list_request(const ProviderInfo& entry, const url::Url& url,
                                                                        const ProviderConfig& settings) const = 0;

    [[nodiscard]] virtual std::expected<std::vector<ListedModel>, ProviderError> parse_model_list(
        std::string_view body) const = 0;
};

namespace providers {

// A fresh adapter of the entry's dialect; cheap, made for every job.
[[nodiscard]] std::unique_ptr<ProviderAdapter> adapter_for(const ProviderInfo& entry);

}  // namespace providers

}  // namespace vellumary
