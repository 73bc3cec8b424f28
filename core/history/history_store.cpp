/*
 * Keeps the history in memory behind one mutex and writes it to its file on request. `hold` locks
 * and loads, the caller changes the entries through the returned `Held`, and then has to call
 * `save` itself. Every way through loading ends with a list, be it read, imported or empty, while
 * `may_write_` records whether the file may be replaced.
 */
#include "core/history/history_store.h"

#include "core/history/history_file.h"
#include "core/history/history_ids.h"
#include "core/history/legacy_import.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/unicode.h"

namespace vellumary {

namespace fs = std::filesystem;

namespace {

// A path as log text; bytes that are not UTF-8 show as U+FFFD.
std::string shown(const fs::path& path) { return unicode::to_utf8(unicode::to_utf16(path.string())); }

}  // namespace

HistoryStore::HistoryStore(HistoryPlaces places, HistorySeams seams)
    : places_(std::move(places)), seams_(std::move(seams)) {}

std::shared_ptr<HistoryStore> HistoryStore::for_data_folder() {
    return std::make_shared<HistoryStore>(HistoryPlaces{paths::data_file(paths::history_file), std::nullopt, true});
}

// `store_` is declared before `lock_`, and both are set before the body runs, so `load` runs under
// the lock. The lock lasts as long as the `Held`; the same thread must not call `hold` or
// `snapshot` meanwhile, as the mutex is not recursive.
HistoryStore::Held::Held(HistoryStore& store) : store_(store), lock_(store.mutex_) { store_.load(); }

HistoryStore::Held HistoryStore::hold() { return Held(*this); }

std::vector<HistoryEntry> HistoryStore::snapshot() {
    Held held = hold();
    // The copy is made before `held` is destroyed, hence still under the lock.
    return held.entries();
}

void HistoryStore::Held::save() {
    const auto& path = store_.places_.path;
    if (!path || !store_.may_write_) return;
    // After a failed write the change stays in memory, and the next successful save includes it
    // because the whole list is written.
    if (auto written = history::write_file(*path, *store_.entries_, *store_.seams_.calls); !written) {
        log::warn(history::log_target, "history {} not written ({})", shown(*path), written.error().text);
    }
}

void HistoryStore::load() {
    // A set `entries_` marks the store as loaded, even when the list is empty. Each path below
    // must set it, since `entries()` dereferences it unchecked.
    if (entries_) return;
    may_write_ = true;
    if (!places_.path) {
        entries_ = history::import_legacy(*this).value_or(std::vector<HistoryEntry>{});
        return;
    }
    load_from(*places_.path);
}

void HistoryStore::load_from(const fs::path& path) {
    auto content = seams_.calls->read_file(path);
    if (!content) {
        // Only a missing file leads to the import. A file that exists but can't be read must not
        // be replaced by the former history.
        if (content.error().kind == IoErrorKind::NotFound) {
            carry_over_former(path);
            return;
        }
        log::warn(history::log_target, "history {} not readable ({}), empty history used", shown(path),
                  content.error().text);
        entries_.emplace();
        may_write_ = history::set_aside(path, seams_.now(), *seams_.calls);
        return;
    }
    auto read = history::read_history(*content);
    if (!read) {
        log::warn(history::log_target, "history {} unparsable ({}), empty history used", shown(path),
                  read.error().text());
        entries_.emplace();
        may_write_ = history::set_aside(path, seams_.now(), *seams_.calls);
        return;
    }
    entries_ = history::normalize(std::move(*read));
}

void HistoryStore::carry_over_former(const fs::path& path) {
    auto former = history::import_legacy(*this);
    if (!former) {
        // `may_write_` stays true here, so the next save creates the new file, and later starts
        // then read that instead of trying the import again.
        entries_.emplace();
        return;
    }
    // The write and the log line use `former` and so must come before the move below.
    if (auto written = history::write_file(path, *former, *seams_.calls); !written) {
        log::warn(history::log_target, "history of 1.15 not written ({}), retried at the next change",
                  written.error().text);
    } else {
        log::info(history::log_target, "history of 1.15 imported ({} entries)", former->size());
    }
    entries_ = std::move(*former);
}

namespace history {

bool set_aside(const fs::path& path, std::chrono::system_clock::time_point now, files::FileSystemCalls& calls) {
    auto kept = files::keep_copy(path, now, calls);
    if (!kept) {
        log::warn(log_target, "unusable history could not be backed up ({}), never written over this session",
                  kept.error().text);
        return false;
    }
    log::warn(log_target, "unusable history kept as {}", shown(*kept));
    return true;
}

}  // namespace history

}  // namespace vellumary
