// The Gemini dialect: streamed generateContent requests, the response events, the model list,
// and the error mapping that refines the status rule with what Gemini's error object says.
#pragma once

#include "core/providers/adapter.h"

#include <string_view>

namespace vellumary {

class GeminiAdapter final : public ProviderAdapter {
public:
    explicit GeminiAdapter(ModelFilter filter) : filter_(filter) {}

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
    ModelFilter filter_;
};

namespace providers::gemini {

// The type URL of the RetryInfo detail in Gemini's error format.
inline constexpr std::string_view retry_info_type = "type.googleapis.com/google.rpc.RetryInfo";

// Never fails; a body that is not JSON is simply not refined.
[[nodiscard]] ProviderError map_error_body(uint16_t status, std::string_view body);

}  // namespace providers::gemini

}  // namespace vellumary
