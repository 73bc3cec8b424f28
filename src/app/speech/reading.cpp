#include "src/app/speech/reading.h"

namespace vellumary::app {

void ReadingCell::set(ReadingState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

ReadingState ReadingCell::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

namespace {

bool stopped(const ReadingJob& job) { return job.stop->load(); }

// Plays one segment to its end; the error text of a failure. A stop ends the wait early and
// releases the audio without looking at its outcome.
std::expected<void, std::string> play_segment(ReadingJob& job, const std::string& segment) {
    auto playback = (*job.speak)(ReadAloudRequest{segment, job.language, std::nullopt}, job.route);
    if (!playback) return std::unexpected(std::move(playback.error()));
    job.state->set({ReadingPhase::Playing, {}});
    if (job.repaint) job.repaint();
    audio::ReadingHandle& handle = **playback;
    while (!handle.is_finished() && !stopped(job)) job.sleeper->sleep(reading_poll);
    if (stopped(job)) {
        handle.stop();
        (void)std::move(handle).finish();
        return {};
    }
    return std::move(handle).finish();
}

}  // namespace

void reading_worker(ReadingJob job) {
    const std::lock_guard speaking(*job.speech_lock);
    std::optional<std::string> failure;
    for (const std::string& segment : job.segments) {
        if (stopped(job)) break;
        auto played = play_segment(job, segment);
        if (!played) {
            failure = std::move(played.error());
            break;
        }
    }
    if (stopped(job) || !failure) {
        job.state->set({ReadingPhase::Done, {}});
    } else {
        job.state->set({ReadingPhase::Failed, std::move(*failure)});
    }
    if (!stopped(job) && job.repaint) job.repaint();
}

std::expected<void, std::string> start_reading_worker(const threads::Spawner& spawn, ReadingJob job) {
    // The spawner takes a copyable body; the job is moved out once.
    auto held = std::make_shared<ReadingJob>(std::move(job));
    auto thread = spawn(std::string(reading_thread_name), [held] { reading_worker(std::move(*held)); });
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return {};
}

}  // namespace vellumary::app
