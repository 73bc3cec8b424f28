/*
 * Keeps the prices that providers list for their models as a dated history in a JSON file, and
 * finds the price in force on a given day. A listing enters through `merge_and_save`, which turns
 * it into entries, reads the file, inserts the entries, caps that provider's records and writes
 * the whole file back. `parse` and the merge both build the history through `insert`, so each
 * model's records run from the oldest day to the newest with no day twice; `lookup` and the
 * capping steps depend on that order. Merges in this process share one lock, while `read` and
 * `load` take none and never change the file.
 */
#include "core/usage/listed.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/usage/folders.h"

namespace vellumary::listed {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumary_core::usage::listed";
constexpr std::string_view set_aside_name = "listed_prices.v2.corrupt.json";

// The position in this array is the field number handed to the callback in `read_file_record`: 0
// is the version, and the other one is the entries.
constexpr std::array<std::string_view, 2> file_fields = {"v", "entries"};
// The order is tied to the case numbers in `read_entry_field` and to the required positions 0, 1
// and 6 in `read_entry`; moving a name means changing both.
constexpr std::array<std::string_view, 7> entry_fields = {"provider",         "model",       "inputMicro", "outputMicro",
                                                          "cachedInputMicro", "inputImages", "day"};

// Held by a merge from reading the file to the end of its write.
std::mutex file_lock;
// The temporary names of the listed prices' writes, process-wide.
files::SequenceCounter write_sequence{0};

using Step = std::expected<void, json::Error>;

// Points at the record's closing bracket; a record cut short by a syntax error never closed, and
// that error is the one to report.
json::Error missing_field(std::string_view name, const json::Value& record) {
    const bool closed = record.last() != record.first();
    return json::Error{fmt::format("missing field `{}`", name), closed ? record.last() : json::past_end};
}

// Null leaves the price empty, which is how `write` stores a missing price, so an absent price
// survives a round trip and stays distinct from a price of zero.
Step read_optional_price(std::optional<uint64_t>& price, const json::Value& value) {
    if (value.is_null()) return {};
    auto number = json::read_u64(value);
    if (!number) return std::unexpected(number.error());
    price = *number;
    return {};
}

Step read_entry_field(Listed& entry, size_t field, const json::Value& value) {
    switch (field) {
        case 0:
        case 1: {
            auto text = json::read_string(value);
            if (!text) return std::unexpected(text.error());
            (field == 0 ? entry.provider : entry.model) = std::move(*text);
            return {};
        }
        case 2: return read_optional_price(entry.input_micro, value);
        case 3: return read_optional_price(entry.output_micro, value);
        case 4: return read_optional_price(entry.cached_input_micro, value);
        case 5: {
            if (value.is_null()) return {};
            auto flag = json::read_bool(value);
            if (!flag) return std::unexpected(flag.error());
            entry.input_images = *flag;
            return {};
        }
        default: {
            // The string is read first so that a value of another type fails as a wrong type; only
            // a real string that is no date reaches the invalid-value error below.
            auto text = json::read_string(value, "a date");
            if (!text) return std::unexpected(text.error());
            const auto day = json::read_day(value);
            if (!day) return std::unexpected(json::invalid_value(value, "a date"));
            entry.day = *day;
            return {};
        }
    }
}

// Tracks which fields appeared, because an empty `entry` member cannot tell a missing field from
// one given as an empty string or null.
std::expected<Listed, json::Error> read_entry(const json::Value& value) {
    Listed entry;
    std::array<bool, entry_fields.size()> given{};
    auto read = json::read_record(value, "struct Listed", entry_fields, [&](size_t field, const json::Value& member) {
        given[field] = true;
        return read_entry_field(entry, field, member);
    });
    if (!read) return std::unexpected(read.error());
    // Provider, model and day must be present. The prices and the image flag may be left out and
    // then stay empty, just as if they were null.
    for (size_t required : {size_t{0}, size_t{1}, size_t{6}}) {
        if (!given[required]) return std::unexpected(missing_field(entry_fields[required], value));
    }
    return entry;
}

struct ListedFile {
    uint32_t version = 0;
    std::vector<Listed> entries;
};

std::expected<ListedFile, json::Error> read_file_record(const json::Value& root) {
    ListedFile file;
    bool has_version = false;
    auto read = json::read_record(root, "struct ListedFile", file_fields, [&](size_t field, const json::Value& value) -> Step {
        if (field == 0) {
            auto number = json::read_u32(value);
            if (!number) return std::unexpected(number.error());
            file.version = *number;
            has_version = true;
            return {};
        }
        auto elements = json::read_array(value);
        if (!elements) return std::unexpected(elements.error());
        for (const json::Value& element : elements->get()) {
            auto entry = read_entry(element);
            if (!entry) return std::unexpected(entry.error());
            file.entries.push_back(std::move(*entry));
        }
        return {};
    });
    if (!read) return std::unexpected(read.error());
    // Only the version is required: a record without "entries" reads as an empty list. The
    // separate flag is needed because a version of 0 may also have been given in the file.
    if (!has_version) return std::unexpected(missing_field("v", root));
    return file;
}

// Compares only what a listing states, leaving out the day, so that `insert` can tell a repeated
// listing from a changed one. An absent price equals only another absent price, not zero.
bool same_prices(const Listed& a, const Listed& b) {
    return a.input_micro == b.input_micro && a.output_micro == b.output_micro &&
           a.cached_input_micro == b.cached_input_micro && a.input_images == b.input_images;
}

void write_optional(json::Writer& writer, std::optional<uint64_t> value) {
    if (value) {
        writer.unsigned_integer(*value);
    } else {
        writer.null();
    }
}

// Pads to fixed widths, so 7 March 2024 becomes "2024-03-07"; `parse` has to be able to read this
// text back as a day.
std::string day_text(CalendarDay day) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

std::string failure_text(const IoError& error) { return error.text; }

// ---- The cap on one provider's records ----

using Models = std::map<std::string, std::vector<Listed>>;

// The defaulted comparison follows member order, so the day must stay ahead of the id for the age
// ordering to hold.
struct ModelAge {
    CalendarDay newest;
    std::string id;

    friend auto operator<=>(const ModelAge&, const ModelAge&) = default;
};

// Earliest newest record first, then the smallest id.
std::vector<ModelAge> by_age(const Models& models, auto&& keep) {
    std::vector<ModelAge> ages;
    for (const auto& [id, records] : models) {
        // `back()` needs a non-empty list and gives the latest day. `insert` never leaves a model
        // without records, and the capping steps either erase a model whole or keep its newest
        // record.
        if (keep(id, records)) ages.push_back({records.back().day, id});
    }
    std::sort(ages.begin(), ages.end());
    return ages;
}

size_t record_count(const Models& models) {
    size_t total = 0;
    for (const auto& [id, records] : models) total += records.size();
    return total;
}

// Models no longer listed, oldest first; not counted.
void drop_unlisted(Models& models, const std::set<std::string>& listed_ids, size_t& excess) {
    const auto candidates =
        by_age(models, [&](const std::string& id, const std::vector<Listed>&) { return !listed_ids.contains(id); });
    for (const ModelAge& candidate : candidates) {
        if (excess == 0) return;
        auto place = models.find(candidate.id);
        // A model goes with its whole history, which may be more than needed: with an excess of 2
        // and a model of 5 records, all 5 go and the excess stops at 0 instead of wrapping.
        excess -= std::min(excess, place->second.size());
        models.erase(place);
    }
}

// New models with a single record, newest first, while there are too many models.
size_t drop_new_single_models(Models& models, const std::set<std::string>& former_ids, size_t& excess) {
    size_t dropped = 0;
    // While the models themselves fit under the cap, trimming old history is enough to get there,
    // so no listed model has to lose its only price here.
    if (excess == 0 || models.size() <= max_records_per_provider) return dropped;
    auto candidates = by_age(models, [](const std::string&, const std::vector<Listed>& records) { return records.size() == 1; });
    for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
        if (excess == 0 || models.size() <= max_records_per_provider) break;
        // Models that were in the file before this merge keep their place; only those the current
        // listing brought in are given up at this step.
        if (former_ids.contains(candidate->id)) continue;
        models.erase(candidate->id);
        // Each candidate holds exactly one record, so one erased model lowers the excess by
        // exactly one.
        --excess;
        ++dropped;
    }
    return dropped;
}

// Records that are not their model's newest, oldest first; not counted.
void drop_old_history(Models& models, size_t& excess) {
    if (excess == 0) return;
    struct OldRecord {
        CalendarDay day;
        // Points at the map's own key. This stays valid because no model is erased in this
        // function, only records inside the lists.
        const std::string* model;
        size_t index;
    };
    std::vector<OldRecord> candidates;
    for (const auto& [id, records] : models) {
        // Writing `index + 1 < size` leaves out the newest record, so every model keeps its
        // current price.
        for (size_t index = 0; index + 1 < records.size(); ++index) candidates.push_back({records[index].day, &id, index});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const OldRecord& a, const OldRecord& b) {
        return std::tie(a.day, *a.model) < std::tie(b.day, *b.model);
    });
    const size_t taken = std::min(excess, candidates.size());
    std::map<std::string, size_t> per_model;
    // Counting per model is enough: days rise within a model, so the records taken are always the
    // first ones of its list. With days 1, 3, 5 in one model and 2, 4 in another, an excess of 2
    // takes days 1 and 2, one from the front of each.
    for (size_t i = 0; i < taken; ++i) ++per_model[*candidates[i].model];
    for (const auto& [id, count] : per_model) {
        auto& records = models.at(id);
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count));
    }
    excess -= taken;
}

// The newest models, latest first, until the records fit.
size_t drop_newest_models(Models& models, size_t& excess) {
    if (excess == 0) return 0;
    const auto candidates = by_age(models, [](const std::string&, const std::vector<Listed>&) { return true; });
    // If there is still an excess here, `drop_old_history` has already reduced each model to a
    // single record, so removing a model removes one record and the two counts match.
    const size_t taken = std::min(excess, candidates.size());
    for (size_t i = 0; i < taken; ++i) models.erase(candidates[candidates.size() - 1 - i].id);
    excess -= taken;
    return taken;
}

// Gives the number of listed models that lost their prices to the cap.
size_t apply_cap(Models& models, const std::set<std::string>& listed_ids, const std::set<std::string>& former_ids) {
    const size_t total = record_count(models);
    if (total <= max_records_per_provider) return 0;
    size_t excess = total - max_records_per_provider;
    drop_unlisted(models, listed_ids, excess);
    size_t dropped = drop_new_single_models(models, former_ids, excess);
    drop_old_history(models, excess);
    dropped += drop_newest_models(models, excess);
    return dropped;
}

// Moves an unparsable file aside; gives the failure's text when it cannot.
std::expected<void, std::string> set_aside(const fs::path& path, const std::string& parse_failure,
                                           files::FileSystemCalls& calls) {
    const fs::path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(std::string("no parent folder"));
    const fs::path target = folder / set_aside_name;
    std::error_code ignored;
    // An earlier set-aside file gives way to the new one. The result is ignored because there is
    // usually nothing to remove, and the rename below reports its own failure.
    fs::remove(target, ignored);
    if (auto moved = calls.rename(path, target); !moved) return std::unexpected(failure_text(moved.error()));
    log::warn(log_target, "[Usage] the listed prices were set aside ({}).", parse_failure);
    return {};
}

// The prices the merge starts from: the file's, or none when it is missing or was set aside.
std::expected<ListedPrices, std::string> starting_prices(const fs::path& path, files::FileSystemCalls& calls) {
    auto bytes = calls.read_file(path);
    if (!bytes) {
        // Only a missing file counts as empty. Any other read error stops the merge, since going
        // on would replace existing prices with just the new listing.
        if (bytes.error().code == ENOENT) return ListedPrices{};
        return std::unexpected(failure_text(bytes.error()));
    }
    auto prices = parse(*bytes);
    if (prices) return prices;
    // If the file cannot be moved away the merge ends here, so the unparsable content is not
    // overwritten.
    if (auto moved = set_aside(path, prices.error(), calls); !moved) return std::unexpected(moved.error());
    return ListedPrices{};
}

std::expected<void, std::string> replace(const fs::path& path, const ListedPrices& prices, files::FileSystemCalls& calls) {
    if (auto made = usage::create_folders(path.parent_path()); !made) return std::unexpected(failure_text(made.error()));
    if (auto replaced = files::replace_file(path, write(prices), write_sequence, calls); !replaced) {
        return std::unexpected(failure_text(replaced.error()));
    }
    return {};
}

}  // namespace

std::optional<fs::path> path() { return paths::data_file(paths::listed_prices_file); }

// For callers that can go on without prices: no path and a failed read both give an empty result,
// the latter with a warning.
ListedPrices read(const std::optional<fs::path>& path, files::FileSystemCalls& calls) {
    if (!path) return {};
    auto prices = load(*path, calls);
    if (prices) return std::move(*prices);
    log::warn(log_target, "[Usage] the listed prices cannot be read ({})", failure_text(prices.error()));
    return {};
}

// Returns an error only when reading fails for a reason other than a missing file. Unlike the
// merge, it leaves an unparsable file in place.
std::expected<ListedPrices, IoError> load(const fs::path& path, files::FileSystemCalls& calls) {
    auto bytes = calls.read_file(path);
    if (!bytes) {
        if (bytes.error().code == ENOENT) return ListedPrices{};
        return std::unexpected(bytes.error());
    }
    auto prices = parse(*bytes);
    if (prices) return std::move(*prices);
    log::warn(log_target, "[Usage] the listed prices cannot be parsed ({}): read as empty, the file is left as it is.",
              prices.error());
    return ListedPrices{};
}

std::expected<ListedPrices, std::string> parse(std::string_view bytes) {
    auto file = json::read(bytes, read_file_record);
    if (!file) return std::unexpected(file.error().text());
    // Checked after the whole record was read, so a file of another version whose fields also
    // differ fails with the field's error instead of this text.
    if (file->version != 1) return std::unexpected(std::string("another version"));
    std::vector<Listed>& entries = file->entries;
    std::erase_if(entries, [](const Listed& entry) { return entry.provider.empty() || entry.model.empty(); });
    // `insert` ignores entries older than the newest one, so a file in any order must be sorted
    // first. The stable sort keeps file order within a day, which lets the later of two records
    // for the same day win.
    std::stable_sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
        return std::tie(a.provider, a.model, a.day) < std::tie(b.provider, b.model, b.day);
    });
    ListedPrices prices;
    for (Listed& entry : entries) insert(prices, std::move(entry));
    return prices;
}

std::string write(const ListedPrices& prices) {
    json::Writer writer(json::Layout::Compact);
    // The version written here must equal the one `parse` accepts, or the next merge would set the
    // file aside.
    writer.begin_object().key("v").unsigned_integer(1).key("entries").begin_array();
    for (const auto& [provider, models] : prices.providers) {
        for (const auto& [model, records] : models) {
            for (const Listed& record : records) {
                writer.begin_object().key("provider").string(record.provider).key("model").string(record.model);
                writer.key("inputMicro");
                write_optional(writer, record.input_micro);
                writer.key("outputMicro");
                write_optional(writer, record.output_micro);
                writer.key("cachedInputMicro");
                write_optional(writer, record.cached_input_micro);
                writer.key("inputImages");
                if (record.input_images) {
                    writer.boolean(*record.input_images);
                } else {
                    writer.null();
                }
                writer.key("day").string(day_text(record.day)).end_object();
            }
        }
    }
    writer.end_array().end_object();
    return std::move(writer).take();
}

// A record's day is the first day its prices were seen. After a record of day 1 with input price
// 300, the same prices on day 10 add nothing, while 400 on day 10 adds a second record. Different
// prices on the newest day replace that record, and an entry from an earlier day is ignored.
void insert(ListedPrices& prices, Listed entry) {
    if (entry.provider.empty() || entry.model.empty()) return;
    std::vector<Listed>& records = prices.providers[entry.provider][entry.model];
    if (records.empty()) {
        records.push_back(std::move(entry));
        return;
    }
    Listed& newest = records.back();
    if (entry.day < newest.day || same_prices(entry, newest)) return;
    if (entry.day == newest.day) {
        newest = std::move(entry);
    } else {
        records.push_back(std::move(entry));
    }
}

// Walks back from the newest record to the first one not later than `day`. With records of days 1
// and 10, day 7 gives the record of day 1, and a day before 1 gives null. The pointer refers into
// `prices` and holds only while those records are unchanged.
const Listed* lookup(const ListedPrices& prices, std::string_view provider, std::string_view model, CalendarDay day) {
    const auto models = prices.providers.find(std::string(provider));
    if (models == prices.providers.end()) return nullptr;
    const auto records = models->second.find(std::string(model));
    if (records == models->second.end()) return nullptr;
    for (auto record = records->second.rbegin(); record != records->second.rend(); ++record) {
        if (record->day <= day) return &*record;
    }
    return nullptr;
}

std::vector<Listed> listing_entries(std::string_view provider, std::span<const ListedModel> models, CalendarDay day) {
    std::vector<Listed> entries;
    for (const ListedModel& model : models) {
        if (model.id.empty()) continue;
        Listed entry{std::string(provider), model.id, std::nullopt, std::nullopt, std::nullopt, model.accepts_images, day};
        if (model.prices) {
            entry.input_micro = model.prices->prompt;
            entry.output_micro = model.prices->completion;
            entry.cached_input_micro = model.prices->cached_input;
        }
        // A cached-input price alone prices nothing.
        if (entry.input_micro || entry.output_micro || entry.input_images) entries.push_back(std::move(entry));
    }
    return entries;
}

// Gives false, without touching the file, when the listing holds nothing worth storing, and true
// once the file was written, even if the prices did not change or some were dropped by the cap.
std::expected<bool, std::string> merge_and_save(const fs::path& path, std::string_view provider,
                                                std::span<const ListedModel> models, CalendarDay day,
                                                files::FileSystemCalls& calls) {
    if (!path.is_absolute()) return std::unexpected(std::string("a relative path"));
    std::vector<Listed> entries = listing_entries(provider, models, day);
    if (entries.empty()) return false;
    std::set<std::string> listed_ids;
    // Collected from the full listing rather than from `entries`, so a model that is still listed
    // but now shows no price is not treated as gone when the cap applies.
    for (const ListedModel& model : models) {
        if (!model.id.empty()) listed_ids.insert(model.id);
    }

    std::lock_guard lock(file_lock);
    auto prices = starting_prices(path, calls);
    if (!prices) return std::unexpected(prices.error());
    // Must be taken before the inserts below; afterwards new models could not be told from those
    // already in the file.
    std::set<std::string> former_ids;
    if (const auto known = prices->providers.find(std::string(provider)); known != prices->providers.end()) {
        for (const auto& [id, records] : known->second) former_ids.insert(id);
    }
    for (Listed& entry : entries) insert(*prices, std::move(entry));
    // Only this provider's records have grown, so only they are capped. The provider can be
    // missing here, because `insert` refuses entries with an empty provider name.
    if (auto own = prices->providers.find(std::string(provider)); own != prices->providers.end()) {
        const size_t dropped = apply_cap(own->second, listed_ids, former_ids);
        if (dropped > 0) {
            log::warn(log_target, "[Usage] the listing of {} holds more than {} models: {} of them have no listed price kept.",
                      provider, max_records_per_provider, dropped);
        }
    }
    if (auto replaced = replace(path, *prices, calls); !replaced) return std::unexpected(replaced.error());
    return true;
}

}  // namespace vellumary::listed
