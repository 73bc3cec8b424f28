// The OpenAI chat-completions dialect: request body, chunk reader, usage rule, error mapping and
// the model list of both answer shapes (a `data` list of ids, or a tags-style `models` list).
#pragma once

#include "core/json/json.h"
#include "core/providers/adapter.h"

#include <string_view>

namespace vellumary {

class OpenAiCompatAdapter final : public ProviderAdapter {
public:
    OpenAiCompatAdapter(ModelFilter filter, BaseUrl base) : filter_(filter), base_(base) {}

    [[nodiscard]] std::expected<HttpRequest, ProviderError> build_request(const ProviderInfo& entry,
                                                                          const url::Url& base,
                                                                          const ProviderConfig& settings,
                                                                          const ChatRequest& request) const override;
    [[nodiscard]] std::expected<StreamItems, ProviderError> parse_stream_event(const sse::Event& event,
                                                                              StreamState& state) const override;
    [[nodiscard]] ProviderError map_error(uint16_t status, std::string_view body) const override;
    [[nodiscard]] std::optional<HttpRequest> model_list_request(const ProviderInfo& entry, const url::Url& url,
                                                                const ProviderConfig& settings) const override;
    [[nodiscard]] std::expected<std::vector<ListedModel>, ProviderError> parse_model_list(
        std::string_view body) const override;

private:
    [[nodiscard]] bool user_supplied() const { return base_.kind == BaseUrl::Kind::UserSupplied; }

    ModelFilter filter_;
    BaseUrl base_;
};

namespace providers::openai_compat {

inline constexpr size_t max_id_bytes = 256;
inline constexpr size_t max_models = 5000;

// The failure that a chunk's `error` value stands for; `data` is the chunk's whole text. Also
// used by other readers of chat-completion chunks.
[[nodiscard]] ProviderError error_in_stream(const json::Value& error, std::string_view data, bool user_supplied);

// A listed price per token as millionths of the currency unit per million tokens.
[[nodiscard]] std::optional<uint64_t> listed_price(const json::Value& value);

}  // namespace providers::openai_compat

}  // namespace vellumary
