// The dictation's open microphone: the recording session that the dictation worker polls and
// finishes into a WAV, and the service that opens it on the default capture device.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/speech/audio_host.h"
#include "core/speech/capture.h"

namespace vellumary::capture {

struct FinishedRecording {
    std::vector<unsigned char> wav;
    std::optional<std::string> warning;  // an interface text
};

class CaptureSession {
public:
    explicit CaptureSession(InputStream input) : input_(std::move(input)) {}

    [[nodiscard]] float level() const { return input_.state->level(); }
    [[nodiscard]] bool is_full() const { return input_.state->full.load(); }
    // True once the input stream reported an error.
    [[nodiscard]] bool flag() const { return input_.state->failed.load(); }
    // Ends the capture; the WAV with an optional warning, or a failure text.
    [[nodiscard]] std::expected<FinishedRecording, std::string> finish() &&;

private:
    InputStream input_;
};

// Blocks until the stream on the system's default capture device runs; an interface text when
// it cannot.
[[nodiscard]] std::expected<std::unique_ptr<CaptureSession>, std::string> open_microphone(audio::AudioHost& host);

}  // namespace vellumary::capture
