/*
 * Runs a reading on its own thread while the caller waits only until the sound output has opened.
 * speak checks the request, starts the thread and waits on a ReportSlot; reading_thread opens the
 * output, sends its PlaybackQueue or the error there, then fetches and plays. A second shared
 * object, ReadingOutcome, carries the final result to the ReadingHandle that speak returns. Both
 * are held by shared_ptr, so a thread left behind after a timeout still has valid memory to write
 * to.
 */
#include "src/platform/audio_speak.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "core/providers/catalog.h"
#include "core/speech/block_handoff.h"
#include "core/speech/output_stream.h"
#include "core/speech/tts_fetch.h"
#include "core/base/threads.h"
#include "src/platform/audio_errors.h"

namespace vellumary::audio {

// The mutex guards error and panicked; done is atomic and set after them, so is_finished can poll
// without taking the lock.
struct ReadingOutcome {
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::optional<ReadAloudError> error;
    bool panicked = false;
};

namespace {

constexpr std::string_view OPEN_TOO_LATE = "the sound card did not open in time";
constexpr std::string_view THREAD_PANICKED = "the reading's thread panicked";

ReadAloudError device_error(std::string text) { return {ReadAloudError::Device{std::move(text)}}; }

// The one value the reading thread sends: its queue once the sound card plays, or why not.
using OpenReport = std::variant<std::shared_ptr<PlaybackQueue>, ReadAloudError>;

struct ReportSlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<OpenReport> value;
    bool sender_gone = false;
};

// Its destructor marks the slot, so a thread that ends without a report wakes speak at once
// instead of leaving it to wait out OPEN_LIMIT.
class ReportSender {
public:
    explicit ReportSender(std::shared_ptr<ReportSlot> slot) : slot_(std::move(slot)) {}
    ReportSender(ReportSender&&) = default;
    ~ReportSender() {
        // A moved-from sender has a null slot_ and must not report that the sender is gone.
        if (!slot_) return;
        {
            std::lock_guard lock(slot_->mutex);
            slot_->sender_gone = true;
        }
        slot_->changed.notify_all();
    }
    void send(OpenReport report) {
        {
            std::lock_guard lock(slot_->mutex);
            slot_->value = std::move(report);
        }
        slot_->changed.notify_all();
    }

private:
    std::shared_ptr<ReportSlot> slot_;
};

// Owned by the reading thread. The environment is a copy that shares ownership of the host, but
// its clock is a bare pointer and has to outlive the thread.
struct ReadingInputs {
    ReportSender sender;
    ReadAloudRequest request;
    SpeechTarget target;
    net::CancellationToken token;
    ReadingEnvironment environment;
};

std::string_view label_of(const SpeechEngine& engine) {
    if (const ProviderInfo* entry = catalog::find(engine.provider)) return entry->display_name;
    return engine.label;
}

// The result points at the key inside `target`, or holds null without one, so `target` must
// outlive it.
ReadAloudTarget target_for(const SpeechTarget& target, const engines::Resolved& resolved) {
    return {resolved.engine,   resolved.model, target.provider, target.server_url,
            target.choice.listed_voice(resolved.engine.voices), target.key ? &*target.key : nullptr};
}

using FetchOutcome = std::expected<void, SynthesisError>;

// The references must stay valid until the coroutine ends, which play_while_fetching sees to by
// waiting. The guard is a local, so it is destroyed on a return and on an exception alike.
asio::awaitable<FetchOutcome> fetch_into(BlockHandOff& handoff, HttpClient& client, net::CancellationToken token,
                                         const ReadAloudRequest& request, const ReadAloudTarget& target) {
    const HandOffEnd end(handoff);
    co_return co_await tts::read_aloud(handoff, tts::AudioCache::shared(), client, std::move(token), request, target);
}

// Feeds the playback on this thread with what the fetch hands over, until the fetch ends or
// the playback is closed; then waits for the fetch.
net::JoinResult<FetchOutcome> play_while_fetching(net::JoinHandle<FetchOutcome> fetch, BlockHandOff& handoff,
                                                  PlaybackSink& sink) {
    while (auto block = handoff.take()) {
        if (!sink.push(*block)) {
            handoff.close();
            break;
        }
    }
    return fetch.wait();
}

std::expected<void, ReadAloudError> fetch(ReadingInputs& in, PlaybackSink& sink) {
    auto runtime = in.environment.network.runtime();
    if (!runtime)
        return std::unexpected(
            ReadAloudError{ReadAloudError::Network{fmt::format("the network runtime did not start: {}", runtime.error().message())}});
    auto client = in.environment.network.client();
    if (!client)
        return std::unexpected(
            ReadAloudError{ReadAloudError::Network{fmt::format("the HTTP client is unavailable: {}", client.error())}});
    // Resolved again rather than passed on from speak, whose checked target pointed into a
    // SpeechTarget that has since been moved from.
    const auto resolved = engines::resolve(in.target.choice, SpeechKind::ReadAloud);
    const ReadAloudTarget target = target_for(in.target, resolved);
    BlockHandOff handoff;
    auto joined = play_while_fetching(
        runtime->get().spawn(fetch_into(handoff, client->get(), in.token, in.request, target)), handoff, sink);
    if (!joined) return std::unexpected(device_error(std::string(THREAD_PANICKED)));
    if (!*joined)
        return std::unexpected(
            ReadAloudError{ReadAloudError::Synthesis{std::make_shared<const SynthesisError>(std::move(joined->error()))}});
    return {};
}

std::expected<void, ReadAloudError> reading_thread(ReadingInputs& in) {
    auto output = build_output_stream(*in.environment.host, *in.environment.clock);
    if (!output) {
        in.sender.send(output.error());
        return std::unexpected(std::move(output.error()));
    }
    // Before the report only the timeout in speak cancels this token, so nobody is waiting any
    // more and the output is closed without a report.
    if (in.token.is_cancelled()) {
        output->stream.reset();
        return std::unexpected(device_error(std::string(OPEN_TOO_LATE)));
    }
    in.sender.send(output->queue);
    PlaybackQueue& queue = *output->queue;
    PlaybackSink sink(output->queue, output->channels);
    auto outcome = fetch(in, sink);
    sink.flush();
    if (outcome)
        queue.end_and_drain(DRAIN_LIMIT);
    else
        queue.abandon();
    output->stream.reset();
    // Read after the stream is closed; a device error replaces the fetch's outcome, be it success
    // or failure.
    if (auto status = queue.status_text()) return std::unexpected(device_error(std::move(*status)));
    return outcome;
}

std::unexpected<std::string> failure(const ReadAloudError& error, std::string_view label) {
    return std::unexpected(read_aloud_error_text(error, label));
}

}  // namespace

ReadingHandle::ReadingHandle(std::shared_ptr<PlaybackQueue> queue, net::CancellationToken token, std::string_view label,
                             std::thread thread, std::shared_ptr<ReadingOutcome> outcome)
    : queue_(std::move(queue)),
      token_(std::move(token)),
      label_(label),
      thread_(std::move(thread)),
      outcome_(std::move(outcome)) {}

ReadingHandle::~ReadingHandle() { stop(); }

bool ReadingHandle::is_finished() const { return !thread_.joinable() || outcome_->done.load(); }

// Both signals go out before the join, which would otherwise last until the reading ended by
// itself. The joinable test lets the destructor call this again after finish or an earlier stop.
void ReadingHandle::stop() {
    queue_->stop();
    token_.cancel();
    if (thread_.joinable()) thread_.join();
}

// Cancels nothing, so the join lasts until the reading ends by itself. After a stop the thread is
// no longer joinable and the call reports success without looking at the outcome.
std::expected<void, std::string> ReadingHandle::finish() && {
    if (!thread_.joinable()) return {};
    thread_.join();
    std::lock_guard lock(outcome_->mutex);
    if (outcome_->panicked) return failure(device_error(std::string(THREAD_PANICKED)), label_);
    if (outcome_->error) return failure(*outcome_->error, label_);
    return {};
}

std::expected<std::unique_ptr<ReadingHandle>, std::string> speak(ReadAloudRequest request, SpeechTarget target,
                                                                 const ReadingEnvironment& environment) {
    const auto resolved = engines::resolve(target.choice, SpeechKind::ReadAloud);
    const std::string_view label = label_of(resolved.engine);
    // A request that cannot be built fails here, before a thread or the sound output is started.
    if (auto checked = tts::build_request(request, target_for(target, resolved)); !checked)
        return failure({ReadAloudError::Synthesis{std::make_shared<const SynthesisError>(std::move(checked.error()))}},
                       label);

    net::CancellationToken token;
    auto slot = std::make_shared<ReportSlot>();
    auto outcome = std::make_shared<ReadingOutcome>();
    // ReportSender can only be moved, so the inputs sit behind a shared_ptr to keep the lambda
    // copyable.
    auto inputs = std::make_shared<ReadingInputs>(
        ReadingInputs{ReportSender(slot), std::move(request), std::move(target), token, environment});
    std::thread thread;
    try {
        thread = threads::spawn(
            "vlm-speech",
            [inputs = std::move(inputs), outcome]() mutable {
                auto local = std::move(inputs);
                auto result = reading_thread(*local);
                // Releases the inputs, with their share of the host, before done is set. If
                // reading_thread throws, unwinding destroys them instead, and the sender still
                // marks the slot.
                local.reset();
                {
                    std::lock_guard lock(outcome->mutex);
                    if (!result) outcome->error = std::move(result.error());
                }
                outcome->done.store(true);
            },
            [outcome](std::string_view, std::string_view) {
                {
                    std::lock_guard lock(outcome->mutex);
                    outcome->panicked = true;
                }
                outcome->done.store(true);
            });
    } catch (const std::system_error& error) {
        return failure(device_error(fmt::format("the reading's thread did not start: {}", error.what())), label);
    }

    AudioClock& clock = *environment.clock;
    std::unique_lock lock(slot->mutex);
    // The deadline is fixed once, so a spurious wake-up goes back to waiting without extending the
    // limit.
    const auto deadline = clock.now() + OPEN_LIMIT;
    while (!slot->value && !slot->sender_gone && clock.now() < deadline) (void)clock.wait_until(slot->changed, lock, deadline);
    std::optional<OpenReport> report = std::move(slot->value);
    const bool gone = slot->sender_gone;
    // Must come before the joins below: the thread's ReportSender locks this mutex in its
    // destructor, so joining with it held would deadlock.
    lock.unlock();

    // Looked at before `gone`, because a thread that reported and then ended quickly has set both.
    if (report) {
        if (auto* queue = std::get_if<std::shared_ptr<PlaybackQueue>>(&*report))
            return std::make_unique<ReadingHandle>(std::move(*queue), std::move(token), label, std::move(thread),
                                                   std::move(outcome));
        thread.join();
        return failure(std::get<ReadAloudError>(*report), label);
    }
    if (gone) {
        thread.join();
        return failure(device_error("the reading stopped before the sound card opened"), label);
    }
    // Joining here could block past the limit, so the thread is left to itself. If the output
    // opens later, reading_thread finds the token cancelled and closes it.
    token.cancel();
    thread.detach();
    return failure(device_error(std::string(OPEN_TOO_LATE)), label);
}

}  // namespace vellumary::audio
