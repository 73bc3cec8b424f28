/*
 * Opens the default output device, builds a stream that plays from a new queue and starts it.
 * Every failed step returns at once: a missing device as NoOutputDevice, the others as Device with
 * a text. Both callbacks and the returned OutputStream share the queue.
 */
#include "core/speech/output_stream.h"

#include <fmt/format.h>

namespace vellumary::audio {

namespace {

ReadAloudError device_error(std::string text) { return {ReadAloudError::Device{std::move(text)}}; }

}  // namespace

std::expected<OutputStream, ReadAloudError> build_output_stream(AudioHost& host, AudioClock& clock) {
    const auto device = host.default_output_device();
    if (!device) return std::unexpected(ReadAloudError{ReadAloudError::NoOutputDevice{}});
    auto config = device->default_config();
    if (!config) return std::unexpected(device_error(std::move(config.error())));
    // The queue's ring is sized by the channel count, so zero would leave it without storage.
    if (config->channels == 0) return std::unexpected(device_error("the device has no output channel"));

    auto queue = std::make_shared<PlaybackQueue>(config->channels, config->rate, clock);
    auto data = output_callback(config->format, queue);
    if (!data)
        return std::unexpected(
            device_error(fmt::format("the device's sample format {} is not supported", format_name(config->format))));
    auto on_error = [queue](const StreamError& error) { on_output_error(*queue, error); };
    auto stream = device->build_output(*config, std::move(*data), std::move(on_error));
    if (!stream) return std::unexpected(device_error(std::move(stream.error())));
    // When the start fails, the stream is destroyed on return.
    if (auto started = (*stream)->start(); !started) return std::unexpected(device_error(std::move(started.error())));
    return OutputStream{std::move(*stream), std::move(queue), config->channels};
}

}  // namespace vellumary::audio
