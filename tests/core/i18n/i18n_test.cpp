/*
 * Checks the way of an interface text from its source lines to the screen: parsing into a table,
 * laying added text over base text, looking up a key in the current language and filling its
 * numbered markers. It also holds the English catalogue to its naming and numbering rules and
 * checks how a thread finds its language. The language has a process-wide and a per-thread side,
 * so tests that change it run on threads of their own and restore English at the end. Last come
 * the messages for a failed key test, which are built on the same lookup.
 */
#include "core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "core/i18n/embedded_texts.h"
#include "core/onboarding/onboarding.h"

namespace vellumary {
namespace {

// Runs `body` on a fresh thread (whose language is unset) and puts the process back on English.
template <typename Body>
void on_fresh_thread(Body body) {
    // The join ends the thread before this function returns, so capturing `body` by reference is
    // fine.
    std::thread([&] {
        body();
        i18n::set_language("en");
    }).join();
}

std::set<std::string> markers_of(std::string_view text) {
    static const std::regex marker(R"(\{[0-9]+(:N0)?\})");
    std::set<std::string> found;
    // The iterator walks a std::string, which must live as long as the loop.
    const std::string copy(text);
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), marker); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST(TextSyntax, ReadsKeyValueLines) {
    // Only the first "=" splits a line, and the blanks around both sides go, as does a carriage
    // return. The escapes are \n and a doubled backslash; "\t" and a lone backslash at the end
    // stay as they are. A line without "=" is skipped, an empty key is kept, and the last of two
    // equal keys wins.
    const std::string text =
        "# comment\n"
        "   # indented comment = not a key\n"
        "\n"
        "Plain = Hello\n"
        "Tight=No blanks\r\n"
        "Equals = a = b = c\n"
        "Break = one\\ntwo\n"
        "Backslash = C:\\\\temp\n"
        "Tab = keeps\\t\n"
        "Trailing = ends in \\\n"
        "NoEquals\n"
        " = empty key\n"
        "Twice = first\n"
        "Twice = second\n";
    const auto table = i18n::parse_text(text);
    const i18n::TextTable expected{
        {"Plain", "Hello"},          {"Tight", "No blanks"},  {"Equals", "a = b = c"},
        {"Break", "one\ntwo"},       {"Backslash", "C:\\temp"}, {"Tab", "keeps\\t"},
        {"Trailing", "ends in \\"}, {"", "empty key"},       {"Twice", "second"},
    };
    EXPECT_EQ(table, expected);
}

TEST(TextSyntax, AddedTextWinsOverBaseText) {
    const auto table = i18n::build_table("A = base\nB = only base\n", "A = added\nC = only added\n");
    EXPECT_EQ(table, (i18n::TextTable{{"A", "added"}, {"B", "only base"}, {"C", "only added"}}));
}

TEST(MarkerFilling, TableOfCases) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> arguments;
        std::string_view expected;
    };
    // A marker without an argument stays in the text, as does a number too large to read. "{+1}",
    // "{0:}" and "{1:N0}" count as markers, "{0:N2}" and "{-0}" do not. Inserted text isn't
    // scanned again: filling "{0}{0}" with "{0}" gives "{0}{0}".
    const Case cases[] = {
        {"{0} and {1}", {"a"}, "a and {1}"},
        {"{0} and {1:N0}", {"a", "1,234"}, "a and 1,234"},
        {"{+1}", {"a", "b"}, "b"},
        {"{{0}}", {"x"}, "{x}"},
        {"lone } brace", {"x"}, "lone } brace"},
        {"open { without close {0", {"x"}, "open { without close {0"},
        {"{0:N2} {-0} {a} {+} {-} {} {0:}", {"x"}, "{0:N2} {-0} {a} {+} {-} {} x"},
        {"{99999999999999999999}", {"x"}, "{99999999999999999999}"},
        {"{0}{0}", {"{0}"}, "{0}{0}"},
        {"no markers", {"unused"}, "no markers"},
        {"{1}{0}", {"a", "b", "c"}, "ba"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i18n::fill_markers(c.text, c.arguments), c.expected) << c.text;
    }
}

TEST(Lookup, UnknownKeyComesBackAndFillsItsOwnMarkers) {
    EXPECT_EQ(i18n::tr("NoSuchKey"), "NoSuchKey");
    // The key itself serves as the text, so its markers are filled too.
    EXPECT_EQ(i18n::tr_args("No {0} key", {"such"}), "No such key");
}

TEST(Lookup, EnglishTextsOfTheCatalogue) {
    EXPECT_EQ(i18n::tr("StatusTranslating"), "Translating...");
    EXPECT_EQ(i18n::tr("OllamaStatusStarting"), "Starting Ollama…");
    EXPECT_EQ(i18n::tr_args("StatusReadingImage", {"Claude"}), "Reading the image with Claude…");
    EXPECT_EQ(i18n::tr_args("ErrProviderFailed", {"OpenAI", "HTTP 500"}),
              "OpenAI could not translate this text (HTTP 500). Try again, or choose another model.");
    // Finding real line breaks here shows that the \n escapes of the catalogue were decoded.
    EXPECT_NE(i18n::tr("StatusAccessibilityDenied").find("translation.\n\nOpen System"), std::string_view::npos);
    // tr() leaves markers alone; only tr_args() fills them.
    EXPECT_EQ(i18n::tr("UsageDate"), "{1} {0}, {2}");
}

TEST(Catalogue, EnglishHoldsEveryKeyOnceInOneOfItsTwoTexts) {
    std::string_view base;
    std::string_view added;
    for (const auto& text : i18n::embedded_texts()) {
        if (text.code != "en") continue;
        const std::string_view bytes(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size());
        (text.part == i18n::base_part ? base : added) = bytes;
    }
    const auto base_table = i18n::parse_text(base);
    const auto added_table = i18n::parse_text(added);
    // parse_text drops the earlier of two equal keys, so a key given twice shows up as a count
    // that is too low. Both numbers have to move with the catalogue.
    EXPECT_EQ(base_table.size(), 208U);
    EXPECT_EQ(added_table.size(), 132U);
    for (const auto& [key, value] : added_table) EXPECT_FALSE(base_table.contains(key)) << key;
    for (const auto* table : {&base_table, &added_table}) {
        for (const auto& [key, value] : *table) {
            EXPECT_FALSE(value.empty()) << key;
            // std::isupper is undefined for negative values, hence the cast to unsigned char.
            EXPECT_TRUE(!key.empty() && std::isupper(static_cast<unsigned char>(key[0])) &&
                        std::ranges::all_of(key, [](unsigned char c) { return std::isalnum(c) != 0; }))
                << key;
        }
    }
    // The key names which arguments a caller passes: texts name them from {0} without gaps.
    for (const auto* table : {&base_table, &added_table}) {
        for (const auto& [key, value] : *table) {
            std::set<int> numbers;
            // substr(1) drops the brace and stoi stops at the first non-digit: "{1:N0}" gives 1.
            // The set counts {1} and {1:N0} as one number.
            for (const auto& marker : markers_of(value)) numbers.insert(std::stoi(marker.substr(1)));
            if (!numbers.empty()) {
                // Numbers 0, 1, 2 give 2 + 1 = 3 for three entries; 0 and 2 give 3 for two and
                // fail.
                EXPECT_EQ(*numbers.rbegin() + 1, static_cast<int>(numbers.size())) << key;
            }
        }
    }
}

TEST(Language, ThreadFollowsTheProcessUntilItChoosesItsOwn) {
    on_fresh_thread([] {
        EXPECT_EQ(i18n::current_language(), i18n::english_index);
        i18n::set_language("FR");
        EXPECT_EQ(i18n::current_language(), 8);
        // The outer thread's choice also became the process language, which an unset thread sees.
        std::thread([] {
            EXPECT_EQ(i18n::current_language(), 8);  // unset: follows the process
            i18n::set_language("de ");
            EXPECT_EQ(i18n::current_language(), 3);
        }).join();
        EXPECT_EQ(i18n::current_language(), 8);  // keeps its own choice
        // A thread without a choice now gets 3, so the inner thread's "de " replaced the process
        // language although the outer thread still keeps 8.
        std::thread([] { EXPECT_EQ(i18n::current_language(), 3); }).join();
        EXPECT_EQ(i18n::tr("StatusCancelled"), "Annulé");
    });
}

TEST(Language, CodesMatchTrimmedIgnoringAsciiCase) {
    struct Case {
        std::string_view code;
        uint8_t index;
    };
    // A code that matches no row gives 5, the place of English. "deu" and "d" show that neither
    // longer nor shorter forms match.
    const Case cases[] = {{"de", 3}, {"DE", 3}, {"de ", 3}, {" zh\t", 28}, {"ar", 0},
                          {"xx", 5}, {"", 5},   {"d", 5},   {"deu", 5},    {"nb", 5}};
    for (const auto& c : cases) EXPECT_EQ(i18n::language_index(c.code), c.index) << c.code;
    for (std::size_t i = 0; i < i18n::LANGUAGE_ROWS.size(); ++i) {
        EXPECT_EQ(i18n::language_index(i18n::LANGUAGE_ROWS[i].code), i);
        if (i > 0) {
            // Strictly ascending codes also rule out a code that stands twice.
            EXPECT_LT(i18n::LANGUAGE_ROWS[i - 1].code, i18n::LANGUAGE_ROWS[i].code);
        }
    }
}

TEST(KeyTestText, KindsThatTellTheUserSomething) {
    using E = ProviderError;
    // The status number or waiting time inside an error doesn't show in the text; only its kind
    // and the provider name do.
    EXPECT_EQ(onboarding::key_test_text(E::QuotaExhausted{}, "Gemini"),
              "Your Gemini account has no credit left or has reached its limit.");
    EXPECT_EQ(onboarding::key_test_text(E::KeyRejected{401}, "Grok"),
              "Grok refuses this key. Check that you copied it in full.");
    EXPECT_EQ(onboarding::key_test_text(E::RateLimited{std::chrono::seconds(3)}, "Claude"),
              "Claude receives too many requests. Try again in a moment.");
    EXPECT_EQ(onboarding::key_test_key(E::Kind::AccessDenied), "ErrProviderAccessDenied");
    EXPECT_EQ(onboarding::key_test_key(E::Kind::NoKey), "ErrProviderNoKey");
    // These kinds give no text at all, which differs from an empty one.
    const ProviderError silent[] = {E::NotFound{},  E::ProviderFailed{500}, E::UnexpectedStatus{418},
                                    E::Net{NetError::Cancelled{}}, E::Timeout{}, E::Cancelled{},
                                    E::Truncated{}, E::Unreadable{"body"}};
    for (const auto& error : silent) EXPECT_EQ(onboarding::key_test_text(error, "OpenAI"), std::nullopt);
}

}  // namespace
}  // namespace vellumary
