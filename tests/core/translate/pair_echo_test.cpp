/*
 * Checks what happens to a model's answer between its arrival and its display. TagGate holds back
 * the start of a streamed answer until a language tag such as "[de]" is found or ruled out.
 * read_tag and tag_prefix do this for whole texts. finish_answer then works out the languages of
 * source and output, and refuses an answer that only repeats its source. The last test turns a
 * network failure at a local server into an error that gives its address.
 */
#include "core/translate/echo.h"
#include "core/translate/lang.h"
#include "core/translate/local_server.h"
#include "core/translate/pair.h"

#include <gtest/gtest.h>

#include "stream_splits.h"

namespace vellumary {
namespace {

using test::splits;

TEST(TagGate, PiecesFromTheParts) {
    pair::TagGate gate;
    // Nothing is shown while the pieces could still form a tag. The white space after the tag is
    // swallowed too, and once the gate has decided, a later "[fr]" is ordinary text.
    EXPECT_EQ(gate.push("[d"), "");
    EXPECT_EQ(gate.push("e] "), "");
    EXPECT_EQ(gate.push("Hallo"), "Hallo");
    EXPECT_EQ(gate.push("[fr]"), "[fr]");

    pair::TagGate untagged;
    EXPECT_EQ(untagged.push("Hello"), "");
    // The held "Hello" comes out together with the new piece, so no text is lost when the tag is
    // ruled out.
    EXPECT_EQ(untagged.push(" world, friends"), "Hello world, friends");
    EXPECT_TRUE(untagged.decided);

    pair::TagGate only_tag;
    EXPECT_EQ(only_tag.push("[de]"), "");
    // At the end of the stream the caller has to call release. It drops a complete tag, but hands
    // out an answer too short to have been decided, such as "Ja" below.
    EXPECT_EQ(only_tag.release(), "");
    EXPECT_TRUE(only_tag.decided);

    pair::TagGate short_answer;
    EXPECT_EQ(short_answer.push("Ja"), "");
    EXPECT_EQ(short_answer.release(), "Ja");
}

TEST(TagGate, SameTextForEverySplit) {
    struct Case {
        std::string_view answer;
        std::string_view shown;
    };
    // A tag is exactly two letters in brackets at the very start, so a leading space, "[pt-BR]"
    // and "[x]" are all shown as text.
    const Case cases[] = {
        {"[de] Hallo Welt", "Hallo Welt"},
        {"[EN]\n\nText here", "Text here"},
        {"Hello world, friends", "Hello world, friends"},
        {" [en] x", " [en] x"},
        {"[pt-BR] Ol\u00e1", "[pt-BR] Ol\u00e1"},
        {"[de]", ""},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"[x] short", "[x] short"},
    };
    for (const auto& c : cases) {
        // The shown text must not depend on where the stream was cut, even in the middle of a tag
        // or of a two-byte character.
        for (const auto& pieces : splits(c.answer)) {
            pair::TagGate gate;
            std::string shown;
            for (const auto& piece : pieces) shown += gate.push(piece);
            shown += gate.release();
            EXPECT_EQ(shown, c.shown) << c.answer << " in " << pieces.size();
        }
    }
}

TEST(TagGate, HoldsAtMostTenCharacters) {
    pair::TagGate gate;
    // Ten characters are held although they take twenty bytes: the limit counts characters. The
    // eleventh rules out a tag and releases everything.
    EXPECT_EQ(gate.push("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), "");
    EXPECT_EQ(gate.push("x"), "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x");
}

TEST(PairTag, ReadTag) {
    // The tag is returned in lower case and the white space after it is removed, including U+3000
    // further down. Without a tag the text comes back unchanged, leading space included.
    EXPECT_EQ(pair::read_tag("[EN]  Text"), (pair::TagRead{"Text", "en"}));
    EXPECT_EQ(pair::read_tag(" [en] Text"), (pair::TagRead{" [en] Text", std::nullopt}));
    EXPECT_EQ(pair::read_tag("[de]"), (pair::TagRead{"", "de"}));
    EXPECT_EQ(pair::read_tag("[d1] x"), (pair::TagRead{"[d1] x", std::nullopt}));
    EXPECT_EQ(pair::read_tag("[xyz] x"), (pair::TagRead{"[xyz] x", std::nullopt}));
    EXPECT_EQ(pair::read_tag("[fr]\u3000Salut"), (pair::TagRead{"Salut", "fr"}));
    // rest is the byte offset of the text after the tag and its white space: 4 + 1 + 1 = 6. For
    // "abc", which has no tag, it is 3, the length of the text.
    EXPECT_EQ(pair::tag_prefix("[de] \nHallo").rest, 6u);
    EXPECT_FALSE(pair::tag_prefix("[d").found);
    EXPECT_EQ(pair::tag_prefix("abc").rest, 3u);
}

TEST(PairTag, WarningTextIsExact) {
    // The dash is U+2014, spelled out as its three UTF-8 bytes.
    EXPECT_EQ(pair::missing_tag_warning,
              "[Translate] Pair mode: no [xx] tag in the model output \xe2\x80\x94 direction assumed to be the primary "
              "target, metadata may be wrong.");
    // Counted in bytes: the dash takes three, so the text has 123 characters.
    EXPECT_EQ(pair::missing_tag_warning.size(), 125u);
}

class Texts : public errors::TextLookup {
public:
    std::string tr(std::string_view key) const override { return std::string(key); }
    std::string tr_args(std::string_view key, const std::vector<std::string>&) const override {
        return std::string(key);
    }
};

// Leaves pair_language, source_language and output_language unset; tests that need them set them
// afterwards.
RequestSummary summary(std::string source, std::string target) {
    RequestSummary out;
    out.source_text = std::move(source);
    out.provider_id = "OpenAI";
    out.target_language = std::move(target);
    return out;
}

FinishedAnswer finished(const AnswerOutcome& outcome) {
    const auto* done = std::get_if<AnswerOutcome::Finished>(&outcome.value);
    // Any other outcome gives a placeholder text, so the comparison fails with a readable value
    // and no null pointer is followed.
    return done ? done->answer : FinishedAnswer{"<not finished>", {}, {}, {}};
}

TEST(FinishAnswer, PairModeDirections) {
    RequestSummary pair_mode = summary("Hallo", "de");
    pair_mode.pair_language = "en";
    struct Case {
        std::string_view answer;
        FinishedAnswer expected;
    };
    // The tag names the language of the source. "[de]" equals the target, so the answer must be in
    // the other language of the pair, "en". "[fr]" is not the target, so the output is "de".
    // Without a tag the source stays unknown, the output is taken to be the target, and the
    // warning is attached.
    const Case cases[] = {
        {"[de] Hello", {"Hello", "de", "en", {}}},
        {"[DE] Hello", {"Hello", "de", "en", {}}},
        {"[fr] Hallo", {"Hallo", "fr", "de", {}}},
        {"Hallo", {"Hallo", "", "de", pair::missing_tag_warning}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(finished(echo::finish_answer(pair_mode, c.answer, false, nullptr, Texts{})), c.expected)
            << c.answer;
    }
    // When both languages are already settled in the request, an answer without a tag takes them
    // over and needs no warning.
    RequestSummary settled = pair_mode;
    settled.source_language = "de";
    settled.output_language = "en";
    EXPECT_EQ(finished(echo::finish_answer(settled, "Hello", false, nullptr, Texts{})),
              (FinishedAnswer{"Hello", "de", "en", {}}));
    // Outside pair mode a missing tag is normal, so there is no warning either.
    EXPECT_EQ(finished(echo::finish_answer(summary("Hallo", "de"), "Hallo", false, nullptr, Texts{})),
              (FinishedAnswer{"Hallo", "", "de", {}}));
}

TEST(FinishAnswer, FailedJobs) {
    const RequestSummary request = summary("x", "de");
    const JobError cancelled = JobError::Provider{ProviderError::Cancelled{}};
    // A cancelled job has no outcome to show, while any other job error becomes Failed. Below, the
    // text "partial" is then not delivered as an answer.
    EXPECT_EQ(echo::finish_answer(request, "", true, &cancelled, Texts{}), AnswerOutcome{AnswerOutcome::Nothing{}});
    const JobError empty = JobError::AnswerEmpty{};
    EXPECT_EQ(echo::finish_answer(request, "partial", true, &empty, Texts{}),
              AnswerOutcome{AnswerOutcome::Failed{TranslateError::AnswerEmpty{"OpenAI"}}});
}

TEST(FinishAnswer, EchoVerdicts) {
    struct Case {
        std::string_view source;
        std::string_view answer;
        std::string_view target;
        bool improve;
        bool echo;
    };
    // Case and runs of white space do not hide an echo. A target in the same language, here
    // "en-GB" for "[en]", or an improve request makes an unchanged text legitimate. 14 letters are
    // too few to judge, 15 are enough. The count alone does not decide: the line starting with
    // "Version" has 28 letters and passes, and so does the one where each word has a dot inside,
    // with 17.
    const Case cases[] = {
        {"The quick brown fox jumps", "[en] the  quick brown fox jumps", "de", false, true},
        {"The quick brown fox jumps", "[en] the  quick brown fox jumps", "en-GB", false, false},
        {"The quick brown fox jumps", "[en] the  quick brown fox jumps", "de", true, false},
        {"The quick brown fox jumps", "[en] Der schnelle braune Fuchs", "de", false, false},
        {"getValueFromCache() = cache_lookup(key_1)", "[en] getValueFromCache() = cache_lookup(key_1)", "de", false,
         false},
        {"abcdefg hijklmn", "[en] abcdefg hijklmn", "de", false, false},   // 14 letters
        {"abcdefg hijklmno", "[en] abcdefg hijklmno", "de", false, true},  // 15 letters
        {"Version 2 Build 3 Release Candidate", "[en] Version 2 Build 3 Release Candidate", "de", false, false},
        {"see e.g. www.example.com now ok", "[en] see e.g. www.example.com now ok", "de", false, true},
        {"e.g. i.e. www.x.org a.b etc.x", "[en] e.g. i.e. www.x.org a.b etc.x", "de", false, false},
        {"caf\u00e9 cr\u00e8me br\u00fbl\u00e9e ici", "[fr] CAF\u00c9 CR\u00c8ME BR\u00dbL\u00c9E ICI", "de",
         false, true},
    };
    for (const auto& c : cases) {
        RequestSummary request = summary(std::string(c.source), std::string(c.target));
        request.improve = c.improve;
        const AnswerOutcome outcome = echo::finish_answer(request, c.answer, false, nullptr, Texts{});
        // Compares with the exact error, so a failure for another reason does not count as an
        // echo.
        const bool refused = outcome == AnswerOutcome{AnswerOutcome::Failed{TranslateError::SourceEchoed{}}};
        EXPECT_EQ(refused, c.echo) << c.source << " / " << c.target;
    }
}

TEST(FinishAnswer, EchoWithoutTagUsesTheConfiguredSource) {
    RequestSummary request = summary("the quick brown fox jumps", "de");
    // Without a tag or a configured source language the language of the answer is unknown, so even
    // an identical text is accepted. With "en" set below, the same answer is refused.
    EXPECT_FALSE(std::holds_alternative<AnswerOutcome::Failed>(
        echo::finish_answer(request, "the quick brown fox jumps", false, nullptr, Texts{}).value));
    request.source_language = "en";
    EXPECT_TRUE(std::holds_alternative<AnswerOutcome::Failed>(
        echo::finish_answer(request, "the quick brown fox jumps", false, nullptr, Texts{}).value));
}

TEST(Echo, CollapseWhitespaceAndPrimarySubtag) {
    // White space here includes U+3000 and U+00A0. Each run becomes one space, and none is left at
    // the ends.
    EXPECT_EQ(echo::collapse_whitespace("  a \t\n b\u3000\u00a0c  "), "a b c");
    EXPECT_EQ(echo::collapse_whitespace(""), "");
    // Outer spaces are dropped and the tag is cut at the first hyphen or underscore, so "-x" has
    // an empty primary subtag.
    EXPECT_EQ(lang::primary_subtag(" en-GB"), "en");
    EXPECT_EQ(lang::primary_subtag("pt_BR"), "pt");
    EXPECT_EQ(lang::primary_subtag(" de "), "de");
    EXPECT_EQ(lang::primary_subtag("-x"), "");
}

TEST(PairTag, CachedAnswerMetadata) {
    RequestSummary request = summary("Hallo", "de");
    request.pair_language = "en";
    // An empty source language in pair mode means that no tag was read when the answer was made,
    // so the warning is given again.
    EXPECT_EQ(pair::answer_metadata(request, "Hello", "", "de"),
              (FinishedAnswer{"Hello", "", "de", pair::missing_tag_warning}));
    EXPECT_EQ(pair::answer_metadata(request, "Hello", "de", "en"), (FinishedAnswer{"Hello", "de", "en", {}}));
    // A cached answer is never tested for an echo.
    EXPECT_EQ(pair::answer_metadata(summary("the quick brown fox", "de"), "the quick brown fox", "en", "de").text,
              "the quick brown fox");
}

TEST(LocalServer, NetworkFailureNamesTheServer) {
    const TranslateError network = TranslateError::Network{"localhost"};
    // Only a network failure at a local server is replaced, and the new error carries the address
    // in place of the host. A fixed address or a timeout leaves the error as it was.
    EXPECT_EQ(errors::for_local_server(network, BaseUrl::Kind::LocalServer, "http://localhost:11434"),
              TranslateError{TranslateError::OllamaUnreachable{"http://localhost:11434"}});
    EXPECT_EQ(errors::for_local_server(network, BaseUrl::Kind::Fixed, "http://localhost:11434"), network);
    const TranslateError timeout = TranslateError::Timeout{"Ollama"};
    EXPECT_EQ(errors::for_local_server(timeout, BaseUrl::Kind::LocalServer, "x"), timeout);
}

}  // namespace
}  // namespace vellumary
