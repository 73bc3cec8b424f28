/*
 * Reads text aloud into a sample sink, either by replaying samples from an in-memory cache or by
 * synthesizing them and recording them on the way. read_aloud drives both paths: a hit goes to
 * replay, a miss goes through a RecordingSink that forwards to the caller's sink, and a complete
 * recording is stored for next time. The cache guards its list and byte count with one mutex and
 * hands out shared pointers, so evicting an entry does not disturb a replay in progress.
 */
#include "core/speech/tts_fetch.h"

#include <algorithm>

#include "core/net/once_cell.h"
#include "core/providers/catalog.h"
#include "core/speech/tts_synthesis.h"
#include "core/base/unicode.h"

namespace vellumary::tts {

namespace {

std::unexpected<SynthesisError> failure(ProviderError error) {
    return std::unexpected(SynthesisError{SynthesisError::Provider{std::move(error)}});
}

// An unknown provider or an address that does not resolve leaves the set empty rather than raising
// an error here.
client::HostSet provider_hosts(const ReadAloudTarget& target) {
    client::HostSet hosts;
    if (const ProviderInfo* entry = catalog::find(target.engine.provider)) {
        const std::optional<std::string_view> base_url = target.provider.base_url;
        if (const auto base = catalog::base_url(*entry, catalog::configured_address(*entry, base_url, target.server_url)))
            (void)client::add_host(hosts, *base);
    }
    return hosts;
}

// Takes the shared pointer by value so that the coroutine itself keeps the samples alive while it
// waits. A sink that is not ready or refuses a block ends the replay as Cancelled, just as the
// token does.
asio::awaitable<std::expected<void, SynthesisError>> replay(std::shared_ptr<const std::vector<float>> samples,
                                                            SampleSink& sink, net::CancellationToken token) {
    std::span<const float> rest(*samples);
    while (!rest.empty()) {
        if (token.is_cancelled() || !co_await sink.ready()) co_return failure(ProviderError::Cancelled{});
        const size_t count = std::min(REPLAY_BLOCK, rest.size());
        if (!sink.push(rest.first(count))) co_return failure(ProviderError::Cancelled{});
        rest = rest.subspan(count);
    }
    co_return std::expected<void, SynthesisError>{};
}

}  // namespace

AudioCache& AudioCache::shared() {
    static net::NeverDestroyed<AudioCache> cache;  // a speech thread may still use it at exit
    return cache.get();
}

// A hit moves the entry to the front, which keeps the list ordered from most to least recently
// used; store evicts from the back. The entry is moved out first because erasing destroys the
// element.
std::shared_ptr<const std::vector<float>> AudioCache::find(const AudioKey& key) {
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find_if(entries_, [&](const AudioCacheEntry& entry) { return entry.key == key; });
    if (found == entries_.end()) return nullptr;
    AudioCacheEntry entry = std::move(*found);
    entries_.erase(found);
    entries_.push_front(std::move(entry));
    return entries_.front().samples;
}

void AudioCache::store(AudioKey key, std::shared_ptr<const std::vector<float>> samples) {
    const size_t size = samples->size() * sizeof(float);
    // A clip larger than the whole cache is turned away before anything changes, so it does not
    // push out the other entries.
    if (size > CACHE_MAX_BYTES) return;
    std::lock_guard lock(mutex_);
    const auto same = std::ranges::find_if(entries_, [&](const AudioCacheEntry& entry) { return entry.key == key; });
    if (same != entries_.end()) {
        // bytes_ must equal the summed sizes of the entries, so a replaced clip is subtracted
        // before the new one is added.
        bytes_ -= same->samples->size() * sizeof(float);
        entries_.erase(same);
    }
    entries_.push_front({std::move(key), std::move(samples)});
    bytes_ += size;
    // Evicts the oldest until both limits hold. The new entry at the front is kept, and the size
    // test above ensures that it fits alone.
    while (entries_.size() > 1 && (entries_.size() > CACHE_MAX_ENTRIES || bytes_ > CACHE_MAX_BYTES)) {
        bytes_ -= entries_.back().samples->size() * sizeof(float);
        entries_.pop_back();
    }
}

size_t AudioCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

size_t AudioCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// Recording does not affect playback: past the limit the partial copy is dropped for good, yet
// samples still go to the inner sink, whose answer is returned. An empty push does not count as
// delivered.
bool RecordingSink::push(std::span<const float> samples) {
    if (!samples.empty()) delivered = true;
    if (!abandoned) {
        if (copy.size() + samples.size() > CACHE_MAX_SAMPLES) {
            abandoned = true;
            copy = {};
        } else {
            copy.insert(copy.end(), samples.begin(), samples.end());
        }
    }
    return inner_.push(samples);
}

asio::awaitable<bool> RecordingSink::ready() { co_return co_await inner_.ready(); }

asio::awaitable<std::expected<void, SynthesisError>> read_aloud(SampleSink& sink, AudioCache& cache,
                                                                HttpClient& client, net::CancellationToken token,
                                                                const ReadAloudRequest& request,
                                                                const ReadAloudTarget& target) {
    // Building comes before the cache lookup, so a request that cannot be built fails even if its
    // sound is stored.
    auto prepared = build_request(request, target);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    const client::HostSet hosts = provider_hosts(target);
    const std::string_view text = unicode::trim(request.text);
    if (text.empty()) co_return std::unexpected(SynthesisError{SynthesisError::NoText{}});

    const auto voice = choose_voice(request, target);
    // Whatever changes the sound has to be part of this key, or a hit would replay the wrong clip.
    // Outer spaces are trimmed, so " Hi " and "Hi" share one entry.
    AudioKey key{target.engine.id, std::string(unicode::trim(target.model)),
                 voice ? std::optional<std::string>(*voice) : std::nullopt,
                 std::string(unicode::trim(request.language)), std::string(text)};
    if (auto stored = cache.find(key)) co_return co_await replay(std::move(stored), sink, token);

    RecordingSink recording(sink);
    auto outcome = co_await synthesize(std::move(*prepared), client, hosts, token, recording, target.engine.style);
    // A failed or cancelled synthesis leaves here, before the store, so a partial recording does
    // not enter the cache.
    if (!outcome) co_return outcome;
    if (!recording.delivered) co_return failure(ProviderError::Unreadable{"the read-aloud answer has no audio"});
    // Too long to cache but played in full, so this is still a success.
    if (recording.abandoned) co_return outcome;
    cache.store(std::move(key), std::make_shared<const std::vector<float>>(std::move(recording.copy)));
    co_return outcome;
}

}  // namespace vellumary::tts
