// The usage ledger: counters of provider calls, tokens and cache hits by local day, provider,
// model and kind of work, kept in "usage.v2.json" and never failing its callers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.h"
#include "core/usage/clock.h"

namespace vellumary {

enum class UsageKind : uint8_t { Translation = 0, Improvement = 1, KeyTest = 2 };

// "Translation", "Improvement", "KeyTest".
[[nodiscard]] std::string_view usage_kind_name(UsageKind kind);

inline constexpr CalendarDay first_day{std::chrono::year(1), std::chrono::January, std::chrono::day(1)};

struct UsageBucket {
    CalendarDay day = first_day;
    std::string provider;
    std::string model;
    UsageKind kind = UsageKind::Translation;
    uint64_t calls = 0;
    uint64_t inputTokens = 0;
    uint64_t outputTokens = 0;
    uint64_t cachedInputTokens = 0;
    uint64_t estimatedCalls = 0;
    uint64_t cacheHits = 0;
    uint64_t savedInputTokens = 0;
    uint64_t savedOutputTokens = 0;
    uint64_t savedCachedInputTokens = 0;
    uint64_t savedEstimatedHits = 0;

    friend bool operator==(const UsageBucket&, const UsageBucket&) = default;
};

struct UsageCounter {
    std::string_view name;
    uint64_t UsageBucket::*member;
};

// The ten counters in file order.
inline constexpr std::array<UsageCounter, 10> usage_counters{{
    {"calls", &UsageBucket::calls},
    {"inputTokens", &UsageBucket::inputTokens},
    {"outputTokens", &UsageBucket::outputTokens},
    {"cachedInputTokens", &UsageBucket::cachedInputTokens},
    {"estimatedCalls", &UsageBucket::estimatedCalls},
    {"cacheHits", &UsageBucket::cacheHits},
    {"savedInputTokens", &UsageBucket::savedInputTokens},
    {"savedOutputTokens", &UsageBucket::savedOutputTokens},
    {"savedCachedInputTokens", &UsageBucket::savedCachedInputTokens},
    {"savedEstimatedHits", &UsageBucket::savedEstimatedHits},
}};

// Strings compare by bytes (char_traits<char> orders as unsigned char).
struct UsageBucketKey {
    CalendarDay day = first_day;
    std::string provider;
    std::string model;
    UsageKind kind = UsageKind::Translation;

    friend auto operator<=>(const UsageBucketKey&, const UsageBucketKey&) = default;
};

using UsageBuckets = std::map<UsageBucketKey, UsageBucket>;

struct UsageSnapshot {
    std::vector<UsageBucket> buckets;  // in key order
    std::optional<UtcTime> reset_on_utc;

    friend bool operator==(const UsageSnapshot&, const UsageSnapshot&) = default;
};

namespace ledger {

// Adds `b` to `a`, stopping at the largest value instead of wrapping.
[[nodiscard]] constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

// Adds the ten counters of `delta` to `bucket`.
void add_counters(UsageBucket& bucket, const UsageBucket& delta);

// Puts the bucket into the map, adding its counters to an existing one of the same key.
void merge_into(UsageBuckets& buckets, const UsageBucket& bucket);

enum class ReadFailure : uint8_t { Unparsable, AnotherVersion, NoBucketList };

// "unparsable", "another version", "no bucket list".
[[nodiscard]] std::string_view read_failure_text(ReadFailure failure);

struct UsageFile {
    UsageBuckets buckets;
    std::optional<UtcTime> reset_on_utc;

    friend bool operator==(const UsageFile&, const UsageFile&) = default;
};

// Reads the bytes of "usage.v2.json" or of the former "usage.json" by the strict rules.
[[nodiscard]] std::expected<UsageFile, ReadFailure> parse(std::string_view bytes);
// The same through the general strict reader alone: `parse` gives this for every text, only it
// reads a file as `write` makes it without building a document (tests and fuzzing compare).
[[nodiscard]] std::expected<UsageFile, ReadFailure> parse_strictly(std::string_view bytes);

// The compact document of the file, buckets in the map's order.
[[nodiscard]] std::string write(const UsageBuckets& buckets, std::optional<UtcTime> reset_on_utc);

inline constexpr int kept_days = 400;

}  // namespace ledger

// Shared by the application and the engine's storage jobs. Every operation holds the lock for its
// whole length, file access included; failures are reported once per distinct reason and never
// reach the caller.
class UsageLedger {
public:
    using Warn = std::function<void(std::string_view line)>;

    // A path that is not absolute is dropped: the counters then live in memory only.
    UsageLedger(std::optional<std::filesystem::path> path, std::optional<std::filesystem::path> former_path,
                bool search_former_folder, UsageClock clock, files::FileSystemCalls& calls = files::real_calls());

    // "usage.v2.json" in the data folder, searching the former data folder at the first load.
    [[nodiscard]] static std::shared_ptr<UsageLedger> open();

    // Adds the delta's counters to today's bucket of provider, model and kind, then saves.
    void add(std::string_view provider, std::string_view model, UsageKind kind, const UsageBucket& delta);

    [[nodiscard]] UsageSnapshot snapshot();

    // Drops every bucket, sets the reset time to now (UTC) and saves.
    void reset();

    // Only tests replace the log writer.
    void set_warn(Warn warn);

private:
    void load();
    [[nodiscard]] std::expected<void, IoError> save();
    void set_aside();
    void report_failure(std::string_view operation, std::string_view reason);
    void remove_leftover_temporaries();
    void import_former();
    [[nodiscard]] std::optional<std::filesystem::path> former_source() const;
    void keep_recent(UsageBuckets read);

    const std::optional<std::filesystem::path> path_;
    const std::optional<std::filesystem::path> former_path_;
    const bool search_former_folder_;
    const UsageClock clock_;
    files::FileSystemCalls& calls_;

    std::mutex mutex_;
    Warn warn_;
    bool loaded_ = false;
    UsageBuckets buckets_;
    std::optional<UtcTime> reset_on_utc_;
    bool may_write_;
    std::set<std::string> reported_;
};

}  // namespace vellumary
