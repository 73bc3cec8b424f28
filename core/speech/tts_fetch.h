// The audio of one read-aloud segment: replayed from a small process-wide cache of recent
// segments, or synthesised while a copy is kept for that cache.
#pragma once

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/net/cancellation.h"
#include "core/net/client.h"
#include "core/speech/errors.h"
#include "core/speech/tts_request.h"
#include "core/speech/tts_stream.h"

namespace vellumary::tts {

// What makes two fetches the same; compared byte for byte.
struct AudioKey {
    std::string_view engine;  // the engine row's static id
    std::string model;        // trimmed
    std::optional<std::string> voice;
    std::string language;     // trimmed
    std::string text;         // trimmed

    friend bool operator==(const AudioKey&, const AudioKey&) = default;
};

struct AudioCacheEntry {
    AudioKey key;
    std::shared_ptr<const std::vector<float>> samples;  // 24,000 Hz mono
};

inline constexpr size_t CACHE_MAX_ENTRIES = 16;
inline constexpr size_t CACHE_MAX_BYTES = 16'777'216;
inline constexpr size_t CACHE_MAX_SAMPLES = CACHE_MAX_BYTES / sizeof(float);
inline constexpr size_t REPLAY_BLOCK = 4096;

// The most recently used entry first. Only the lookup and the store take the lock.
class AudioCache {
public:
    // The process's cache, made on first use, never cleared.
    [[nodiscard]] static AudioCache& shared();

    // The samples of an equal key, moved to the most recent end; none on a miss.
    [[nodiscard]] std::shared_ptr<const std::vector<float>> find(const AudioKey& key);
    // Replaces an entry of the same key; then drops the least recent while more than 16 entries
    // or 16 MiB are held, keeping the newest. Samples above 16 MiB are never stored.
    void store(AudioKey key, std::shared_ptr<const std::vector<float>> samples);

    [[nodiscard]] size_t size() const;
    [[nodiscard]] size_t bytes() const;

private:
    mutable std::mutex mutex_;
    std::deque<AudioCacheEntry> entries_;
    size_t bytes_ = 0;
};

// Passes every block on to the reading's sink and keeps a copy for the cache, up to its cap.
class RecordingSink final : public SampleSink {
public:
    explicit RecordingSink(SampleSink& inner) : inner_(inner) {}
    [[nodiscard]] bool push(std::span<const float> samples) override;
    [[nodiscard]] asio::awaitable<bool> ready() override;

    std::vector<float> copy;
    bool abandoned = false;
    bool delivered = false;

private:
    SampleSink& inner_;
};

// Every sample of the segment to `sink`, from the cache or from the provider. The references
// must outlive the operation.
[[nodiscard]] asio::awaitable<std::expected<void, SynthesisError>> read_aloud(SampleSink& sink, AudioCache& cache,
                                                                              HttpClient& client,
                                                                              net::CancellationToken token,
                                                                              const ReadAloudRequest& request,
                                                                              const ReadAloudTarget& target);

}  // namespace vellumary::tts
