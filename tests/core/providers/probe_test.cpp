/*
 * Checks how a key test is judged and how provider text is shortened for the reader. A verdict
 * comes from the error kind together with its text, since the wording can outrank the kind; an
 * outcome then adds detail, status and model, or the trimmed answer on success. Excerpts are one
 * line of limited length with the key masked. These are plain function calls on literals, so no
 * network or state is involved.
 */
#include "core/providers/probe.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using Kind = ProviderError::Kind;
using Verdict = KeyTestOutcome::Verdict;

TEST(ClassifyBody, Table) {
    // Words about quota or billing win over the kind in any case, so a rejected key with "BILLING"
    // is Limited. Wording about a missing model decides for UnexpectedStatus, and a 404 in the
    // text even for Net, but ProviderFailed with "not found" stays Failed. Without such words the
    // kind alone decides.
    const std::tuple<Kind, std::string_view, Verdict> cases[] = {
        {Kind::RateLimited, "HTTP 429: insufficient_quota", Verdict::Limited},
        {Kind::KeyRejected, "HTTP 401: check your BILLING", Verdict::Limited},
        {Kind::ProviderFailed, "Quota exceeded", Verdict::Limited},
        {Kind::KeyRejected, "HTTP 401: bad key", Verdict::KeyRejected},
        {Kind::NoKey, "no API key is configured", Verdict::KeyRejected},
        {Kind::AccessDenied, "HTTP 403: no", Verdict::AccessDenied},
        {Kind::NotFound, "whatever", Verdict::ModelNotFound},
        {Kind::QuotaExhausted, "", Verdict::Limited},
        {Kind::UnexpectedStatus, "HTTP 400: The model `x` does not exist", Verdict::ModelNotFound},
        {Kind::UnexpectedStatus, "HTTP 400: Model_Not_Found", Verdict::ModelNotFound},
        {Kind::UnexpectedStatus, "HTTP 400: Model x not found", Verdict::ModelNotFound},
        {Kind::ProviderFailed, "HTTP 500: not found", Verdict::Failed},
        {Kind::Net, "host h is not allowed", Verdict::Unreachable},
        {Kind::Timeout, "the provider did not answer in time", Verdict::Unreachable},
        {Kind::Net, "error 404 from proxy", Verdict::ModelNotFound},
        {Kind::Cancelled, "cancelled", Verdict::Failed},
        {Kind::Truncated, "", Verdict::Failed},
        {Kind::Unreadable, "unreadable answer: x", Verdict::Failed},
    };
    for (const auto& [kind, text, verdict] : cases) EXPECT_EQ(probe::classify_body(kind, text), verdict) << text;
}

TEST(KeyTestOutcomes, FromErrorsAndAnswers) {
    // The arguments after the kind are status, text, key and model.
    const auto failed = probe::outcome_from_error(Kind::ProviderFailed, 500, "HTTP 500: not found", "", "m");
    EXPECT_EQ(failed.kind, Verdict::Failed);
    EXPECT_EQ(failed.detail, "HTTP 500: not found");
    EXPECT_TRUE(failed.status_present);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.model, "m");

    // Status 0 stands for no HTTP answer, so it is reported as absent instead of as a number.
    const auto unreadable = probe::outcome_from_error(Kind::Unreadable, 0, "unreadable answer: x", "", "m");
    EXPECT_EQ(unreadable.detail, "unreadable answer: x");
    EXPECT_FALSE(unreadable.status_present);

    // A rejected key drops both text and status, although 401 was passed in. The verdict says
    // enough, and the text, which repeats the key here, goes no further.
    const auto rejected = probe::outcome_from_error(Kind::KeyRejected, 401, "HTTP 401: sk-secret", "sk-secret", "m");
    EXPECT_EQ(rejected.kind, Verdict::KeyRejected);
    EXPECT_EQ(rejected.detail, std::nullopt);
    EXPECT_FALSE(rejected.status_present);

    const auto works = probe::outcome_from_answer("  Bonjour, ceci est un test.\n", "m");
    EXPECT_EQ(works.kind, Verdict::Works);
    EXPECT_EQ(works.answer, "Bonjour, ceci est un test.");
    EXPECT_EQ(works.detail, std::nullopt);

    // U+3000, the ideographic space, counts as white space too. An answer that is blank after
    // trimming is a failure with its own detail, not a success with empty text.
    const auto empty = probe::outcome_from_answer(" \r\n \u3000", "m");
    EXPECT_EQ(empty.kind, Verdict::Failed);
    EXPECT_EQ(empty.detail, "The provider returned an empty translation.");
    EXPECT_FALSE(empty.status_present);
    EXPECT_EQ(empty.answer, std::nullopt);

    EXPECT_EQ(probe::failed_outcome("Choose a model first.", "").detail, "Choose a model first.");
    const auto unreachable = probe::unreachable_outcome("m");
    EXPECT_EQ(unreachable.kind, Verdict::Unreachable);
    EXPECT_EQ(unreachable.usage, std::nullopt);
}

TEST(ErrorExcerpt, FirstLineTrimmedAndCut) {
    // Lines holding nothing but white space are skipped, so the excerpt is the first line with
    // content. If there is none, the result is no value instead of an empty string.
    EXPECT_EQ(probe::error_excerpt("\n \r\nthird line\nfourth", ""), "third line");
    EXPECT_EQ(probe::error_excerpt("  \t\r\n\u00A0 ", ""), std::nullopt);
    EXPECT_EQ(probe::error_excerpt("", ""), std::nullopt);
    EXPECT_EQ(probe::error_excerpt(std::string(300, 'a'), ""), std::string(120, 'a'));
    // 120 characters, not bytes.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    // 130 characters of two bytes each are cut to 120, which is 240 bytes. Counting bytes would
    // leave just 60 characters.
    const auto cut = probe::error_excerpt(wide, "");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 240u);
}

TEST(ErrorExcerpt, TheKeyNeverReachesTheExcerpt) {
    const std::string key = "sk-AbCdEf0123456789";
    // Masking has to come before the cut: 110 x's leave room for ten characters, so cutting first
    // would show "sk-AbCdEf0", which no longer matches the key. Masked first, the text is 110 + 3
    // + 4 = 117 characters and fits. Controls, U+0085 and U+2028 are removed, a tab becomes a
    // space, and an ill-formed byte becomes U+FFFD. Some literals are split so that a hex escape
    // does not swallow the letters or digits after it.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        // Any ASCII case, every occurrence, "***" whatever the key's length.
        {"HTTP 401: SK-ABCDEF0123456789 is wrong, sk-abcdef0123456789!", key, "HTTP 401: *** is wrong, ***!"},
        // The sent (trimmed) key is masked too when the stored one has white space around it.
        {"bad key sk-AbCdEf0123456789.", "  " + key + "\n", "bad key ***."},
        {"bad key '  sk-AbCdEf0123456789\u00A0'", "  " + key + "\u00A0", "bad key '***'"},
        // A key straddling the cut is masked whole before the cut.
        {std::string(110, 'x') + key + "tail", key, std::string(110, 'x') + "***tail"},
        // A key broken by control characters is joined and masked; controls never reach the log.
        {"echo: sk-AbCdEf\x01" "0123456789 end", key, "echo: *** end"},
        {"line\x1b[31m red\x7f \xC2\x85next\xE2\x80\xA8x", "", "line[31m red nextx"},
        {"a\tb", "", "a b"},
        {"ill\xFF" "formed", "", "ill\xEF\xBF\xBD" "formed"},
    };
    for (const auto& [text, sent, expected] : cases) {
        const auto excerpt = probe::error_excerpt(text, sent);
        ASSERT_TRUE(excerpt) << text;
        // Digits have no case, so this search finds an unmasked key tail however the letters were
        // written.
        EXPECT_EQ(excerpt->find("0123456789"), std::string::npos) << *excerpt;
        EXPECT_EQ(*excerpt, expected) << text;
    }
}

}  // namespace
}  // namespace vellumary
