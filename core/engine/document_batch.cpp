/*
 * Reads a document's pages concurrently and reports them in order. The batch task starts a few
 * pages as separate tasks, each of which sends its result or its exception through one channel
 * back to the batch. There a result is sorted into a page outcome or a fatal error, outcomes wait
 * in a map until their position is due, and each finished page makes room for the next. Only the
 * batch task touches the queue, the map and the counters, so they need no lock; the live record's
 * mutex guards the posting of page events.
 */
#include "core/engine/document_batch.h"

#include "core/engine/channel.h"
#include "core/engine/job_registry.h"
#include "core/engine/vision_part.h"

#include <deque>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

namespace vellumary::engine {

namespace {

// Everything is taken by value because the coroutine body first runs when it is awaited, by which
// time the caller's objects may be gone.
asio::awaitable<IndexedPart> read_page(uint64_t position, uint64_t page_number, VisionPartRequest request,
                                       net::CancellationToken token, JobServices services) {
    NoLiveSink sink;  // a page reports nothing into the live record; its usage goes to the meter
    auto read = co_await document_part(std::move(request), sink, std::move(token), std::move(services));
    using Result = std::expected<std::string, JobError>;
    co_return IndexedPart{position, page_number,
                          read ? Result(std::move(read->text)) : Result(std::unexpected(std::move(read.error())))};
}

// A page that finished, or the exception that escaped it (rethrown in the batch task).
struct PageDone {
    // Exactly one of the two members is set by run_page.
    std::optional<IndexedPart> part;
    std::exception_ptr panic;
};

// Catches whatever the page throws and sends it on as a result. Without that the batch would wait
// forever for a page that never reports.
asio::awaitable<void> run_page(asio::awaitable<IndexedPart> page, Sender<PageDone> done) {
    PageDone finished;
    try {
        finished.part.emplace(co_await std::move(page));
    } catch (...) {
        finished.panic = std::current_exception();
    }
    (void)done.send(std::move(finished));  // a batch that is gone no longer listens
}

// The pages in flight; yields them in the order they finish.
class RunningSet {
public:
    explicit RunningSet(net::Runtime& runtime) : runtime_(runtime), channel_(make_channel<PageDone>()) {}

    void start(asio::awaitable<IndexedPart> page) {
        (void)runtime_.spawn(run_page(std::move(page), channel_.first));
        // Counts pages started whose result next() has not yet taken, including those already
        // finished and queued in the channel.
        ++running_;
    }
    [[nodiscard]] bool empty() const { return running_ == 0; }

    [[nodiscard]] asio::awaitable<IndexedPart> next() {
        auto done = co_await channel_.second.receive();
        --running_;
        // The set holds a sender itself, so the channel cannot close under it.
        if (!done) throw std::logic_error("the running pages' channel closed");
        // The page was counted off above, so a rethrown exception leaves the count right.
        if (done->panic) std::rethrow_exception(done->panic);
        co_return std::move(*done->part);
    }

private:
    net::Runtime& runtime_;
    std::pair<Sender<PageDone>, Receiver<PageDone>> channel_;
    std::size_t running_ = 0;
};

// Pages still running when the batch task ends (it threw) end with it.
struct CancelOnExit {
    explicit CancelOnExit(net::CancellationToken batch_token) : token(std::move(batch_token)) {}
    CancelOnExit(const CancelOnExit&) = delete;
    CancelOnExit& operator=(const CancelOnExit&) = delete;
    ~CancelOnExit() { token.cancel(); }

    net::CancellationToken token;
};

using FinishedPages = std::map<uint64_t, std::pair<uint64_t, PageOutcome>>;

// Posts every report that is due, in position order, each under the live record's lock while the
// job may still write.
void report_in_order(FinishedPages& finished, uint64_t& next_position, const JobScope& scope, EventQueue& events) {
    // Stops at the first gap: if positions 1 and 2 finish before 0, nothing is posted until 0
    // arrives, and then that one call posts 0, 1 and 2.
    for (auto due = finished.find(next_position); due != finished.end(); due = finished.find(next_position)) {
        // The outcome is moved out before the erase, which invalidates the iterator.
        AppEvent event = AppEvent::DocumentPartDone{std::move(due->second.second), scope.job_id, due->second.first};
        finished.erase(due);
        ++next_position;
        // Holding the lock across both check and post keeps the job from being replaced in the
        // live record between them. The position has already advanced, so a job that may no longer
        // write still empties its map.
        std::lock_guard lock(scope.live_job->mutex);
        if (scope.may_write()) events.post(std::move(event));
    }
}

// The ending is posted only if finish_if_current accepts the state change.
void end_batch(const JobScope& scope, std::optional<JobError> error, EventQueue& events) {
    if (!error) {
        if (scope.finish_if_current(LiveJobState::Done)) events.post(AppEvent::DocumentEnded{scope.job_id, nullptr});
        return;
    }
    if (!scope.finish_if_current(LiveJobState::Failed)) return;
    events.post(AppEvent::DocumentEnded{scope.job_id, std::make_shared<const JobError>(std::move(*error))});
}

}  // namespace

// A plain function, not a coroutine: it reads the batch and services references now, while they
// are valid, and hands read_page its own copies.
asio::awaitable<IndexedPart> indexed_part(uint64_t position, ScannedPage page, const PageBatchRequest& batch,
                                          net::CancellationToken token, const JobServices& services) {
    VisionPartRequest request{batch.settings,        batch.provider, std::move(page.image), batch.ollama_server_url,
                              batch.provider_config, batch.api_key,  batch.job_id,          batch.vision};
    return read_page(position, page.index, std::move(request), std::move(token), services);
}

// The nested result keeps two kinds of failure apart: an error inside PageOutcome belongs to the
// page and lets the batch go on, while an outer error ends it. An unreadable image is thus an
// outcome, but a provider error is fatal.
std::expected<PageOutcome, JobError> page_outcome(std::expected<std::string, JobError> result) {
    if (result) return PageOutcome(std::move(*result));
    if (const auto* image = std::get_if<JobError::Image>(&result.error().value)) {
        const ImageError::Value& kind = image->error.value;
        if (std::holds_alternative<ImageError::NoText>(kind) || std::holds_alternative<ImageError::EmptyAnswer>(kind) ||
            std::holds_alternative<ImageError::Unreadable>(kind) || std::holds_alternative<ImageError::TooLarge>(kind)) {
            return PageOutcome(std::unexpected(image->error));
        }
    }
    return std::unexpected(std::move(result.error()));
}

asio::awaitable<void> document_batch(std::unique_ptr<PageBatchRequest> request, JobScope scope, JobServices services) {
    // The pages move into a queue of their own, while the rest of the request stays behind as the
    // template start_next reads for each page.
    std::deque<ScannedPage> waiting(std::make_move_iterator(request->pages.begin()),
                                    std::make_move_iterator(request->pages.end()));
    request->pages.clear();
    const CancelOnExit batch{scope.token.child()};
    RunningSet running(*services.runtime);
    uint64_t next_start = 0;
    // Positions are handed out in queue order. With five pages, 0, 1 and 2 start at once, 3 after
    // the first finish and 4 after the second.
    const auto start_next = [&] {
        running.start(indexed_part(next_start++, std::move(waiting.front()), *request, batch.token, services));
        waiting.pop_front();
    };
    while (next_start < pages_in_flight && !waiting.empty()) start_next();

    FinishedPages finished;
    uint64_t next_position = 0;
    std::optional<JobError> batch_error;
    // At most one page starts for each one taken, so the number in flight never exceeds the
    // initial fill. An empty batch skips the loop and ends as Done.
    while (!running.empty()) {
        IndexedPart done = co_await running.next();
        if (batch_error) continue;  // draining: every further result is dropped unseen
        auto outcome = page_outcome(std::move(done.result));
        if (!outcome) {
            batch_error = std::move(outcome.error());
            // The loop goes on instead of returning, so the batch ends only after the cancelled
            // pages have come back.
            batch.token.cancel();
            continue;
        }
        finished.emplace(done.position, std::pair{done.page, std::move(*outcome)});
        if (!batch.token.is_cancelled() && !waiting.empty()) start_next();
        report_in_order(finished, next_position, scope, *services.events);
    }
    // After a fatal error, outcomes still waiting for their turn are discarded: if 2 fails fatally
    // while 0 is running, a finished 1 is never reported.
    finished.clear();
    waiting.clear();
    end_batch(scope, std::move(batch_error), *services.events);
}

asio::awaitable<void> document_watchdog(net::JoinHandle<void> batch, JobScope scope,
                                        std::shared_ptr<EventQueue> events) {
    auto ended = co_await batch.join();
    // A batch that ran to its end has done its own reporting, so only an escaped exception is
    // handled here.
    if (ended || !ended.error().is_panic()) co_return;
    if (!scope.finish_if_current(LiveJobState::Failed)) co_return;
    events->post(AppEvent::DocumentEnded{
        scope.job_id,
        std::make_shared<const JobError>(JobError::Provider{ProviderError::Unreadable{std::string(batch_stopped)}})});
}

void spawn_document_batch(std::unique_ptr<PageBatchRequest> request, JobRegistry& registry,
                          const std::shared_ptr<LiveJob>& live_job, const JobServices& services) {
    // Read first, because the lambda below moves the request away. That lambda captures by
    // reference and empties the request, so it may be called only once and only while this
    // function runs.
    const uint64_t job_id = request->job_id;
    spawn_registered(
        job_id, registry, live_job, services,
        [&](const JobScope& scope) { return document_batch(std::move(request), scope, services); }, document_watchdog);
}

}  // namespace vellumary::engine
