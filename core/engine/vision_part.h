// One image read by a vision model: the checks before anything is sent, the preparation on the
// blocking pool, the image-reading request, the answer streamed through the vision filter, the
// usage with an estimate of the image's tokens, and every failure as a JobError. The image job
// runs it once for an opened or pasted image; a document batch once for every scanned page.
#pragma once

#include "core/engine/live_sink.h"
#include "core/engine/requests.h"
#include "core/engine/text_job.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

struct VisionAnswer {
    std::string text;  // as the filter released it
    FinishReason finish_reason;
    std::optional<engine::TokenUsage> usage;

    friend bool operator==(const VisionAnswer&, const VisionAnswer&) = default;
};
using VisionOutcome = std::expected<VisionAnswer, JobError>;

namespace engine {

// The input tokens an image of the prepared size is assumed to cost, by provider id; 0 for a
// provider without a rule and for an empty side.
[[nodiscard]] uint64_t image_token_estimate(std::string_view provider_id, uint32_t width, uint32_t height);

// Reads the request's image. `sink` (the job's, or a page's that does nothing) must outlive the
// call; the request's key copy is wiped when the call ends, however it ends.
[[nodiscard]] asio::awaitable<VisionOutcome> document_part(VisionPartRequest request, PartSink& sink,
                                                           net::CancellationToken token, JobServices services);

// The image job: the answer streams into the live record, then JobDone or JobFailed.
[[nodiscard]] asio::awaitable<void> image_job(std::unique_ptr<VisionPartRequest> request, JobScope scope,
                                              JobServices services);

// Registers the request as the newest (or drops it silently), then starts its job and guard.
void spawn_image_job(std::unique_ptr<VisionPartRequest> request, JobRegistry& registry,
                     const std::shared_ptr<LiveJob>& live_job, const JobServices& services);

}  // namespace engine

}  // namespace vellumary
