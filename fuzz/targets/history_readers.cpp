// Readers of the history files, the former history, saved file names and backup folders.
#include <chrono>
#include <set>
#include <string>

#include "core/documents/namer.h"
#include "core/history/backup.h"
#include "core/history/history_file.h"
#include "core/history/legacy_import.h"
#include "core/base/unicode.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

// insert reports false in its second member when the id is already in the set, so the second of
// two equal ids aborts.
void require_unique_ids(const std::vector<HistoryEntry>& entries) {
    std::set<std::string> ids;
    for (const HistoryEntry& entry : entries) {
        require(ids.insert(entry.id).second, "two entries share an id");
        require(!entry.id.empty(), "an entry without id");
    }
}

}  // namespace

void history_file(Bytes bytes) {
    const auto entries = history::read_history(text_of(bytes));
    if (!entries) {
        // The message is built and dropped so that the error path is exercised too.
        static_cast<void>(entries.error().text());
        return;
    }
    require(entries->size() <= history::max_entries, "more entries kept than the history holds");
    // The input itself is not compared, since reading may normalise it. The first written form is
    // the reference: reading and writing it once more must give the same bytes.
    const std::string written = history::serialize(*entries);
    const auto again = history::read_history(written);
    require(again.has_value(), "a written history does not read back");
    require(history::serialize(*again) == written, "a written history reads back different");
}

void legacy_history(Bytes bytes) {
    // A fixed time instead of the clock, so that the same input gives the same result on each
    // replay.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const auto entries = history::read_legacy(text_of(bytes), now);
    if (!entries) {
        static_cast<void>(entries.error().text());
        return;
    }
    require(entries->size() <= history::max_entries, "more former entries kept than the history holds");
    require_unique_ids(*entries);
    // Only success and the number of entries are compared here, so an entry lost or refused on the
    // way back is caught.
    const auto again = history::read_history(history::serialize(*entries));
    require(again.has_value() && again->size() == entries->size(), "an imported history does not write back");
}

void saved_name(Bytes bytes) {
    // The first byte splits the input into the language label and the source name.
    const std::string_view text = text_of(bytes);
    // The cap leaves room for the first byte itself. With 10 bytes and a first byte of 3, the
    // language is bytes 1 to 3 and the source bytes 4 to 9. With a first byte of 200 the split is
    // 9: the language takes all the rest and the source is empty.
    const std::size_t split = text.empty() ? 0 : std::min<std::size_t>(static_cast<uint8_t>(text[0]), text.size() - 1);
    const std::string_view language = text.empty() ? text : text.substr(1, split);
    const std::string_view source = text.empty() ? text : text.substr(1 + split);
    std::tm local{};
    // tm_year counts from 1900 and the zeroed month is January, so this is 1 January 2026. The day
    // must be set because zero is no valid day of a month.
    local.tm_year = 126;
    local.tm_mday = 1;
    const std::string name = namer::proposed_name(language, source, local);
    require(!name.empty() && name.size() <= namer::max_name_bytes, "a proposed name of a wrong length");
    require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos, "a separator in a name");
    require(name.find('\0') == std::string::npos, "a nul in a name");
    // front() relies on the check above that the name is not empty.
    require(name != "." && name != ".." && name.front() != '.', "a name that leaves its folder or hides");
}

void backup_folder(Bytes bytes) {
    const auto folder = backup::check_folder(text_of(bytes));
    if (!folder) {
        static_cast<void>(backup_folder_error_text(folder.error()));
        return;
    }
    require(folder->is_absolute(), "an accepted backup folder is relative");
    for (const auto& part : *folder) require(part != "." && part != "..", "an accepted folder is not normal");
    // A last name that ends in white space is trimmed off when the path is typed again.
    if (unicode::trim(folder->string()) != folder->string()) return;
    // Checking is idempotent: an accepted folder, given back as text, must be accepted again and
    // come out as the same path.
    const auto again = backup::check_folder(folder->string());
    require(again.has_value() && *again == *folder, "an accepted folder checks differently");
}

}  // namespace vellumary::fuzz
