/*
 * Finds line and word boundaries in UTF-8 text through ICU break iterators opened on the caller's
 * bytes, so boundaries come back as byte offsets and nothing is converted. A call builds its own
 * Breaks, walks it with next, preceding or following, and keeps no state afterwards. When ICU
 * cannot open the text or the rules, the Breaks tests false and the functions answer as for a text
 * without breaks or words.
 */
#include "src/display/toolkit/text_breaks.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

#include "core/base/unicode.h"
#include "src/display/toolkit/text.h"

namespace vellumary::toolkit {
namespace {

struct CloseText {
    void operator()(UText* text) const { utext_close(text); }
};

// A break iterator over the caller's UTF-8 bytes in place, its offsets in bytes.
class Breaks {
public:
    // ICU calls return at once when handed a failed status, so one check after both calls covers
    // the opening of the text too.
    Breaks(std::string_view text, bool words) {
        UErrorCode status = U_ZERO_ERROR;
        text_.reset(utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
        const icu::Locale& root = icu::Locale::getRoot();
        iterator_.reset(words ? icu::BreakIterator::createWordInstance(root, status)
                              : icu::BreakIterator::createLineInstance(root, status));
        if (U_FAILURE(status) || !iterator_) {
            iterator_.reset();
            return;
        }
        iterator_->setText(text_.get(), status);
        if (U_FAILURE(status)) iterator_.reset();
    }
    [[nodiscard]] icu::BreakIterator* operator->() const { return iterator_.get(); }
    [[nodiscard]] explicit operator bool() const { return iterator_ != nullptr; }

private:
    std::unique_ptr<UText, CloseText> text_;
    std::unique_ptr<icu::BreakIterator> iterator_;
};

bool all_white_space(std::string_view text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to;) {
        if (!unicode::is_white_space(decode_utf8(text, i))) return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint32_t> line_break_offsets(std::string_view text) {
    std::vector<std::uint32_t> out;
    Breaks breaks(text, false);
    if (!breaks) return out;
    breaks->first();
    for (std::int32_t b = breaks->next(); b != icu::BreakIterator::DONE; b = breaks->next()) {
        // The iterator also reports the text's end, which is dropped: "ab cd" has boundaries 3 and
        // 5 and gives 3.
        if (static_cast<std::size_t>(b) < text.size()) out.push_back(static_cast<std::uint32_t>(b));
    }
    return out;
}

std::size_t previous_word_start(std::string_view text, std::size_t at) {
    Breaks breaks(text, true);
    if (!breaks) return 0;
    // Steps back past white space: in "foo bar" from 7 the segment at 4 is "bar", so 4 is
    // returned. From 4 the space at 3 is skipped and the loop stops at 0, which is the answer
    // either way.
    for (std::int32_t b = breaks->preceding(static_cast<std::int32_t>(std::min(at, text.size()))); b != icu::BreakIterator::DONE && b > 0;
         b = breaks->preceding(b)) {
        const std::int32_t end = breaks->following(b);
        if (!all_white_space(text, static_cast<std::size_t>(b), end == icu::BreakIterator::DONE ? text.size() : static_cast<std::size_t>(end))) {
            return static_cast<std::size_t>(b);
        }
    }
    return 0;
}

std::size_t next_word_start(std::string_view text, std::size_t at) {
    Breaks breaks(text, true);
    if (!breaks || at >= text.size()) return text.size();
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::int32_t b = breaks->following(static_cast<std::int32_t>(at)); b != icu::BreakIterator::DONE && b < size;) {
        std::int32_t end = breaks->following(b);
        if (end == icu::BreakIterator::DONE) end = size;
        if (!all_white_space(text, static_cast<std::size_t>(b), static_cast<std::size_t>(end))) return static_cast<std::size_t>(b);
        // The end of a white segment starts the next one: from 0 in "foo bar", 3 to 4 is skipped
        // and 4 returned.
        b = end;
    }
    return text.size();
}

std::optional<std::pair<std::size_t, std::size_t>> word_at(std::string_view text, std::size_t at) {
    Breaks breaks(text, true);
    if (!breaks) return std::nullopt;
    // The segment ending at the boundary after `byte`, when it is a word.
    auto word_ending_after = [&](std::size_t byte) -> std::optional<std::pair<std::size_t, std::size_t>> {
        if (byte >= text.size()) return std::nullopt;
        const std::int32_t end = breaks->following(static_cast<std::int32_t>(byte));
        // The rule status belongs to the boundary just found, so it is read before preceding moves
        // the iterator. Spaces and punctuation have a status below the limit.
        if (end == icu::BreakIterator::DONE || breaks->getRuleStatus() < UBRK_WORD_NONE_LIMIT) return std::nullopt;
        const std::int32_t begin = breaks->preceding(end);
        return std::pair{static_cast<std::size_t>(begin == icu::BreakIterator::DONE ? 0 : begin), static_cast<std::size_t>(end)};
    };
    if (auto word = word_ending_after(at)) return word;
    if (at == 0) return std::nullopt;
    // The character before `at`: back over its continuation bytes.
    std::size_t before = std::min(at, text.size()) - 1;
    while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80) --before;
    auto word = word_ending_after(before);
    // In "foo bar" at 3 the space is no word, but the word found from byte 2 ends at 3 and is
    // taken.
    if (word && word->second == at) return word;
    return std::nullopt;
}

}  // namespace vellumary::toolkit
