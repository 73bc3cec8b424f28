// The embedded texts of every interface language against the English catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n/embedded_texts.h"
#include "core/i18n/formats.h"
#include "core/i18n/i18n.h"
#include "core/base/unicode.h"

namespace vellumary {
namespace {

using namespace std::chrono;

// Used in messages only, so that a failure points to the file that needs the change.
std::string file_name(std::string_view code, i18n::TextPart part) {
    return std::string(code) + (part == i18n::base_part ? ".base.txt" : ".added.txt");
}

// Gives a view into the embedded bytes without copying them. None means that no such text is
// embedded, which callers can tell apart from an empty one.
std::optional<std::string_view> embedded(std::string_view code, i18n::TextPart part) {
    for (const auto& text : i18n::embedded_texts()) {
        if (text.code == code && text.part == part) {
            return std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size());
        }
    }
    return std::nullopt;
}

bool is_key(std::string_view key) {
    // Compares ASCII ranges directly, so the result doesn't depend on the locale: "UsageDate" is a
    // key, "usageDate" and "Usage-Date" are not. The check for empty has to come first, since
    // front() needs a character.
    return !key.empty() && key.front() >= 'A' && key.front() <= 'Z' &&
           std::ranges::all_of(key, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// What the loader would skip, misread or let a later line overwrite, one message per line.
std::vector<std::string> syntax_problems(std::string_view text, const std::string& name) {
    // Problems are collected instead of stopping at the first, so one run shows everything wrong
    // with a file.
    std::vector<std::string> problems;
    if (!unicode::is_valid_utf8(text)) problems.push_back(name + ": not valid UTF-8");
    if (text.starts_with("\xEF\xBB\xBF")) problems.push_back(name + ": starts with a byte order mark");
    // Maps each key to the line where it first stood. The keys are views into the caller's bytes,
    // which stay in place while `text` is shortened below.
    std::map<std::string_view, std::size_t> first_line;
    std::size_t number = 0;
    // Cuts one line off the front per round. A line break at the very end adds no extra line, and
    // a last line without one is still read.
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        const auto line = unicode::trim(text.substr(0, end));
        // The rest must be taken after `line` was cut, because both come from the same view.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto where = name + ":" + std::to_string(number) + ": ";
        // The line is already trimmed, so an indented comment counts as a comment even when it
        // contains "=".
        if (line.empty() || line.front() == '#') continue;
        // Splits at the first "=", like the parser; further ones belong to the value.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            problems.push_back(where + "no \"=\", the line is skipped");
            continue;
        }
        const auto key = unicode::trim(line.substr(0, equals));
        if (!is_key(key)) problems.push_back(where + "\"" + std::string(key) + "\" is not a key");
        // try_emplace leaves an existing entry alone, so a third occurrence still names the first
        // line.
        const auto [found, fresh] = first_line.try_emplace(key, number);
        if (!fresh) {
            problems.push_back(where + "key " + std::string(key) + " again (first on line " +
                               std::to_string(found->second) + ")");
        }
        // Not trimmed at its start, which makes no difference to the search for backslashes.
        const auto value = line.substr(equals + 1);
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] != '\\') continue;
            if (i + 1 < value.size() && (value[i + 1] == 'n' || value[i + 1] == '\\')) {
                // Skips the second half of the escape. In a doubled backslash followed by "n", the
                // pair is used up first and the "n" is then an ordinary letter, not part of a line
                // break.
                ++i;
            } else {
                // Reached for a backslash before any other character and for one at the end of the
                // value.
                problems.push_back(where + "key " + std::string(key) + ": a backslash that is no escape");
            }
        }
    }
    return problems;
}

// Every "{...}" of a text: the markers, and anything else in braces a caller would see literally.
std::set<std::string> braces_of(std::string_view text) {
    // Wider than the marker syntax on purpose of the comparison: "{name}" is found as well. Braces
    // can't nest, so "{{0}}" gives "{0}".
    static const std::regex braces(R"(\{[^{}]*\})");
    std::set<std::string> found;
    // The iterator needs a std::string that outlives the loop, not a temporary.
    const std::string copy(text);
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), braces); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

std::string joined(const std::set<std::string>& items) {
    std::string out;
    // The set is sorted, so equal sets always read the same in a message.
    for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
    return out.empty() ? "(none)" : out;
}

// Splits at each bar and keeps empty parts: "a||b" gives three names with an empty one in the
// middle, and an empty text gives one empty name. Callers can thus check the count and the
// emptiness separately. The names are views, so the text passed in must outlive them.
std::vector<std::string_view> month_names(std::string_view months) {
    std::vector<std::string_view> names;
    for (;;) {
        const auto bar = months.find('|');
        names.push_back(months.substr(0, bar));
        // Without a further bar, substr above has already taken the whole rest as the last name.
        if (bar == std::string_view::npos) return names;
        months.remove_prefix(bar + 1);
    }
}

const i18n::TextTable& english_part(i18n::TextPart part) {
    // Parsed once and shared by the tests of all languages. A missing English file gives an empty
    // table, so the keys of the other languages are then reported as not being in it.
    static const auto base = i18n::parse_text(embedded("en", i18n::base_part).value_or(""));
    static const auto added = i18n::parse_text(embedded("en", i18n::added_part).value_or(""));
    return part == i18n::base_part ? base : added;
}

// Runs its tests once per interface language, with the language code as the parameter. The helpers
// report a missing file themselves and return none, so tests only have to skip or leave without a
// second message.
class EveryLanguage : public testing::TestWithParam<std::string_view> {
protected:
    [[nodiscard]] std::string_view code() const { return GetParam(); }

    // The language's file of `part`, or a failure naming the missing file.
    [[nodiscard]] std::optional<std::string_view> text_of(i18n::TextPart part) const {
        const auto text = embedded(code(), part);
        // ADD_FAILURE lets the function go on and return a value; the fatal macros work only in
        // functions that return void.
        if (!text) ADD_FAILURE() << file_name(code(), part) << ": no such file in core/i18n";
        return text;
    }

    [[nodiscard]] std::optional<i18n::TextTable> table_of(i18n::TextPart part) const {
        const auto text = text_of(part);
        if (!text) return std::nullopt;
        return i18n::parse_text(*text);
    }
};

TEST_P(EveryLanguage, FilesReadWithoutAWarning) {
    for (const auto part : {i18n::base_part, i18n::added_part}) {
        const auto text = text_of(part);
        // Goes on with the other part, so one missing file doesn't hide the problems of the
        // second.
        if (!text) continue;
        for (const auto& problem : syntax_problems(*text, file_name(code(), part))) ADD_FAILURE() << problem;
    }
}

// Compares keys in both directions and file by file. A key that English has in its base file but a
// translation has in its added file is reported twice: missing in one file, unknown in the other.
TEST_P(EveryLanguage, HoldsTheEnglishKeysInTheSameFile) {
    const auto base = table_of(i18n::base_part);
    const auto added = table_of(i18n::added_part);
    // Both tables are needed for the comparison at the end; the missing file was already reported
    // by text_of.
    if (!base || !added) return;
    for (const auto part : {i18n::base_part, i18n::added_part}) {
        const auto& own = part == i18n::base_part ? *base : *added;
        const auto& english = english_part(part);
        const auto name = file_name(code(), part);
        for (const auto& [key, text] : english) {
            if (!own.contains(key)) ADD_FAILURE() << name << ": key " << key << " is missing";
        }
        for (const auto& [key, text] : own) {
            if (!english.contains(key)) {
                ADD_FAILURE() << name << ": key " << key << " is not in " << file_name("en", part);
            }
        }
    }
    // Added text wins over base text when tables are built, so the base text of such a key would
    // be hidden.
    for (const auto& [key, text] : *added) {
        if (base->contains(key)) ADD_FAILURE() << code() << ": key " << key << " stands in both files";
    }
}

TEST_P(EveryLanguage, TextsAreNotEmptyAndCarryTheEnglishMarkers) {
    for (const auto part : {i18n::base_part, i18n::added_part}) {
        const auto own = table_of(part);
        if (!own) continue;
        const auto& english = english_part(part);
        const auto name = file_name(code(), part);
        for (const auto& [key, text] : *own) {
            if (text.empty()) ADD_FAILURE() << name << ": key " << key << " has an empty text";
            const auto source = english.find(key);
            // A key unknown to English has nothing to compare with and is reported by the key test
            // above.
            if (source == english.end()) continue;
            const auto expected = braces_of(source->second);
            const auto actual = braces_of(text);
            // Sets are compared, so a translation may reorder or repeat markers: "{1} {0}" matches
            // "{0} {1}". The format part counts, though: "{1}" does not match "{1:N0}".
            if (actual != expected) {
                ADD_FAILURE() << name << ": key " << key << " carries " << joined(actual) << ", English carries "
                              << joined(expected);
            }
        }
    }
}

// The date pattern of each language and whether its month names carry the month's number.
struct DateRow {
    std::string_view code;
    std::string_view pattern;
    // False by default, so only rows whose months are written with digits have to say so.
    bool numbered_months = false;
};

// {0} is the day, {1} the month name and {2} the year. The Japanese row has no sign for the month
// between {1} and {0} because the month name brings it along: "3月" in "2025年3月5日".
constexpr DateRow date_rows[] = {
    {"ar", "{0} {1} {2}"},       {"cs", "{0}. {1} {2}"},        {"da", "{0}. {1} {2}"},
    {"de", "{0}. {1} {2}"},      {"el", "{0} {1} {2}"},         {"en", "{1} {0}, {2}"},
    {"es", "{0} de {1} de {2}"}, {"fi", "{0}. {1} {2}"},        {"fr", "{0} {1} {2}"},
    {"he", "{0} ב{1} {2}"},      {"hi", "{0} {1} {2}"},         {"hu", "{2}. {1} {0}."},
    {"id", "{0} {1} {2}"},       {"it", "{0} {1} {2}"},         {"ja", "{2}年{1}{0}日", true},
    {"ko", "{2}년 {1} {0}일", true}, {"ms", "{0} {1} {2}"},     {"nl", "{0} {1} {2}"},
    {"no", "{0}. {1} {2}"},      {"pl", "{0} {1} {2}"},         {"pt", "{0} de {1} de {2}"},
    {"ro", "{0} {1} {2}"},       {"ru", "{0} {1} {2}"},         {"sv", "{0} {1} {2}"},
    {"th", "{0} {1} {2}"},       {"tr", "{0} {1} {2}"},         {"uk", "{0} {1} {2}"},
    {"vi", "{0} {1}, {2}", true}, {"zh", "{2}年{1}{0}日", true},
};

// Checks the two texts a date is made of: the pattern against the table above, and the list of
// month names for its count, stray blanks and numbering.
TEST_P(EveryLanguage, DatesFollowTheLanguagesPattern) {
    const auto row = std::ranges::find(date_rows, code(), &DateRow::code);
    // A new interface language fails here until it gets a row; the fatal check also keeps `row`
    // from being read past the end.
    ASSERT_NE(row, std::end(date_rows)) << code() << ": no date pattern in this test";
    const auto added = table_of(i18n::added_part);
    if (!added) return;
    const auto date = added->find("UsageDate");
    const auto months = added->find("UsageMonths");
    // Fatal, because the iterators are dereferenced below.
    ASSERT_NE(date, added->end()) << code() << ": key UsageDate is missing";
    ASSERT_NE(months, added->end()) << code() << ": key UsageMonths is missing";
    EXPECT_EQ(date->second, row->pattern) << code() << ": key UsageDate";
    // The names point into `added`, which lives to the end of the test.
    const auto names = month_names(months->second);
    // With any other count the position of a name would no longer tell its month.
    ASSERT_EQ(names.size(), 12U) << code() << ": key UsageMonths needs 12 names separated by \"|\"";
    // Counts from 1, so that `month` is the number a person would write; the name stands one place
    // earlier in the list.
    for (std::size_t month = 1; month <= names.size(); ++month) {
        const auto& name = names[month - 1];
        EXPECT_FALSE(unicode::trim(name).empty()) << code() << ": key UsageMonths, month " << month << " is empty";
        EXPECT_EQ(unicode::trim(name), name) << code() << ": key UsageMonths, month " << month << " has blanks";
        // For March this looks for "3": "3月" and "tháng 3" carry it, "März" does not. The check
        // works both ways, so a digit in a language with named months fails as well.
        const bool numbered = name.find(std::to_string(month)) != std::string_view::npos;
        EXPECT_EQ(numbered, row->numbered_months) << code() << ": key UsageMonths, month " << month << " \"" << name
                                                  << "\"" << (row->numbered_months ? " lacks" : " carries")
                                                  << " the month's number";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryLanguage,
                         testing::ValuesIn([] {
                             // The codes come from the language table itself, so a new row there
                             // runs through all tests of the class without a change here.
                             std::vector<std::string_view> codes;
                             for (const auto& row : i18n::LANGUAGE_ROWS) codes.push_back(row.code);
                             return codes;
                         }()),
                         [](const testing::TestParamInfo<std::string_view>& info) { return std::string(info.param); });

// A few texts of each language as a user meets them, through the language switch.
TEST(LanguageSpotCheck, TextsThroughTheLanguageSwitch) {
    struct Case {
        std::string_view code;
        std::string_view key;
        // Numbers are passed as finished text such as "34.567", because filling a marker inserts
        // its argument unchanged.
        std::vector<std::string_view> arguments;
        std::string_view expected;
    };
    // Every language has its word for a cancelled action here, and some add texts with arguments,
    // quotation marks or no-break spaces, which a wrong encoding would spoil.
    const Case cases[] = {
        {"en", "StatusCancelled", {}, "Cancelled"},
        {"en", "OnboardingStepFormat", {"2", "4"}, "Step 2 of 4"},
        {"de", "StatusCancelled", {}, "Abgebrochen"},
        {"de", "ErrProviderTimeout", {"OpenAI"}, "OpenAI hat nicht rechtzeitig geantwortet. Versuchen Sie es erneut."},
        {"de", "HotkeyDuplicateWarning", {"Ctrl+T", "Verbessern"},
         "Ctrl+T ist bereits durch „Verbessern“ belegt. Das bisherige Tastenkürzel wurde beibehalten."},
        {"fr", "StatusCancelled", {}, "Annulé"},
        {"fr", "OllamaBannerDownloading", {"42"}, "Téléchargement d’Ollama… 42\u00A0%"},
        {"fr", "ErrSourceTooLong", {"12\u00A0000", "10\u00A0000"},
         "Le texte est trop long pour être traduit\u00A0: 12\u00A0000 caractères, la limite est de 10\u00A0000."},
        {"es", "StatusCancelled", {}, "Cancelado"},
        {"es", "LongDocumentPrompt", {"12", "34.567", "5.678", "3", "Gemini"},
         "Documento largo — páginas: 12, caracteres: 34.567, palabras: 5.678. Llamadas a Gemini: 3. ¿Continuar?"},
        {"it", "StatusCancelled", {}, "Annullato"},
        {"it", "OnboardingTestModelUnavailable", {"OpenAI", "gpt-x"},
         "Il modello gpt-x non è disponibile per questo account OpenAI."},
        {"pt", "StatusCancelled", {}, "Cancelado"},
        {"pt", "ErrImageModelNoVision", {"llama3"},
         "O modelo “llama3” não consegue ler imagens. Escolha um modelo com visão em Preferências."},
        {"nl", "StatusCancelled", {}, "Geannuleerd"},
        {"nl", "ProviderTestOk", {"Hallo", "Claude"}, "Het werkt met Claude. Ontvangen vertaling: Hallo"},
        {"ro", "StatusCancelled", {}, "Anulat"},
        {"ro", "HotkeyReservedWarning", {"Ctrl+C"},
         "Ctrl+C este rezervată: aplicația o folosește pentru copiere și lipire. Comanda rapidă anterioară a fost "
         "păstrată."},
        {"da", "StatusCancelled", {}, "Annulleret"},
        {"sv", "StatusCancelled", {}, "Avbrutet"},
        {"no", "StatusCancelled", {}, "Avbrutt"},
        {"fi", "StatusCancelled", {}, "Peruttu"},
        {"pl", "StatusCancelled", {}, "Anulowano"},
        {"cs", "StatusCancelled", {}, "Zrušeno"},
        {"hu", "StatusCancelled", {}, "Megszakítva"},
        {"ru", "StatusCancelled", {}, "Отменено"},
        {"uk", "StatusCancelled", {}, "Скасовано"},
        {"el", "StatusCancelled", {}, "Ακυρώθηκε"},
        {"tr", "StatusCancelled", {}, "İptal edildi"},
        {"ar", "StatusCancelled", {}, "أُلغي"},
        {"he", "StatusCancelled", {}, "בוטל"},
        {"hi", "StatusCancelled", {}, "रद्द किया गया"},
        {"ja", "StatusCancelled", {}, "キャンセルしました"},
        {"zh", "StatusCancelled", {}, "已取消"},
        {"ko", "StatusCancelled", {}, "취소됨"},
        {"vi", "StatusCancelled", {}, "Đã hủy"},
        {"th", "StatusCancelled", {}, "ยกเลิกแล้ว"},
        {"id", "StatusCancelled", {}, "Dibatalkan"},
        {"ms", "StatusCancelled", {}, "Dibatalkan"},
    };
    for (const auto& c : cases) {
        // A thread of its own keeps the chosen language away from the thread that runs the tests.
        // The join inside the loop makes it fine to capture `c` by reference.
        std::thread([&] {
            i18n::set_language(c.code);
            // Both branches must have one type, hence the std::string around tr().
            const auto text = c.arguments.empty() ? std::string(i18n::tr(c.key)) : i18n::tr_args(c.key, c.arguments);
            EXPECT_EQ(text, c.expected) << c.code << ": key " << c.key;
            // The choice also changed the process language, which later tests without a choice of
            // their own would follow.
            i18n::set_language("en");
        }).join();
    }
}

TEST(LanguageSpotCheck, DatesInTheWordsOfEachLanguage) {
    struct Case {
        std::string_view code;
        std::string_view expected;
    };
    // One date in all languages shows that pattern and month name fit together. Some languages
    // need the form of the month used inside a date, such as "března" in Czech or "maaliskuuta" in
    // Finnish. In Hebrew the prefix comes from the pattern, not from the name.
    const Case cases[] = {
        {"en", "March 5, 2025"},
        {"de", "5. März 2025"},
        {"fr", "5 mars 2025"},
        {"es", "5 de marzo de 2025"},
        {"it", "5 marzo 2025"},
        {"pt", "5 de março de 2025"},
        {"nl", "5 maart 2025"},
        {"ro", "5 martie 2025"},
        {"da", "5. marts 2025"},
        {"sv", "5 mars 2025"},
        {"no", "5. mars 2025"},
        {"fi", "5. maaliskuuta 2025"},
        {"pl", "5 marca 2025"},
        {"cs", "5. března 2025"},
        {"hu", "2025. március 5."},
        {"ru", "5 марта 2025"},
        {"uk", "5 березня 2025"},
        {"el", "5 Μαρτίου 2025"},
        {"tr", "5 Mart 2025"},
        {"ar", "5 مارس 2025"},
        {"he", "5 במרץ 2025"},
        {"hi", "5 मार्च 2025"},
        {"ja", "2025年3月5日"},
        {"zh", "2025年3月5日"},
        {"ko", "2025년 3월 5일"},
        {"vi", "5 tháng 3, 2025"},
        {"th", "5 มีนาคม 2025"},
        {"id", "5 Maret 2025"},
        {"ms", "5 Mac 2025"},
    };
    for (const auto& c : cases) {
        std::thread([&] {
            i18n::set_language(c.code);
            // Uses the day 5 and the month 3, so that swapped markers would show in the text.
            EXPECT_EQ(i18n::format_date(2025y / March / 5), c.expected) << c.code;
            i18n::set_language("en");
        }).join();
    }
}

}  // namespace
}  // namespace vellumary
