/*
 * Keeps usage counters per day, provider, model and kind in memory and mirrors them to one JSON
 * file. The first add, snapshot or reset loads that file under the mutex, or imports the former
 * file when there is none; later adds and resets change the map and write the whole document
 * again. Reading tries a quick parser first and a strict one after it, and judge checks what
 * either found. may_write_ guards the file: when loading meets a file it can neither read nor move
 * away, the flag turns false and the counters live in memory only.
 */
#include "core/usage/ledger.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/base/io_error_kind.h"
#include "core/json/json.h"
#include "core/json/quick.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/usage/folders.h"

namespace vellumary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumary_core::usage::ledger";

struct KindText {
    UsageKind kind;
    std::string_view name;
};

// These names are stored in the file and looked up again by kind_of. Renaming one makes older
// files with that kind unparsable as a whole, because a single unknown kind fails the reading.
constexpr std::array<KindText, 3> kind_texts{{
    {UsageKind::Translation, "Translation"},
    {UsageKind::Improvement, "Improvement"},
    {UsageKind::KeyTest, "KeyTest"},
}};

// The temporary names of the usage save, process-wide.
files::SequenceCounter save_sequence{0};

}  // namespace

std::string_view usage_kind_name(UsageKind kind) {
    for (const KindText& entry : kind_texts) {
        if (entry.kind == kind) return entry.name;
    }
    return "Translation";
}

namespace ledger {

namespace {

constexpr std::array<std::string_view, 3> file_fields = {"v", "resetOnUtc", "buckets"};
constexpr size_t bucket_text_fields = 4;  // day, provider, model, kind; the counters follow

// Built from usage_counters so that names and counters cannot drift apart: fields 0 to 3 are the
// texts, and field 4 is usage_counters[0]. Both readers subtract bucket_text_fields to get from a
// field number to its counter.
constexpr std::array<std::string_view, bucket_text_fields + usage_counters.size()> bucket_fields = [] {
    std::array<std::string_view, bucket_text_fields + usage_counters.size()> names{"day", "provider", "model", "kind"};
    for (size_t i = 0; i < usage_counters.size(); ++i) names[bucket_text_fields + i] = usage_counters[i].name;
    return names;
}();

using Step = std::expected<void, json::Error>;

std::optional<UsageKind> kind_of(std::string_view text) {
    for (const KindText& entry : kind_texts) {
        if (entry.name == text) return entry.kind;
    }
    return std::nullopt;
}

std::expected<UsageKind, json::Error> read_kind(const json::Value& value) {
    auto text = json::read_string(value, "a usage kind");
    if (!text) return std::unexpected(text.error());
    if (const auto kind = kind_of(*text)) return *kind;
    return std::unexpected(json::invalid_value(value, "a usage kind"));
}

// Adds the bucket to the map; buckets in key order go straight to the end.
void merge(UsageBuckets& buckets, UsageBucket&& bucket) {
    // The key repeats the bucket's own four identifying fields, and it is built before the bucket
    // is moved from.
    UsageBucketKey key{bucket.day, bucket.provider, bucket.model, bucket.kind};
    if (buckets.empty() || buckets.rbegin()->first < key) {
        // write goes through the map in key order, so a file it made takes this path for each
        // bucket, and the hint at the end spares the search through the tree.
        buckets.emplace_hint(buckets.end(), std::move(key), std::move(bucket));
        return;
    }
    // An existing key leaves the bucket as it is.
    auto [place, inserted] = buckets.try_emplace(std::move(key), std::move(bucket));
    // Two entries with the same key become one: counters of 3 and 4 make 7. try_emplace leaves its
    // arguments unmoved when the key exists, so the bucket can still be read here.
    if (!inserted) add_counters(place->second, bucket);
}

Step read_bucket_field(UsageBucket& bucket, size_t field, const json::Value& value) {
    switch (field) {
        case 0: {
            const auto day = json::read_day(value);
            if (!day) return std::unexpected(json::invalid_value(value, "a day"));
            bucket.day = *day;
            return {};
        }
        case 1:
        case 2: {
            auto text = json::read_string(value);
            if (!text) return std::unexpected(text.error());
            (field == 1 ? bucket.provider : bucket.model) = std::move(*text);
            return {};
        }
        case 3: {
            auto kind = read_kind(value);
            if (!kind) return std::unexpected(kind.error());
            bucket.kind = *kind;
            return {};
        }
        default: {
            auto count = json::read_u64(value);
            if (!count) return std::unexpected(count.error());
            bucket.*usage_counters[field - bucket_text_fields].member = *count;
            return {};
        }
    }
}

std::expected<UsageBucket, json::Error> read_bucket(const json::Value& value) {
    UsageBucket bucket;
    auto read = json::read_record(value, "struct UsageBucket", bucket_fields,
                                  [&](size_t field, const json::Value& member) {
                                      return read_bucket_field(bucket, field, member);
                                  });
    if (!read) return std::unexpected(read.error());
    return bucket;
}

Step read_reset(std::optional<UtcTime>& reset, const json::Value& value) {
    // A null is valid and means that the counters were never reset, which is what write stores
    // without a reset time.
    if (value.is_null()) return {};
    auto text = json::read_string(value);
    if (!text) return std::unexpected(text.error());
    auto time = time_text::read_utc(*text);
    if (!time) return std::unexpected(json::invalid_value(value, "a UTC time"));
    reset = *time;
    return {};
}

Step read_buckets(std::optional<UsageBuckets>& buckets, const json::Value& value) {
    // A null leaves the list unset, which judge reports as NoBucketList. An empty array gives an
    // empty map instead, and that is a valid file.
    if (value.is_null()) return {};
    auto elements = json::read_array(value);
    if (!elements) return std::unexpected(elements.error());
    UsageBuckets read;
    for (const json::Value& element : elements->get()) {
        // Null elements are skipped, while any other element that cannot be read fails the whole
        // file.
        if (element.is_null()) continue;
        auto bucket = read_bucket(element);
        if (!bucket) return std::unexpected(bucket.error());
        merge(read, std::move(*bucket));
    }
    buckets = std::move(read);
    return {};
}

// What the members of the file gave, before the version and the bucket list are judged.
struct FileFields {
    std::optional<uint32_t> version;
    std::optional<UtcTime> reset;
    std::optional<UsageBuckets> buckets;
};

// The version is judged before the bucket list, so a file of version 2 without buckets is
// AnotherVersion and not NoBucketList. Both readers come here only after every member was read, so
// a member they cannot read makes the file Unparsable whatever its version.
std::expected<UsageFile, ReadFailure> judge(FileFields fields) {
    if (!fields.version) return std::unexpected(ReadFailure::Unparsable);
    if (*fields.version != 1) return std::unexpected(ReadFailure::AnotherVersion);
    if (!fields.buckets) return std::unexpected(ReadFailure::NoBucketList);
    return UsageFile{std::move(*fields.buckets), fields.reset};
}

std::optional<FileFields> read_strictly(std::string_view bytes) {
    auto root = json::parse(bytes);
    if (!root) return std::nullopt;
    FileFields fields;
    auto read = json::read_record(*root, "struct UsageFile", file_fields, [&](size_t field, const json::Value& value) -> Step {
        if (field == 0) {
            auto number = json::read_u32(value);
            if (!number) return std::unexpected(number.error());
            fields.version = *number;
            return {};
        }
        if (field == 1) return read_reset(fields.reset, value);
        return read_buckets(fields.buckets, value);
    });
    if (!read) return std::nullopt;
    return fields;
}

// ---- The quick reading of a file as `write` makes it ----

void quick_bucket_field(json::QuickReader& reader, UsageBucket& bucket, size_t field, std::string& text) {
    // The field numbers mean the same as in read_bucket_field, and a change to one switch has to
    // be made in the other. Failures are not returned but left in the reader, where read_quickly
    // finds them at the end.
    switch (field) {
        case 0: {
            reader.string(text);
            const auto day = json::read_day_text(text);
            if (!day) return reader.fail();
            bucket.day = *day;
            return;
        }
        case 1: return reader.string(bucket.provider);
        case 2: return reader.string(bucket.model);
        case 3: {
            reader.string(text);
            const auto kind = kind_of(text);
            if (!kind) return reader.fail();
            bucket.kind = *kind;
            return;
        }
        default: bucket.*usage_counters[field - bucket_text_fields].member = reader.unsigned_integer(); return;
    }
}

// The caller lends the text buffer so that days and kinds of many buckets reuse one allocation.
// After a failure the bucket is returned half filled, so the caller has to ask reader.ok() before
// using it.
UsageBucket quick_bucket(json::QuickReader& reader, std::string& text) {
    UsageBucket bucket;
    reader.expect('{');
    if (reader.take('}')) return bucket;
    uint32_t seen = 0;
    do {
        const size_t field = reader.field(bucket_fields, seen);
        if (!reader.ok()) return bucket;
        quick_bucket_field(reader, bucket, field, text);
    } while (reader.take(','));
    reader.expect('}');
    return bucket;
}

std::optional<UsageBuckets> quick_buckets(json::QuickReader& reader) {
    if (reader.take_null()) return std::nullopt;
    UsageBuckets buckets;
    std::string text;
    reader.expect('[');
    if (reader.take(']')) return buckets;
    do {
        // In a do-while loop, continue goes on to the condition, so the comma after a null element
        // is still taken.
        if (reader.take_null()) continue;
        UsageBucket bucket = quick_bucket(reader, text);
        // A bucket cut short by a failure stays out of the map.
        if (reader.ok()) merge(buckets, std::move(bucket));
    } while (reader.take(','));
    reader.expect(']');
    return buckets;
}

void quick_reset(json::QuickReader& reader, std::optional<UtcTime>& reset) {
    if (reader.take_null()) return;
    std::string text;
    reader.string(text);
    if (!reader.ok()) return;
    auto time = time_text::read_utc(text);
    if (!time) return reader.fail();
    reset = *time;
}

// None when the text holds anything the quick reader leaves to the strict one.
std::optional<FileFields> read_quickly(std::string_view bytes) {
    json::QuickReader reader(bytes);
    FileFields fields;
    reader.expect('{');
    if (!reader.take('}')) {
        uint32_t seen = 0;
        do {
            const size_t field = reader.field(file_fields, seen);
            if (!reader.ok()) return std::nullopt;
            if (field == 0) {
                const uint64_t version = reader.unsigned_integer();
                // The check stands before the cast because 4294967297 would be cut down to 1 and
                // pass for the known version. Failing here leaves the text to the strict reader.
                if (version > std::numeric_limits<uint32_t>::max()) reader.fail();
                fields.version = static_cast<uint32_t>(version);
            } else if (field == 1) {
                quick_reset(reader, fields.reset);
            } else {
                fields.buckets = quick_buckets(reader);
            }
        } while (reader.take(','));
        reader.expect('}');
    }
    reader.finish();
    // Only here is the reading accepted as a whole. An empty object passes with no fields set, and
    // judge then calls it Unparsable because the version is missing.
    if (!reader.ok()) return std::nullopt;
    return fields;
}

// Pads year, month and day with zeros, so 7 March 2025 becomes 2025-03-07.
void write_day(json::Writer& writer, CalendarDay day) {
    writer.string(fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                              static_cast<unsigned>(day.day())));
}

}  // namespace

// Changes the counters only; day, provider, model and kind of the bucket stay. The sum goes
// through saturating_add because a plain + on unsigned counters would wrap round to a small
// number.
void add_counters(UsageBucket& bucket, const UsageBucket& delta) {
    for (const UsageCounter& counter : usage_counters) {
        bucket.*counter.member = saturating_add(bucket.*counter.member, delta.*counter.member);
    }
}

// merge consumes its bucket, so it is given a copy and the caller's stays intact.
void merge_into(UsageBuckets& buckets, const UsageBucket& bucket) { merge(buckets, UsageBucket(bucket)); }

std::string_view read_failure_text(ReadFailure failure) {
    switch (failure) {
        case ReadFailure::Unparsable: return "unparsable";
        case ReadFailure::AnotherVersion: return "another version";
        case ReadFailure::NoBucketList: return "no bucket list";
    }
    return "unparsable";
}

std::expected<UsageFile, ReadFailure> parse(std::string_view bytes) {
    // The strict reader only decides what the quick one leaves open; both read alike otherwise.
    auto fields = read_quickly(bytes);
    if (!fields) fields = read_strictly(bytes);
    if (!fields) return std::unexpected(ReadFailure::Unparsable);
    return judge(std::move(*fields));
}

// Skips the quick reader, so its result can be held against that of parse for the same bytes.
std::expected<UsageFile, ReadFailure> parse_strictly(std::string_view bytes) {
    auto fields = read_strictly(bytes);
    if (!fields) return std::unexpected(ReadFailure::Unparsable);
    return judge(std::move(*fields));
}

// The version written has to be the one judge accepts, and the member names have to match
// file_fields and bucket_fields, or the next start cannot read the file. Without buckets the list
// is written as an empty array, not as null, which would count as NoBucketList.
std::string write(const UsageBuckets& buckets, std::optional<UtcTime> reset_on_utc) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object().key("v").unsigned_integer(1).key("resetOnUtc");
    if (reset_on_utc) {
        writer.string(time_text::write_utc(*reset_on_utc));
    } else {
        writer.null();
    }
    writer.key("buckets").begin_array();
    for (const auto& [key, bucket] : buckets) {
        writer.begin_object().key("day");
        write_day(writer, bucket.day);
        writer.key("provider").string(bucket.provider).key("model").string(bucket.model);
        writer.key("kind").string(usage_kind_name(bucket.kind));
        for (const UsageCounter& counter : usage_counters) writer.key(counter.name).unsigned_integer(bucket.*counter.member);
        writer.end_object();
    }
    writer.end_array().end_object();
    return std::move(writer).take();
}

}  // namespace ledger

// A relative path is dropped, since it would depend on the working directory; the ledger then
// counts in memory only. may_write_ is initialised from path_, so path_ has to be declared before
// it in the class.
UsageLedger::UsageLedger(std::optional<fs::path> path, std::optional<fs::path> former_path, bool search_former_folder,
                         UsageClock clock, files::FileSystemCalls& calls)
    : path_(path && path->is_absolute() ? std::move(path) : std::nullopt),
      former_path_(std::move(former_path)),
      search_former_folder_(search_former_folder),
      clock_(std::move(clock)),
      calls_(calls),
      warn_([](std::string_view line) { log::warn(log_target, "{}", line); }),
      may_write_(path_.has_value()) {}

std::shared_ptr<UsageLedger> UsageLedger::open() {
    return std::make_shared<UsageLedger>(paths::data_file(paths::usage_file), std::nullopt, true, usage::system_now);
}

// The callback runs while mutex_ is held, because failures are reported from inside add, snapshot
// and reset. It has to stay out of the ledger.
void UsageLedger::set_warn(Warn warn) {
    std::lock_guard lock(mutex_);
    warn_ = std::move(warn);
}

void UsageLedger::add(std::string_view provider, std::string_view model, UsageKind kind, const UsageBucket& delta) {
    std::lock_guard lock(mutex_);
    // Loading replaces the whole map, so it has to come before the first count is added.
    load();
    const CalendarDay today = clock_().local_day;
    UsageBucketKey key{today, std::string(provider), std::string(model), kind};
    auto place = buckets_.find(key);
    if (place == buckets_.end()) {
        UsageBucket bucket;
        bucket.day = today;
        // The bucket copies the texts from the key, which is moved into the map only afterwards.
        bucket.provider = key.provider;
        bucket.model = key.model;
        bucket.kind = kind;
        place = buckets_.emplace(std::move(key), std::move(bucket)).first;
    }
    ledger::add_counters(place->second, delta);
    // A failed save loses nothing in memory. The next add writes the whole document again, with
    // the counts that did not reach the file this time.
    if (auto saved = save(); !saved) report_failure("save", io_error_kind_name(saved.error()));
}

// Copies the buckets out in key order, so the result can be used after the lock is released. The
// first call may also write, when loading imports the former file.
UsageSnapshot UsageLedger::snapshot() {
    std::lock_guard lock(mutex_);
    load();
    UsageSnapshot snapshot;
    snapshot.buckets.reserve(buckets_.size());
    for (const auto& [key, bucket] : buckets_) snapshot.buckets.push_back(bucket);
    snapshot.reset_on_utc = reset_on_utc_;
    return snapshot;
}

void UsageLedger::reset() {
    std::lock_guard lock(mutex_);
    // Loading comes first even though its buckets are thrown away: it settles may_write_, and
    // without it the save below could replace a file that loading would have left alone.
    load();
    buckets_.clear();
    reset_on_utc_ = clock_().utc;
    if (auto saved = save(); !saved) report_failure("save", io_error_kind_name(saved.error()));
}

// Expects mutex_ to be held by the caller. Each way out leaves a usable map, empty if nothing
// could be read.
void UsageLedger::load() {
    if (loaded_) return;
    // Set before any work, so a load that fails is not tried again on the next call, where it
    // would clear the counters gathered since.
    loaded_ = true;
    buckets_.clear();
    if (!may_write_ || !path_) return;
    remove_leftover_temporaries();

    struct stat metadata {};
    if (::stat(path_->c_str(), &metadata) != 0) {
        // Only a file that is not there may be replaced by the former one; any other failure
        // leaves an existing ledger alone for this run.
        const int code = errno;
        if (code == ENOENT) return import_former();
        report_failure("load", io_error_kind_name(IoError::from_errno(code)));
        may_write_ = false;
        return;
    }
    auto bytes = calls_.read_file(*path_);
    if (!bytes) {
        report_failure("load", io_error_kind_name(bytes.error()));
        // The file exists but its content is unknown, so a save would replace it with counters
        // that lack what it holds.
        may_write_ = false;
        return;
    }
    auto file = ledger::parse(*bytes);
    if (!file) {
        report_failure("load", ledger::read_failure_text(file.error()));
        // Once the damaged file is moved away, may_write_ stays true and the next save starts a
        // new file.
        set_aside();
        return;
    }
    keep_recent(std::move(file->buckets));
    reset_on_utc_ = file->reset_on_utc;
}

void UsageLedger::keep_recent(UsageBuckets read) {
    // The cut-off day itself is kept. If kept_days were 30 and today 31 March, the cut-off would
    // be 1 March: that day stays and the last day of February goes. When the shift leaves the
    // supported years, first_day is the cut-off.
    const CalendarDay cut_off = usage::add_days(clock_().local_day, -ledger::kept_days).value_or(first_day);
    std::erase_if(read, [&](const auto& entry) { return entry.second.day < cut_off || entry.second.provider.empty(); });
    // Loading starts from no buckets, so the kept ones are the whole map.
    buckets_ = std::move(read);
}

void UsageLedger::remove_leftover_temporaries() {
    const fs::path folder = path_->parent_path();
    const fs::path name = path_->filename();
    if (folder.empty() || name.empty()) return;
    // The dot belongs to the prefix, so the ledger file itself never matches. For a file named
    // a.json, a.json.7.tmp is removed while a.json and a.json.bak stay.
    const std::string prefix = fmt::format("{}.", name.string());
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return;
        const std::string entry = entries->path().filename().string();
        if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) continue;
        // Removal has its own error code, so one file that cannot be deleted is reported and the
        // loop goes on; an error of the iterator ends it.
        std::error_code removal;
        fs::remove(entries->path(), removal);
        if (removal) report_failure("cleanup", io_error_kind_name(IoError::from_errno(removal.value())));
    }
}

std::optional<fs::path> UsageLedger::former_source() const {
    // A path given to the constructor wins over the search and is not checked for existence;
    // import_former copes with a missing file.
    if (former_path_) return former_path_;
    if (!search_former_folder_) return std::nullopt;
    return paths::existing_file(paths::former_data_folder(), paths::former_usage_file);
}

void UsageLedger::import_former() {
    const auto source = former_source();
    if (!source) return;
    auto bytes = calls_.read_file(*source);
    if (!bytes) {
        // A former file that is not there is the normal case and is not reported. After any other
        // failure the ledger starts empty and may still write, because the former file is only
        // ever read.
        if (bytes.error().code != ENOENT) report_failure("legacy", io_error_kind_name(bytes.error()));
        return;
    }
    auto file = ledger::parse(*bytes);
    if (!file) {
        report_failure("legacy", ledger::read_failure_text(file.error()));
        return;
    }
    keep_recent(std::move(file->buckets));
    reset_on_utc_ = file->reset_on_utc;
    log::info(log_target, "usage of 1.15 imported");
    // Saving at once puts a file at path_, so the next start loads that one and does not import
    // again. If the save fails, the next start finds no file there and repeats the import.
    if (auto saved = save(); !saved) report_failure("save", io_error_kind_name(saved.error()));
}

std::expected<void, IoError> UsageLedger::save() {
    // A ledger that may not write counts as saved, so callers report no failure for it on each
    // add.
    if (!may_write_ || !path_) return {};
    const std::string document = ledger::write(buckets_, reset_on_utc_);
    // The folder has to exist before replace_file can put the document into it.
    if (auto created = usage::create_folders(path_->parent_path()); !created) return created;
    return files::replace_file(*path_, document, save_sequence, calls_);
}

void UsageLedger::set_aside() {
    const fs::path folder = path_->parent_path();
    std::expected<void, IoError> moved = std::unexpected(IoError::other("no parent folder"));
    if (!folder.empty()) {
        const fs::path target = folder / "usage.v2.corrupt.json";
        std::error_code ignored;
        // An earlier set-aside file gives way to this one, so at most one is kept. The error can
        // be ignored because the result of the rename decides.
        fs::remove(target, ignored);
        moved = calls_.rename(*path_, target);
    }
    if (!moved) {
        report_failure("set-aside", io_error_kind_name(moved.error()));
        // The damaged file is still in its place, so writing stops for this run and does not
        // overwrite it.
        may_write_ = false;
    }
}

void UsageLedger::report_failure(std::string_view operation, std::string_view reason) {
    // Each pair of operation and reason is reported once per ledger, so a full disk gives one line
    // and not one per add. The pair is remembered even when no callback is set, so a callback set
    // later does not hear of it.
    if (!reported_.insert(fmt::format("{}:{}", operation, reason)).second) return;
    if (warn_) warn_(fmt::format("[Usage] {} failed ({}) — the counters stay in memory.", operation, reason));
}

}  // namespace vellumary
