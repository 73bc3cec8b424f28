// The model list of one provider: one request for the provider's list, its body read into
// memory up to a fixed cap and read by the provider's adapter. The job races its token: once
// that fires while the exchange is under way, the job ends with nothing.
#pragma once

#include "core/engine/requests.h"
#include "core/engine/text_job.h"
#include "core/engine/event_queue.h"
#include "core/net/cancellation.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::engine {

// The largest model-list body kept for reading (8 MiB).
inline constexpr std::size_t model_list_cap = 8'388'608;
inline constexpr std::string_view no_model_list = "a provider without a model list";
inline constexpr std::string_view model_list_too_large = "a model list too large";

// ModelsListed with the provider id, the listing or its failure, and the request's number; none
// when the token fired first.
[[nodiscard]] asio::awaitable<std::optional<AppEvent>> list_models(std::string provider,
                                                                   std::unique_ptr<ModelListRequest> request,
                                                                   net::CancellationToken token, ClientSource client);

}  // namespace vellumary::engine
