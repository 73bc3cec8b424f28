// The shared history of finished translations: loaded lazily from "history.v2.json" (or carried
// over from the former version's file), changed only under its lock, saved whole after a change.
// An unusable file is copied aside before anything may replace it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/files.h"
#include "core/history/history_entry.h"

namespace vellumary {

// Where the history lives, fixed when the store is made.
struct HistoryPlaces {
    std::optional<std::filesystem::path> path;         // "history.v2.json"; none keeps it in memory
    std::optional<std::filesystem::path> former_path;  // the former "history.json" when known
    bool search_former_folder = true;                  // else only `former_path` is imported
};

// What the store reaches outside itself, replaceable in tests.
struct HistorySeams {
    files::FileSystemCalls* calls = &files::real_calls();
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class HistoryStore {
public:
    explicit HistoryStore(HistoryPlaces places, HistorySeams seams = {});
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // The application's store: "history.v2.json" in the data folder, when the folder is known.
    [[nodiscard]] static std::shared_ptr<HistoryStore> for_data_folder();

    // The lock held and the list loaded, for one read-change-save step.
    class Held {
    public:
        [[nodiscard]] std::vector<HistoryEntry>& entries() { return *store_.entries_; }
        // False only when an unusable file could not be set aside: then nothing may change.
        [[nodiscard]] bool may_write() const { return store_.may_write_; }
        // Writes the whole list when the store has a path and may write; a failure is logged.
        void save();

    private:
        friend class HistoryStore;
        explicit Held(HistoryStore& store);
        HistoryStore& store_;
        std::unique_lock<std::mutex> lock_;
    };

    // Takes the lock and loads the list the first time.
    [[nodiscard]] Held hold();

    // A copy of the list, newest first (loads it the first time).
    [[nodiscard]] std::vector<HistoryEntry> snapshot();

    [[nodiscard]] const HistoryPlaces& places() const { return places_; }
    [[nodiscard]] const HistorySeams& seams() const { return seams_; }

private:
    void load();  // lock held
    void load_from(const std::filesystem::path& path);
    void carry_over_former(const std::filesystem::path& path);

    const HistoryPlaces places_;
    const HistorySeams seams_;
    std::mutex mutex_;
    std::optional<std::vector<HistoryEntry>> entries_;
    bool may_write_ = true;
};

namespace history {

// Copies an unusable history aside ("{name}.bak-{local time}", then "-1" to "-99"); true when
// the copy is complete. Logs either way.
[[nodiscard]] bool set_aside(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
                             files::FileSystemCalls& calls = files::real_calls());

}  // namespace history

}  // namespace vellumary
