// The persistent translation cache: one JSON file per entry in one folder, an in-memory index of
// the files, and eviction of the least recently used entries beyond an entry and a byte cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/cache/cache_backend.h"
#include "core/base/files.h"

namespace vellumary {

// A file's last-write time; the order of these times is the order of use.
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

class CacheClock {
public:
    virtual ~CacheClock() = default;
    [[nodiscard]] virtual FileTime now() const = 0;
};

// The wall clock, shared by every cache that needs no other.
[[nodiscard]] std::shared_ptr<const CacheClock> system_cache_clock();

struct IndexEntry {
    uint64_t size = 0;
    FileTime last_used{};
};

// Hashes a name given as any string type, so that a look-up by a view builds no string.
struct EntryNameHash {
    using is_transparent = void;
    [[nodiscard]] size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The entry files of the folder as last seen: name to size and last use, and the byte total.
class CacheIndex {
public:
    using Entries = std::unordered_map<std::string, IndexEntry, EntryNameHash, std::equal_to<>>;

    // Drops the name, taking its size off the total.
    void forget(std::string_view name);
    // Inserts or replaces the name's entry, keeping the total in step.
    void record(std::string_view name, uint64_t size, FileTime last_used);

    [[nodiscard]] const Entries& entries() const { return entries_; }
    [[nodiscard]] uint64_t total_bytes() const { return total_bytes_; }

private:
    Entries entries_;
    uint64_t total_bytes_ = 0;
};

class DiskCache final : public CacheBackend {
public:
    static constexpr uint64_t default_max_entries = 2000;
    static constexpr uint64_t default_max_bytes = 33'554'432;
    static constexpr size_t fingerprint_length = 32;
    static constexpr size_t key_length = 64;
    // Fingerprint, hyphen, key.
    static constexpr size_t stem_length = fingerprint_length + 1 + key_length;
    static constexpr std::string_view entry_suffix = ".json";
    static constexpr size_t entry_name_length = stem_length + entry_suffix.size();

    // Nothing is read or created on disk here. A root that is not absolute disables the cache.
    DiskCache(std::filesystem::path root, uint64_t max_entries, uint64_t max_bytes,
              std::shared_ptr<const CacheClock> clock, files::FileSystemCalls& calls = files::real_calls());

    [[nodiscard]] std::optional<CachedTranslation> get(std::string_view fingerprint, std::string_view key) override;
    bool put(std::string_view fingerprint, const CachedTranslation& entry) override;
    void remove(std::string_view fingerprint) override;
    // Also deletes leftover temporary files; files of other names stay.
    void clear() override;
    [[nodiscard]] CacheStats stats() override;

    [[nodiscard]] bool enabled() const { return enabled_; }
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // "{fingerprint}-{key}.json"; the inputs are used unchanged.
    [[nodiscard]] static std::string entry_name(std::string_view fingerprint, std::string_view key);
    // True when `name` (at least 97 characters) begins with 32 and 64 lower-case hex digits
    // joined by a hyphen.
    [[nodiscard]] static bool is_entry_stem(std::string_view name);
    [[nodiscard]] static bool is_entry_file_name(std::string_view name);
    [[nodiscard]] static bool is_temporary_file_name(std::string_view name);
    // "{stem}.{pid}.{sequence}.tmp" with the cache's own process-wide counter.
    [[nodiscard]] static std::string temp_name(std::string_view entry_name);

private:
    void refresh_index();
    [[nodiscard]] std::expected<void, IoError> write_entry_file(const std::filesystem::path& temporary,
                                                                const std::filesystem::path& target,
                                                                std::string_view buffer, FileTime now);
    // Writes the entry's name into `entry_path_` and gives it.
    [[nodiscard]] std::string_view place_entry_name(std::string_view fingerprint, std::string_view key);
    // The hit or miss of the entry file named in `entry_path_`.
    [[nodiscard]] std::optional<CachedTranslation> look_up(std::string_view name, std::string_view key);
    void evict(const std::string& kept_name);
    bool discard(std::string_view name);
    bool delete_file(const std::filesystem::path& path);
    void forget(std::string_view name);
    void record(std::string_view name, uint64_t size, FileTime last_used);
    void log_failure(std::string_view operation, std::string_view reason);

    const std::filesystem::path root_;
    const std::shared_ptr<const CacheClock> clock_;
    files::FileSystemCalls& calls_;
    const uint64_t max_entries_;
    const uint64_t max_bytes_;
    const bool enabled_;
    const size_t entry_name_at_;  // where an entry's name begins in its path: after the root and a separator

    std::mutex index_mutex_;
    std::optional<CacheIndex> index_;  // absent until loaded, and again after a failed removal or clearing
    // Reused by every look-up under index_mutex_, so that a hit allocates nothing for its file.
    std::string entry_path_;  // the root, a separator and the last entry name looked up
    std::string read_buffer_;

    std::mutex report_mutex_;  // taken after index_mutex_, never before
    std::set<std::string> reported_;
};

}  // namespace vellumary
