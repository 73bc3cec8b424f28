// The Anthropic Messages dialect: request body, the named stream events, error mapping and the
// model list.
#pragma once

#include "core/providers/adapter.h"

#include <optional>
#include <string_view>

namespace vellumary {

// Keeps nothing between calls except the filter. Progress through a reply lives in the StreamState
// that the caller passes in.
class AnthropicAdapter final : public ProviderAdapter {
public:
    // ModelFilter holds spans, so the word arrays behind it must outlive the adapter.
    explicit AnthropicAdapter(ModelFilter filter) : filter_(filter) {}

    [[nodiscard]] std::expected<HttpRequest, ProviderError> build_request(const ProviderInfo& entry,
                                                                          const url::Url& base,
                                                                          const ProviderConfig& settings,
                                                                          const ChatRequest& request) const override;
    // Pass the same state for all events of one reply, and a fresh one for the next, or stored
    // token counts carry over.
    [[nodiscard]] std::expected<StreamItems, ProviderError> parse_stream_event(const sse::Event& event,
                                                                              StreamState& state) const override;
    [[nodiscard]] ProviderError map_error(uint16_t status, std::string_view body) const override;
    [[nodiscard]] std::optional<HttpRequest> model_list_request(const ProviderInfo& entry, const url::Url& url,
                                                                const ProviderConfig& settings) const override;
    [[nodiscard]] std::expected<std::vector<ListedModel>, ProviderError> parse_model_list(
        std::string_view body) const override;

private:
    // Applied in parse_model_list, not in the request.
    ModelFilter filter_;
};

namespace providers::anthropic {

// Sent as a header with both chat and model list requests.
inline constexpr std::string_view api_version = "2023-06-01";
// Upper bound on reply tokens; a reply cut off there finishes as FinishReason::length.
inline constexpr uint64_t max_tokens = 4096;

// The failure of an "error" event, from the `type` of its `error`.
[[nodiscard]] ProviderError stream_error(std::optional<std::string_view> type);

}  // namespace providers::anthropic

}  // namespace vellumary
