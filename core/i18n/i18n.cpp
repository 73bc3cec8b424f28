/*
 * Finds interface texts by key, fills their markers and keeps track of the current language. Each
 * language's table is built from the embedded bytes on first need, under a once-flag, and is not
 * changed afterwards, so threads can read it without a lock. A lookup first settles the language,
 * from the thread's choice or else the process-wide one, then tries that table, the English table
 * and finally the key itself. set_language builds the tables it needs before it publishes the new
 * index.
 */
#include "core/i18n/i18n.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include "core/i18n/embedded_texts.h"
#include "core/base/unicode.h"

namespace vellumary::i18n {

namespace {

std::atomic<uint8_t> CURRENT_LANGUAGE{english_index};
thread_local uint8_t THREAD_LANGUAGE = unset_language;

// One language's table, built once on first need and kept until the process ends.
struct TableCell {
    // A once_flag can be neither copied nor moved, so the cells sit in a fixed array and are built
    // in place.
    std::once_flag once;
    TextTable table;
};

std::array<TableCell, LANGUAGE_ROWS.size()>& cells() {
    static std::array<TableCell, LANGUAGE_ROWS.size()> instance;
    return instance;
}

std::string_view as_text(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A missing text gives an empty view and thus no entries, so lookups fall through to the other
// part, to English or to the key.
std::string_view embedded_text(std::string_view code, TextPart part) {
    for (const auto& text : embedded_texts()) {
        if (text.code == code && text.part == part) return as_text(text.bytes);
    }
    return {};
}

// `index` is not checked here and must be a valid row; current_language clamps it, and
// language_index returns existing rows. The reference stays valid because the cells are static.
const TextTable& table(uint8_t index) {
    auto& cell = cells()[index];
    std::call_once(cell.once, [&] {
        const auto code = LANGUAGE_ROWS[index].code;
        cell.table = build_table(embedded_text(code, base_part), embedded_text(code, added_part));
    });
    return cell.table;
}

std::string resolve_escapes(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end, or before another character, is kept as written. Pairs are
        // consumed from left to right, so two backslashes followed by "n" give one backslash and
        // an "n", not a line feed.
        const bool escape = value[i] == '\\' && i + 1 < value.size();
        if (escape && value[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else if (escape && value[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The argument number of a marker's inner text, when the marker is one.
std::optional<std::size_t> marker_index(std::string_view inner, std::size_t argument_count) {
    const auto colon = inner.find(':');
    auto index_part = inner.substr(0, colon);
    if (colon != std::string_view::npos) {
        // "{0:}" and "{0:N0}" are accepted, but the format is not applied: the caller passes
        // numbers already formatted.
        const auto format = inner.substr(colon + 1);
        if (!format.empty() && format != "N0") return std::nullopt;
    }
    // from_chars does not accept a leading plus sign, so one is removed here; "{++1}" still fails.
    if (index_part.starts_with('+')) index_part.remove_prefix(1);
    if (index_part.empty()) return std::nullopt;
    uint64_t value = 0;
    const auto* end = index_part.data() + index_part.size();
    const auto [last, error] = std::from_chars(index_part.data(), end, value);
    // The digits must fill the whole part, so "{0x}" is no marker, and a number too large for 64
    // bits is refused as well.
    if (error != std::errc{} || last != end) return std::nullopt;
    if (value >= argument_count) return std::nullopt;
    return static_cast<std::size_t>(value);
}

}  // namespace

TextTable parse_text(std::string_view text) {
    TextTable table;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto line = unicode::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // The key is a view into `text`, which must therefore outlive the table; the embedded
        // bytes do. The value is a string of its own because resolving escapes can change it.
        const auto key = unicode::trim(line.substr(0, equals));
        // Trimming comes before the escapes are resolved, so a "\n" written at the end of a value
        // survives as a line feed.
        table.insert_or_assign(key, resolve_escapes(unicode::trim(line.substr(equals + 1))));
    }
    return table;
}

TextTable build_table(std::string_view base_text, std::string_view added_text) {
    auto table = parse_text(base_text);
    for (auto& [key, value] : parse_text(added_text)) table.insert_or_assign(key, std::move(value));
    return table;
}

uint8_t language_index(std::string_view code) {
    code = unicode::trim(code);
    for (std::size_t i = 0; i < LANGUAGE_ROWS.size(); ++i) {
        if (ascii_equal_ignoring_case(code, LANGUAGE_ROWS[i].code)) return static_cast<uint8_t>(i);
    }
    return english_index;
}

uint8_t current_language() {
    const auto own = THREAD_LANGUAGE;
    // The unset mark must be tested before the clamp below, which would turn 255 into 28, the last
    // language.
    const auto index = own == unset_language ? CURRENT_LANGUAGE.load(std::memory_order_relaxed) : own;
    return std::min(index, last_index);
}

// When neither table has the key, the result is the caller's own view and lives no longer than the
// text behind it.
std::string_view tr(std::string_view key) {
    const auto& own = table(current_language());
    const auto& english = table(english_index);
    if (const auto found = own.find(key); found != own.end()) return found->second;
    if (const auto found = english.find(key); found != english.end()) return found->second;
    return key;
}

std::string fill_markers(std::string_view text, std::span<const std::string_view> arguments) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto open = text.find('{');
        if (open == std::string_view::npos) break;
        out.append(text.substr(0, open));
        const auto close = text.find('}', open + 1);
        const auto index = close == std::string_view::npos
                               ? std::nullopt
                               : marker_index(text.substr(open + 1, close - open - 1), arguments.size());
        // An argument goes straight to the output, so braces inside it are not read as markers. On
        // an invalid marker just the "{" is copied and the search resumes behind it: in "{x {0}"
        // the inner "{0}" is still filled.
        if (index) {
            out.append(arguments[*index]);
            text.remove_prefix(close + 1);
        } else {
            out.push_back('{');
            text.remove_prefix(open + 1);
        }
    }
    out.append(text);
    return out;
}

std::string tr_args(std::string_view key, std::span<const std::string_view> arguments) {
    return fill_markers(tr(key), arguments);
}

std::string tr_args(std::string_view key, std::initializer_list<std::string_view> arguments) {
    return tr_args(key, std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

// Affects the calling thread and threads that have not chosen a language; a thread with its own
// choice keeps it. An unknown code selects English.
void set_language(std::string_view code) {
    const auto index = language_index(code);
    // Both values are compared, since another thread may have changed the process-wide language
    // after this thread made its choice.
    if (THREAD_LANGUAGE == index && CURRENT_LANGUAGE.load(std::memory_order_relaxed) == index) return;
    (void)table(index);
    (void)table(english_index);
    THREAD_LANGUAGE = index;
    CURRENT_LANGUAGE.store(index, std::memory_order_relaxed);
}

}  // namespace vellumary::i18n
