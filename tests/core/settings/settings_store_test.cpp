/*
 * Runs SettingsStore against a real temporary folder, with reads, flushes and renames that can be
 * made to fail on demand. A store is loaded through FakeCalls, changed with update, and then
 * judged by its snapshot, the files in the folder, the log lines and the recorded waits. The
 * parameterised table walks each starting state of the file through load, an idle save and one
 * update. The tests after it cover retries, failed saves, files of a later version and a change
 * made while a save is running. Failure lists are read at call time, so a test may fill them after
 * the store is loaded.
 */
#include "core/settings/settings_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <regex>
#include <thread>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Real file calls, with chosen steps made to fail and no real waiting.
struct FakeCalls : files::FileSystemCalls {
    // A 0 keeps a place in the list, so a later call can fail while an earlier one works. Once the
    // list is empty, the calls are real.
    std::vector<int> read_errors;    // consumed one per read; 0 means the real read
    std::vector<int> flush_errors;   // consumed one per flush (a set-aside copy or a save)
    std::vector<int> rename_errors;  // consumed one per rename
    std::function<void()> on_rename;
    std::vector<milliseconds> sleeps;

    // Takes the front error off the list, or gives 0 when none is left. The overrides below treat
    // 0 as "make the real call".
    static int next(std::vector<int>& errors) {
        if (errors.empty()) return 0;
        const int error = errors.front();
        errors.erase(errors.begin());
        return error;
    }
    std::expected<std::string, IoError> read_file(const fs::path& path) override {
        if (const int error = next(read_errors)) return std::unexpected(IoError::from_errno(error));
        return FileSystemCalls::read_file(path);
    }
    std::expected<void, IoError> flush(int fd) override {
        if (const int error = next(flush_errors)) return std::unexpected(IoError::from_errno(error));
        return FileSystemCalls::flush(fd);
    }
    // The hook runs before the error is taken, so it sees the old file still in place and also
    // runs for a rename that is about to fail.
    std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
        if (on_rename) on_rename();
        if (const int error = next(rename_errors)) return std::unexpected(IoError::from_errno(error));
        return FileSystemCalls::rename(from, to);
    }
    // Records the wait and returns at once, which lets tests count the retries without slowing
    // down.
    void sleep(milliseconds duration) override { sleeps.push_back(duration); }
};

class SettingsStoreTest : public testing::Test {
protected:
    // Matches by prefix, so a copy with an extra suffix after the time is found too. The names
    // carry date and time in fixed width, so sorting puts the newest last, which filled() relies
    // on.
    [[nodiscard]] std::vector<fs::path> copies() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with("settings.v2.json.bak-")) found.push_back(entry.path());
        }
        std::ranges::sort(found);
        return found;
    }
    // Lists everything in the folder, temporary files included. Sorted because directory iteration
    // has no fixed order and the results are compared as whole lists.
    [[nodiscard]] std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    [[nodiscard]] std::vector<std::string> log_lines() const { return log.messages("vellumary_core::settings"); }

    // Declared first because file is built from it. Members are destroyed in reverse order, so the
    // folder outlives the others.
    test::TempDir dir;
    fs::path file = dir / "settings.v2.json";
    FakeCalls calls;
    test::CapturedLog log;
};

// Date and time only, with no suffix. That is enough for the table, where a case makes one copy at
// most.
const std::regex copy_name(R"(settings\.v2\.json\.bak-\d{8}-\d{6})");

Settings with_hotkey(std::string hotkey) {
    Settings settings;
    settings.hotkey = std::move(hotkey);
    return settings;
}

void set_hotkey_f2(Settings& settings) { settings.hotkey = "F2"; }

// ---- The table of store states ----

enum class AfterUpdate : uint8_t { Written, Untouched };

struct StateCase {
    std::string_view name;
    std::optional<std::string> content;  // none: no file
    bool as_folder = false;              // the path names a folder: every read fails
    std::vector<int> flush_errors;       // the first one fails the first set-aside copy
    std::string loaded_hotkey;
    std::vector<std::string> load_log;   // "{file}" stands for the path; "{copy}" for the copy's path
    // False where unusable settings could not be set aside: writing would then destroy the only
    // copy of them.
    bool may_write_after_load;
    // True while a copy of a later version's file is still owed. Loading does not make that copy;
    // the first write does.
    bool later_version_after_load;
    std::string update_error;            // empty: success
    AfterUpdate after_update;
    // Lines added after those of load_log. The log is not cleared in between, so the test compares
    // both parts together.
    std::vector<std::string> update_log;
    size_t copies_at_end;
    // The settings_version expected in the written file, looked at only when after_update is
    // Written.
    uint32_t written_version = 0;
};

class SettingsStoreStates : public SettingsStoreTest, public testing::WithParamInterface<StateCase> {
protected:
    // Puts the real paths into an expected log line, replacing the first mark of each kind; both
    // marks are six characters long. "{copy}" becomes the newest copy. With no copy the mark stays
    // in the line, so the comparison fails instead of passing unnoticed.
    [[nodiscard]] std::string filled(std::string line, const std::vector<fs::path>& kept) const {
        if (auto at = line.find("{file}"); at != std::string::npos) line.replace(at, 6, file.string());
        if (auto at = line.find("{copy}"); at != std::string::npos && !kept.empty()) line.replace(at, 6, kept.back().string());
        return line;
    }
};

TEST_P(SettingsStoreStates, LoadUpdateAndSave) {
    const StateCase& c = GetParam();
    if (c.content) test::write_file(file, *c.content);
    if (c.as_folder) fs::create_directory(file);
    // Set before loading because a broken file is copied during load. For a later version the same
    // list lasts until the update, where its copy is made.
    calls.flush_errors = c.flush_errors;

    auto store = SettingsStore::load(file, calls);
    EXPECT_EQ(store->snapshot().hotkey, c.loaded_hotkey);
    EXPECT_EQ(store->may_write(), c.may_write_after_load);
    EXPECT_EQ(store->later_version_pending(), c.later_version_after_load);
    // Reading a file, or falling back to the defaults, is not a change that waits to be saved.
    EXPECT_EQ(store->change_count(), 0u);
    std::vector<std::string> expected_log;
    for (const auto& line : c.load_log) expected_log.push_back(filled(line, copies()));
    EXPECT_EQ(log_lines(), expected_log);
    // The copy must hold the original bytes, not a rewritten form, since it is all that remains of
    // the old file after the next save.
    for (const fs::path& kept : copies()) {
        EXPECT_TRUE(std::regex_match(kept.filename().string(), copy_name)) << kept;
        if (c.content) {
            EXPECT_EQ(test::read_file(kept), *c.content);
        }
    }

    // A save with nothing counted touches no file.
    const auto before = entries();
    // Succeeds even where may_write() is false, because there is nothing to write.
    EXPECT_TRUE(store->save());
    EXPECT_EQ(entries(), before);

    auto updated = store->update(set_hotkey_f2);
    if (c.update_error.empty()) {
        EXPECT_TRUE(updated) << updated.error().text;
    } else {
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().text, c.update_error);
    }
    // Every snapshot shows the change, written or not.
    EXPECT_EQ(store->snapshot().hotkey, "F2");
    EXPECT_EQ(store->change_count(), 1u);
    if (c.after_update == AfterUpdate::Written) {
        // Built from the defaults, so the written file holds known members only. In the later
        // version case future_member is lost from it and lives on in the copy, while the version
        // number 2 is kept.
        Settings expected = with_hotkey("F2");
        expected.settings_version = c.written_version;
        EXPECT_EQ(test::read_file(file), Settings::serialize(expected));
    } else if (c.content) {
        EXPECT_EQ(test::read_file(file), *c.content);
    }
    for (const auto& line : c.update_log) expected_log.push_back(filled(line, copies()));
    EXPECT_EQ(log_lines(), expected_log);
    EXPECT_EQ(copies().size(), c.copies_at_end);
    // Holds after failed writes as well: a save that breaks off must clear away its temporary
    // file.
    for (const std::string& name : entries()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

const std::string later_file = R"({"settings_version": 2, "hotkey": "F3", "future_member": {"x": 1}})";
const std::string blocked = std::string(blocked_settings_text);

// One wrong member discards the whole file: in "wrong type" the valid hotkey F3 is not used and F9
// is loaded. The two cases with EIO differ in when the copy fails. "blocked write" loses it during
// load, so the store knows at once that it may not write. "later version, copy fails" loses it
// during the update, which returns the error of the copy itself. In "unreadable" the path is a
// folder, so the copy fails for the same reason as the read.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsStoreStates,
    testing::Values(
        StateCase{"missing", std::nullopt, false, {}, "F9", {}, true, false, "", AfterUpdate::Written, {}, 0},
        StateCase{"empty", "", false, {}, "F9",
                  {"settings {file} unparsable (EOF while parsing a value at line 1 column 0), defaults used",
                   "unusable settings kept as {copy}"},
                  true, false, "", AfterUpdate::Written, {}, 1},
        StateCase{"broken", R"({"hotkey": "F3")", false, {}, "F9",
                  {"settings {file} unparsable (EOF while parsing an object at line 1 column 15), defaults used",
                   "unusable settings kept as {copy}"},
                  true, false, "", AfterUpdate::Written, {}, 1},
        StateCase{"wrong type", R"({"backup_retention_days": -1, "hotkey": "F3"})", false, {}, "F9",
                  {"settings {file} unparsable (invalid value: integer `-1`, expected u32 at line 1 column 28), "
                   "defaults used",
                   "unusable settings kept as {copy}"},
                  true, false, "", AfterUpdate::Written, {}, 1},
        StateCase{"byte-order mark", "\xEF\xBB\xBF{\"hotkey\": \"F3\"}", false, {}, "F3", {}, true, false, "",
                  AfterUpdate::Written, {}, 0},
        StateCase{"later version", later_file, false, {}, "F3", {}, true, true, "", AfterUpdate::Written,
                  {"settings of a later version kept as {copy}"}, 1, 2},
        StateCase{"blocked write", R"({"hotkey": )", false, {EIO}, "F9",
                  {"settings {file} unparsable (EOF while parsing a value at line 1 column 11), defaults used",
                   "unusable settings could not be backed up (Input/output error), never written over this session"},
                  false, false, blocked, AfterUpdate::Untouched, {}, 0},
        StateCase{"later version, copy fails", later_file, false, {EIO}, "F3", {}, true, true, "Input/output error",
                  AfterUpdate::Untouched,
                  {"settings of a later version could not be backed up (Input/output error), never written over this "
                   "session"},
                  0},
        StateCase{"unreadable", std::nullopt, true, {}, "F9",
                  {"settings {file} not readable (Is a directory), defaults used",
                   "unusable settings could not be backed up (Is a directory), never written over this session"},
                  false, false, blocked, AfterUpdate::Untouched, {}, 0}),
    [](const testing::TestParamInfo<StateCase>& info) {
        std::string name(info.param.name);
        // Test names may hold only letters, digits and underscores, so "later version, copy fails"
        // becomes "later_version__copy_fails". The cast is needed because isalnum is undefined for
        // negative char values.
        std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// ---- Single behaviours ----

TEST_F(SettingsStoreTest, ReadsThreeTimesBeforeGivingUp) {
    test::write_file(file, R"({"hotkey": "F4"})");
    // Two failures, then the real read: the third attempt succeeds after two waits, and nothing is
    // logged.
    calls.read_errors = {EBUSY, EBUSY};
    EXPECT_EQ(SettingsStore::load(file, calls)->snapshot().hotkey, "F4");
    EXPECT_EQ(calls.sleeps, (std::vector<milliseconds>{milliseconds(100), milliseconds(100)}));
    EXPECT_TRUE(log_lines().empty());

    // The fixture shares one FakeCalls between both loads, so the waits of the first must go
    // before the second is counted.
    calls.sleeps.clear();
    calls.read_errors = {EBUSY, EBUSY, EBUSY};
    auto store = SettingsStore::load(file, calls);
    EXPECT_EQ(store->snapshot().hotkey, "F9");
    // Three reads have two gaps between them; no wait follows the last failure.
    EXPECT_EQ(calls.sleeps.size(), 2u);
    ASSERT_EQ(log_lines().size(), 2u);
    EXPECT_EQ(log_lines()[0], fmt::format("settings {} not readable (Device or resource busy), defaults used", file.string()));
    // The copy could read the file, so the next save may write over it.
    EXPECT_TRUE(store->may_write());
    EXPECT_EQ(copies().size(), 1u);
}

TEST_F(SettingsStoreTest, AFileThatVanishesBetweenReadsIsMissing) {
    // A missing file ends the retries: one wait follows EBUSY, none follows ENOENT. It counts as a
    // first start, not as an unreadable file, so nothing is logged and writing stays allowed.
    calls.read_errors = {EBUSY, ENOENT};
    auto store = SettingsStore::load(file, calls);
    EXPECT_EQ(calls.sleeps.size(), 1u);
    EXPECT_TRUE(log_lines().empty());
    EXPECT_TRUE(store->may_write());
}

TEST_F(SettingsStoreTest, AnEqualUpdateCountsAndWritesNothing) {
    auto store = SettingsStore::load(file, calls);
    // F9 is already the default, so nothing changes and not even the missing file is created.
    EXPECT_TRUE(store->update([](Settings& s) { s.hotkey = "F9"; }));
    EXPECT_EQ(store->change_count(), 0u);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsStoreTest, AnEqualUpdateWritesWhatAFailedSaveLeft) {
    auto store = SettingsStore::load(file, calls);
    // A single EIO is enough, since this error is not tried again; a second attempt would have
    // found the list empty and succeeded.
    calls.rename_errors = {EIO};
    auto failed = store->update(set_hotkey_f2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Input/output error");
    EXPECT_FALSE(fs::exists(file));
    // The record equals the one in memory, so the count stays at 1. The change of the failed save
    // is still unwritten, though, and this call writes it.
    EXPECT_TRUE(store->update(set_hotkey_f2));
    EXPECT_EQ(store->change_count(), 1u);
    EXPECT_EQ(test::read_file(file), Settings::serialize(with_hotkey("F2")));
}

struct SaveFailure {
    std::string_view name;
    std::vector<int> flush_errors;
    std::vector<int> rename_errors;
    std::string text;
    size_t sleeps;
};

class SettingsStoreFailedSave : public SettingsStoreTest, public testing::WithParamInterface<SaveFailure> {};

TEST_P(SettingsStoreFailedSave, KeepsThePreviousFileWhole) {
    const std::string previous = Settings::serialize(with_hotkey("F7"));
    test::write_file(file, previous);
    auto store = SettingsStore::load(file, calls);
    // Filled after load so that the errors meet the save alone.
    calls.flush_errors = GetParam().flush_errors;
    calls.rename_errors = GetParam().rename_errors;
    auto saved = store->update(set_hotkey_f2);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, GetParam().text);
    EXPECT_EQ(test::read_file(file), previous);
    // The list holds the old file and nothing else, so neither a temporary file nor a set-aside
    // copy is left.
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.v2.json"});
    EXPECT_EQ(calls.sleeps.size(), GetParam().sleeps);
    // A failed save is reported through the returned error and not through the log.
    EXPECT_TRUE(log_lines().empty());
    EXPECT_EQ(store->snapshot().hotkey, "F2");
}

// EBUSY is the error worth waiting for: four attempts with three waits between them. The list
// holds exactly four errors, so a fifth attempt would succeed and break the case. Its test name is
// shortened because a blank is not allowed there.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsStoreFailedSave,
                         testing::Values(SaveFailure{"flush", {ENOSPC}, {}, "No space left on device", 0},
                                         SaveFailure{"rename", {}, {EIO}, "Input/output error", 0},
                                         SaveFailure{"busy rename", {}, {EBUSY, EBUSY, EBUSY, EBUSY},
                                                     "Device or resource busy", 3}),
                         [](const auto& info) { return std::string(info.param.name == "busy rename" ? "busy" : info.param.name); });

TEST_F(SettingsStoreTest, ARenameThatIsBusyTwiceSucceedsAfterTwoWaits) {
    auto store = SettingsStore::load(file, calls);
    calls.rename_errors = {EBUSY, EBUSY};
    EXPECT_TRUE(store->update(set_hotkey_f2));
    EXPECT_EQ(calls.sleeps.size(), 2u);
    EXPECT_EQ(test::read_file(file), Settings::serialize(with_hotkey("F2")));
}

TEST_F(SettingsStoreTest, WritesNumbersThatCanBeReadBack) {
    auto store = SettingsStore::load(file, calls);
    // JSON has no NaN or infinity. The optional window_x can become null, but the reader refuses
    // null for width and height, so these are written as their defaults 560.0 and 520.0.
    ASSERT_TRUE(store->update([](Settings& s) {
        s.window_width = NAN;
        s.window_height = -INFINITY;
        s.window_x = INFINITY;
        s.window_y = 4.5;
    }));
    const std::string written = test::read_file(file);
    EXPECT_NE(written.find("\"window_x\": null,\n  \"window_y\": 4.5,\n  \"window_width\": 560.0,\n  \"window_height\": 520.0,"),
              std::string::npos);
    // Only the written text is adjusted; the record in memory keeps the value it was given.
    EXPECT_TRUE(std::isnan(store->snapshot().window_width));
}

TEST_F(SettingsStoreTest, ALaterVersionIsCopiedAgainAtTheNextRun) {
    test::write_file(file, later_file);
    // The store lives for this one statement, which stands for a complete first run.
    ASSERT_TRUE(SettingsStore::load(file, calls)->update(set_hotkey_f2));
    ASSERT_EQ(copies().size(), 1u);
    auto next_run = SettingsStore::load(file, calls);
    EXPECT_TRUE(next_run->later_version_pending());
    // Two copies may fall in the same second; the second then carries "-1".
    ASSERT_TRUE(next_run->update([](Settings& s) { s.hotkey = "F5"; }));
    ASSERT_EQ(copies().size(), 2u);
    // The number from the file is never lowered, which is why the file written by the first run
    // still counts as a later version in the second.
    EXPECT_EQ(next_run->snapshot().settings_version, 2u);
    // Once copied, later saves of the run write directly.
    ASSERT_TRUE(next_run->update([](Settings& s) { s.hotkey = "F6"; }));
    EXPECT_EQ(copies().size(), 2u);
}

TEST_F(SettingsStoreTest, StoresMadeWithoutLoading) {
    // With no path, update and save succeed and the change lives in memory only.
    auto no_file = SettingsStore::without_file();
    EXPECT_TRUE(no_file->update(set_hotkey_f2));
    EXPECT_TRUE(no_file->save());
    EXPECT_EQ(no_file->snapshot().hotkey, "F2");
    EXPECT_EQ(no_file->path(), std::nullopt);

    // The given record counts as one unsaved change from the start, so a plain save() writes it.
    // Making the store touches no file.
    auto carried = SettingsStore::carried_over(file, with_hotkey("F8"), calls);
    EXPECT_EQ(carried->change_count(), 1u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(carried->save());
    EXPECT_EQ(test::read_file(file), Settings::serialize(with_hotkey("F8")));
}

TEST_F(SettingsStoreTest, AChangeMadeDuringASaveIsWrittenByTheNext) {
    auto store = SettingsStore::load(file, calls);
    std::thread during;
    std::atomic<bool> first_rename{true};
    calls.on_rename = [&] {
        // The second update renames too and would enter the hook again. Without this guard it
        // would assign to a running std::thread, which ends the program.
        if (!first_rename.exchange(false)) return;
        // The settings lock is free while the file work runs: snapshots and updates go on.
        during = std::thread([&] { EXPECT_TRUE(store->update([](Settings& s) { s.hotkey = "F3"; })); });
        while (store->change_count() < 2) std::this_thread::yield();
        // Reached while the first save is still inside its rename. If that save held the settings
        // lock, the wait above would never end and the test would hang.
        EXPECT_EQ(store->snapshot().hotkey, "F3");
    };
    EXPECT_TRUE(store->update(set_hotkey_f2));
    // The thread may still be writing when the first update returns, so the file is read only
    // after it has finished. A std::thread that is still joinable when destroyed would also end
    // the program.
    during.join();
    EXPECT_EQ(test::read_file(file), Settings::serialize(with_hotkey("F3")));
}

}  // namespace
}  // namespace vellumary
