// The scanned pages of a document read by a vision model: at most three pages in flight, one
// DocumentPartDone per page strictly in page order, one DocumentEnded at the end; the first fatal
// failure drains the pages still running and ends the batch. A watchdog reports a batch task
// that died.
#pragma once

#include "core/engine/requests.h"
#include "core/engine/text_job.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vellumary {

namespace engine {

inline constexpr std::size_t pages_in_flight = 3;
inline constexpr std::string_view batch_stopped = "the batch stopped unexpectedly";

// One page's result, tagged with its position in the batch (from 0) and its page number.
struct IndexedPart {
    uint64_t position = 0;
    uint64_t page = 0;
    std::expected<std::string, JobError> result;
};

// Builds the page's request from the batch's (the page's image moved, the rest copied) before it
// returns, so the reading never refers back to the batch; the page's own text is dropped.
[[nodiscard]] asio::awaitable<IndexedPart> indexed_part(uint64_t position, ScannedPage page,
                                                        const PageBatchRequest& batch, net::CancellationToken token,
                                                        const JobServices& services);

// Whether a page's failure is its outcome (reported in its turn) or ends the batch.
[[nodiscard]] std::expected<PageOutcome, JobError> page_outcome(std::expected<std::string, JobError> result);

// The batch task; its results are the events.
[[nodiscard]] asio::awaitable<void> document_batch(std::unique_ptr<PageBatchRequest> request, JobScope scope,
                                                   JobServices services);

// Awaits the batch task; one that threw closes the job as failed with `batch_stopped`.
[[nodiscard]] asio::awaitable<void> document_watchdog(net::JoinHandle<void> batch, JobScope scope,
                                                      std::shared_ptr<EventQueue> events);

// Registers the batch as the newest request (or drops it silently), then starts it and its watchdog.
void spawn_document_batch(std::unique_ptr<PageBatchRequest> request, JobRegistry& registry,
                          const std::shared_ptr<LiveJob>& live_job, const JobServices& services);

}  // namespace engine

}  // namespace vellumary
