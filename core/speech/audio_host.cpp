/*
 * Answers questions about sample formats from the FORMAT_NAMES table, sorts stream errors into
 * harmless and serious ones, and supplies the real clock behind AudioClock.
 */
#include "core/speech/audio_host.h"

#include <algorithm>

namespace vellumary::audio {

namespace {

class SystemClock final : public AudioClock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
    [[nodiscard]] bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                  TimePoint deadline) override {
        // A signal and a spurious wake-up both give false, so the caller has to test its own
        // condition again.
        return cv.wait_until(lock, deadline) == std::cv_status::timeout;
    }
};

const FormatName& row(SampleFormat format) {
    // The result is dereferenced unchecked, so a new SampleFormat needs its row in FORMAT_NAMES.
    return *std::ranges::find(FORMAT_NAMES, format, &FormatName::format);
}

}  // namespace

std::string_view format_name(SampleFormat format) { return row(format).name; }
std::size_t sample_bytes(SampleFormat format) { return row(format).bytes; }

bool is_harmless(const StreamError& error) {
    return error.kind == StreamError::Kind::Rerouted || error.kind == StreamError::Kind::RealtimeDenied ||
           error.kind == StreamError::Kind::Xrun;
}

AudioClock& AudioClock::system() {
    static SystemClock clock;  // stateless
    return clock;
}

}  // namespace vellumary::audio
