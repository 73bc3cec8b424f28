// The ready-made answers of side requests that did not run: a run time that cannot be built,
// or a job task that stopped without a result. Each carries the request number it answers.
#pragma once

#include "core/engine/event_queue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::engine {

inline constexpr std::string_view listing_stopped = "the listing stopped unexpectedly";
inline constexpr std::string_view key_test_stopped = "the key test stopped unexpectedly";
inline constexpr std::string_view download_stopped = "the download stopped unexpectedly";

// "the network runtime is unavailable: {}" with the run time's build error.
[[nodiscard]] std::string runtime_unavailable_text(std::string_view error_text);

[[nodiscard]] AppEvent models_listed_failure(std::string provider, ProviderError error, uint64_t request);

// A Failed verdict whose detail is the message's excerpt with every occurrence of `api_key`
// masked; no status, no usage.
[[nodiscard]] AppEvent key_tested_failure(std::string provider, std::string_view message, std::string_view api_key,
                                          std::optional<std::string> model, uint64_t request);

// No models, no server version (state code 2), not installed.
[[nodiscard]] AppEvent ollama_not_checked(uint64_t request);

[[nodiscard]] AppEvent pull_failed(std::string text, uint64_t request);

}  // namespace vellumary::engine
