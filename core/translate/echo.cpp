/*
 * Turns the raw answer of a text job into what is shown: nothing, an error, or a finished answer
 * with its languages and warning. finish_answer drives it: a failure goes to the errors module,
 * while a good answer loses its tag, which supplies the detected language and through it the
 * output language. The echo test needs both languages, so it runs last. It compares source and
 * answer with case and white space evened out, and only for sources that hold real prose, since
 * names, codes and numbers rightly survive translation unchanged.
 */
#include "core/translate/echo.h"

#include "core/translate/lang.h"
#include "core/translate/utf8_walk.h"
#include "core/base/unicode.h"

#include <unicode/uchar.h>

namespace vellumary {

namespace {

// A source with fewer letters than this is too short to call its repetition an echo.
constexpr std::size_t echo_min_letters = 15;
constexpr std::size_t ordinary_min_letters = 3;
constexpr std::string_view code_characters = "@_/\\(){}[]<>=#";

// No code point from U+0080 to U+00A9 is alphabetic, so the ICU lookup is needed only above that
// range.
[[nodiscard]] bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c > 0xA9 && u_isUAlphabetic(static_cast<UChar32>(c));
}

// Beyond ASCII this also takes letter numbers such as a Roman numeral sign and other numbers such
// as a superscript two (U+00B2), the first of them above ASCII.
[[nodiscard]] bool is_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    if (c < 0xB2) return false;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

[[nodiscard]] bool is_upper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return c >= 0xC0 && u_isUUppercase(static_cast<UChar32>(c));
}

[[nodiscard]] std::size_t count_letters(std::string_view text) {
    std::size_t letters = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto step = utf8_walk::at(text, at);
        if (is_letter(step.code_point)) ++letters;
        at += step.length;
    }
    return letters;
}

// A plain word of prose, as opposed to code, a name, a number or an abbreviation.
[[nodiscard]] bool is_ordinary_word(std::string_view word) {
    std::size_t letters = 0;
    char32_t before = 0;
    bool stop_pending = false;  // a full stop right after a letter
    for (std::size_t at = 0; at < word.size();) {
        const auto step = utf8_walk::at(word, at);
        const char32_t c = step.code_point;
        if (c < 0x80 && code_characters.find(static_cast<char>(c)) != std::string_view::npos) return false;
        if (is_digit(c) || is_upper(c)) return false;
        const bool letter = is_letter(c);
        // A letter after "letter, full stop" marks an abbreviation or a dotted name: "e.g." fails
        // at the g, while "end." passes because nothing follows its stop.
        if (stop_pending && letter) return false;
        stop_pending = c == '.' && is_letter(before);
        if (letter) ++letters;
        before = c;
        at += step.length;
    }
    return letters >= ordinary_min_letters;
}

[[nodiscard]] bool has_ordinary_word(std::string_view text) {
    std::size_t word_start = 0;
    bool in_word = false;
    for (std::size_t at = 0; at <= text.size();) {
        // One made-up space past the end closes the last word, so a text that does not end in
        // white space still has that word tested.
        const auto step = at < text.size() ? utf8_walk::at(text, at) : utf8_walk::Step{U' ', 1};
        const bool space = unicode::is_white_space(step.code_point);
        if (space && in_word && is_ordinary_word(text.substr(word_start, at - word_start))) return true;
        if (!space && !in_word) word_start = at;
        in_word = !space;
        at += step.length;
    }
    return false;
}

[[nodiscard]] std::optional<std::string_view> pair_warning(const RequestSummary& summary,
                                                           std::string_view detected_language) {
    // An empty pair language counts as no pair mode. A fixed output language also silences the
    // warning, since the direction then does not hang on the tag.
    const bool pair_mode = summary.pair_language && !summary.pair_language->empty();
    if (pair_mode && !summary.output_language && detected_language.empty()) return pair::missing_tag_warning;
    return std::nullopt;
}

[[nodiscard]] std::string answer_language(const RequestSummary& summary, std::string_view detected_language) {
    if (!summary.pair_language) return summary.target_language;
    if (summary.output_language) return *summary.output_language;
    // With target "de" and pair language "en", a source detected as "DE" is answered in "en", and
    // any other source in "de".
    if (lang::equal_ignoring_ascii_case(detected_language, summary.target_language)) return *summary.pair_language;
    return summary.target_language;
}

}  // namespace

namespace echo {

std::string collapse_whitespace(std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    std::string out;
    out.reserve(trimmed.size());
    bool in_space = false;
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto step = utf8_walk::at(trimmed, at);
        if (unicode::is_white_space(step.code_point)) {
            if (!in_space) out.push_back(' ');
            in_space = true;
        } else {
            out.append(trimmed.substr(at, step.length));
            in_space = false;
        }
        at += step.length;
    }
    return out;
}

bool is_echo(std::string_view source_text, std::string_view answer_text, std::string_view detected_language,
             std::string_view target_language) {
    if (detected_language.empty() || target_language.empty()) return false;
    // Only primary subtags are compared, so "en-US" into "en-GB" counts as one language, where an
    // unchanged answer can be correct.
    if (lang::to_lower(lang::primary_subtag(detected_language)) == lang::to_lower(lang::primary_subtag(target_language))) {
        return false;
    }
    if (count_letters(source_text) < echo_min_letters || !has_ordinary_word(source_text)) return false;
    return lang::to_lower(collapse_whitespace(source_text)) == lang::to_lower(collapse_whitespace(answer_text));
}

AnswerOutcome finish_answer(const RequestSummary& summary, std::string_view answer, bool failed,
                            const JobError* error, const errors::TextLookup& texts) {
    if (failed) {
        const JobError fallback = JobError::AnswerEmpty{};
        auto shown = errors::job_error_to_translate_error(summary.provider_id, error ? *error : fallback, texts);
        if (!shown) return {AnswerOutcome::Nothing{}};
        return {AnswerOutcome::Failed{std::move(*shown)}};
    }
    pair::TagRead read = pair::read_tag(answer);
    std::string detected = read.tag ? *read.tag : summary.source_language.value_or(std::string());
    auto warning = pair_warning(summary, detected);
    std::string target = answer_language(summary, detected);
    // An improved text may rightly come back unchanged, so it skips the echo test. The test must
    // stay ahead of the moves below, which empty the strings it reads.
    if (!summary.improve && is_echo(summary.source_text, read.rest, detected, target)) {
        return {AnswerOutcome::Failed{TranslateError::SourceEchoed{}}};
    }
    return {AnswerOutcome::Finished{FinishedAnswer{std::move(read.rest), std::move(detected), std::move(target), warning}}};
}

}  // namespace echo

namespace pair {

// The caller supplies both languages here; no tag is read from the text and no output language is
// worked out, unlike in finish_answer.
FinishedAnswer answer_metadata(const RequestSummary& summary, std::string_view translated_text,
                               std::string_view detected_language, std::string_view target_language) {
    return FinishedAnswer{std::string(translated_text), std::string(detected_language), std::string(target_language),
                          pair_warning(summary, detected_language)};
}

}  // namespace pair

}  // namespace vellumary
