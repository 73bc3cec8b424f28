/*
 * Makes entry ids and repairs lists whose ids are blank or repeated. `new_id` fills 16 bytes from
 * the random source or its fallback, and `id_text` formats them either way; `normalize` draws on
 * it for each entry that needs a new id.
 */
#include "core/history/history_ids.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <unordered_set>

#include "core/history/history_file.h"
#include "core/base/unicode.h"

namespace vellumary::history {

namespace {

std::atomic<uint64_t> fallback_counter{0};

void put_big_endian(std::span<uint8_t> out, uint64_t value) {
    for (size_t index = 0; index < 8; ++index) out[index] = static_cast<uint8_t>(value >> (8 * (7 - index)));
}

}  // namespace

bool system_random(std::span<uint8_t> bytes) {
    size_t filled = 0;
    while (filled < bytes.size()) {
        // `getrandom` may deliver fewer bytes than asked, so each round continues behind those
        // already filled. A signal interruption is retried; other failures end the loop with the
        // buffer perhaps partly filled.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<size_t>(got);
    }
    return true;
}

std::string id_text(std::array<uint8_t, 16> bytes) {
    // The upper half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xAB turns into
    // 0x4B, and 0xFF into 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t index = 0; index < bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0x0F];
    }
    return text;
}

std::string new_id(const RandomFill& fill, std::chrono::system_clock::time_point now) {
    std::array<uint8_t, 16> bytes{};
    if (!fill(bytes)) {
        const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        // Both halves are overwritten, so a partial random fill leaves no trace. The counter's low
        // bits end up in the last bytes, untouched by `id_text`, which keeps two ids of the same
        // nanosecond apart.
        put_big_endian(std::span(bytes).first(8), since_epoch < 0 ? 0 : static_cast<uint64_t>(since_epoch));
        put_big_endian(std::span(bytes).last(8), fallback_counter.fetch_add(1));
    }
    return id_text(bytes);
}

std::string new_id() { return new_id(system_random, std::chrono::system_clock::now()); }

std::vector<HistoryEntry> normalize(std::vector<HistoryEntry> entries) {
    if (entries.size() > max_entries) entries.resize(max_entries);
    std::unordered_set<std::string> seen;
    for (HistoryEntry& entry : entries) {
        // The first holder of an id keeps it. Trimming serves the blank test only; ids are
        // compared and kept with their spaces.
        if (unicode::trim(entry.id).empty() || seen.contains(entry.id)) entry.id = new_id();
        seen.insert(entry.id);
    }
    return entries;
}

}  // namespace vellumary::history
