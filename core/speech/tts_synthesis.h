// One read-aloud exchange: the request sent, the answer of the engine's style read and handed to
// a sink as mono float samples at 24,000 Hz.
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "core/net/cancellation.h"
#include "core/net/client.h"
#include "core/settings/speech_engines.h"
#include "core/speech/errors.h"
#include "core/speech/tts_stream.h"

namespace vellumary::tts {

// Samples ready only after the whole body go to the sink in slices of at most this many.
inline constexpr size_t SLICE = 4096;

// The references must outlive the operation; dropping it drops the exchange.
[[nodiscard]] asio::awaitable<std::expected<void, SynthesisError>> synthesize(HttpRequest request, HttpClient& client,
                                                                              const client::HostSet& allowed_hosts,
                                                                              net::CancellationToken token,
                                                                              SampleSink& sink, RequestStyle style);

// Hands samples over slice by slice, the token looked at and the sink's room awaited before each;
// `Cancelled` when the token is cancelled or the sink refuses. `samples` must outlive it.
[[nodiscard]] asio::awaitable<std::expected<void, ProviderError>> deliver_in_slices(std::span<const float> samples,
                                                                                    SampleSink& sink,
                                                                                    net::CancellationToken token);

}  // namespace vellumary::tts
