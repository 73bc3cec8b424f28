/*
 * Turns a language label and an optional source name into one file name of bounded length. Both
 * strings lose their forbidden characters first and are trimmed and measured after that. The
 * language part is settled before the stem, because the stem gets only the bytes that the language
 * and the extension leave.
 */
#include "core/documents/namer.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/documents/extract.h"
#include "core/base/unicode.h"

namespace vellumary::namer {

namespace {

constexpr std::string_view forbidden = "<>:\"/\\|?*";

bool is_dropped(char16_t unit) {
    if (unicode::is_control(unit)) return true;
    return unit < 0x80 && forbidden.find(static_cast<char>(unit)) != std::string_view::npos;
}

std::string_view trim_spaces_and_dots(std::string_view text) {
    const size_t first = text.find_first_not_of(" .");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" .") - first + 1);
}

// The longest start of the text within `bytes` that ends on a character boundary.
std::string_view cut_to(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte left out; while it is a continuation byte the cut would split a
    // character, so it moves back. Two bytes of "aé" give "a".
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string language_part(std::string_view language) {
    const std::string cleaned = clean_file_name(language);
    // Trimmed again after the cut, which can leave a space or dot at the new end.
    const std::string_view part = trim_spaces_and_dots(cut_to(trim_spaces_and_dots(cleaned), max_language_bytes));
    return part.empty() ? std::string("translated") : std::string(part);
}

}  // namespace

std::string clean_file_name(std::string_view text) {
    // Surrogate pairs pass as two units, neither of which is dropped.
    std::u16string units = unicode::to_utf16(text);
    std::erase_if(units, is_dropped);
    return unicode::to_utf8(units);
}

std::string proposed_name(std::string_view language, std::optional<std::string_view> source_name,
                          const std::tm& local_time) {
    const std::string lang = language_part(language);
    const std::string cleaned = clean_file_name(source_name.value_or(""));
    const std::string_view source = unicode::trim(cleaned);
    const size_t dot = source.rfind('.');
    // Only the last dot splits: "a.b.docx" gives "a.b", while ".txt" gives an empty stem and so
    // the dated name.
    std::string_view stem = trim_spaces_and_dots(dot == std::string_view::npos ? source : source.substr(0, dot));
    if (stem.empty()) return fmt::format("translation-{}-{:%Y%m%d-%H%M}.txt", lang, local_time);
    const bool plain_text = extract::kind_from_name(source) == DocumentKind::Text;
    const std::string_view extension = plain_text ? source.substr(dot) : std::string_view(".txt");
    // The 1 is the dot before the language. With 100 bytes of language and ".txt", 150 bytes
    // remain for the stem.
    const size_t room = max_name_bytes - 1 - lang.size() - extension.size();
    stem = trim_spaces_and_dots(cut_to(stem, room));
    return fmt::format("{}.{}{}", stem, lang, extension);
}

}  // namespace vellumary::namer
