// A quick pull reader for documents as this program writes them, with no document built. It takes
// only what `json::parse` takes, and gives up at anything else it does not handle; the caller then
// reads the text with `json::read`, whose result and error texts stand.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumary::json {

// A text that reads in full as an existing "%Y-%m-%d" day, by the rule of `read_day`.
[[nodiscard]] std::optional<std::chrono::year_month_day> read_day_text(std::string_view text);

// Each step skips whitespace first. A step that fails leaves the reader failed for good, so a
// caller may run on and look at `ok()` once at the end.
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : text_(text) {}

    // Takes `c` when it comes next; false (and not failed) otherwise.
    [[nodiscard]] bool take(char c);
    // Takes `c`, or fails.
    void expect(char c);
    // Takes `null` when it comes next.
    [[nodiscard]] bool take_null();

    // A member's name and its colon. Names with an escape are given up on.
    [[nodiscard]] std::string_view name();
    // The next member's name as an index into `names` (at most 32), marked in `seen`. A name not
    // in `names` or already seen is given up on: the strict reader decides what it means.
    [[nodiscard]] size_t field(std::span<const std::string_view> names, uint32_t& seen);
    [[nodiscard]] bool boolean();
    // An integer written without sign, fraction or exponent that fits 64 bits.
    [[nodiscard]] uint64_t unsigned_integer();
    // Escapes other than \u are decoded; a \u escape is given up on.
    void string(std::string& out);

    // Fails unless only whitespace is left.
    void finish();
    void fail() { failed_ = true; }
    [[nodiscard]] bool ok() const { return !failed_; }

private:
    [[nodiscard]] char next();
    // Takes the member name `expected` and its colon when they come next; false otherwise.
    [[nodiscard]] bool take_name(std::string_view expected);
    // The bytes up to the closing quotation mark, which is taken; gives up at a control character.
    [[nodiscard]] std::optional<std::string_view> plain_run();

    std::string_view text_;
    size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace vellumary::json
