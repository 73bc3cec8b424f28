/*
 * Checks the path of a failure from the network layer to the words a user reads. A NetError or an
 * HTTP status becomes a ProviderError, that or a JobError becomes a TranslateError, and a
 * TextLookup turns the result into text. Two small lookups stand in for the catalogue: one exposes
 * the chosen key and arguments, the other gives readable English. Captured log records show which
 * conversions also write a line, and with what level and wording.
 */
#include "core/translate/errors.h"

#include "core/base/log.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <map>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Writes "Key(arg,arg)" so that a test sees the key and the arguments chosen.
class KeyLookup : public errors::TextLookup {
public:
    std::string tr(std::string_view key) const override { return std::string(key); }
    std::string tr_args(std::string_view key, const std::vector<std::string>& args) const override {
        std::string out = std::string(key) + "(";
        // With no arguments the result is still "Key()", so a bare "Key" in an expected text
        // proves that tr was called and not tr_args.
        for (std::size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
        return out + ")";
    }
};

// A few English texts with "{0}" and "{1}" markers.
class EnglishLookup : public errors::TextLookup {
public:
    std::string tr(std::string_view key) const override {
        static const std::map<std::string_view, std::string_view> texts{
            {"OnboardingTestKeyRejected", "{0} refuses this key. Check that you copied it in full."},
            {"ErrTranslationInterrupted",
             "Translation interrupted at part {0}/{1}; the text already translated is kept."},
            {"ErrTranslationFailed", "Translation failed"},
            {"ErrProviderUnexpected", "{0} returned an unexpected answer."},
        };
        const auto found = texts.find(key);
        // A key missing from the table comes back unchanged, so a test that reaches an unlisted
        // text shows the key in its failure message.
        return found == texts.end() ? std::string(key) : std::string(found->second);
    }
    std::string tr_args(std::string_view key, const std::vector<std::string>& args) const override {
        std::string text = tr(key);
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string marker = "{" + std::to_string(i) + "}";
            // Each search starts again at the front of the text, so an argument must not contain
            // its own marker or the loop would not end. Markers without an argument stay as they
            // are.
            for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
                text.replace(at, marker.size(), args[i]);
            }
        }
        return text;
    }
};

// Collects log records for the length of a test.
TEST(ClassifyStatus, Table) {
    const ProviderError quota = ProviderError::QuotaExhausted{};
    // The table fixes which evidence wins. For 400 and 403 the body is read: a quota phrase gives
    // QuotaExhausted, an invalid-key phrase gives KeyRejected, and without either the status
    // decides. For 429 a quota phrase separates an empty account from a mere rate limit. For 401,
    // 404, 405 and 503 the body changes nothing, even when it speaks of billing or quota. The
    // edges 499, 500, 599 and 600 show that ProviderFailed covers exactly the 5xx range.
    const std::tuple<uint16_t, std::string_view, ProviderError> cases[] = {
        {400, "{\"code\":\"Insufficient_Quota\"}", quota},
        {400, "API_KEY_INVALID", ProviderError::KeyRejected{400}},
        {400, "", ProviderError::UnexpectedStatus{400}},
        {401, "billing", ProviderError::KeyRejected{401}},
        {402, "", quota},
        {403, "your Billing details", quota},
        {403, "api_key_invalid", ProviderError::KeyRejected{403}},
        {403, "api_key_invali", ProviderError::AccessDenied{403}},
        {404, "insufficient_quota", ProviderError::NotFound{}},
        {429, "check your credit balance", quota},
        {429, "slow down", ProviderError::RateLimited{}},
        {499, "", ProviderError::UnexpectedStatus{499}},
        {500, "", ProviderError::ProviderFailed{500}},
        {503, "billing", ProviderError::ProviderFailed{503}},
        {599, "", ProviderError::ProviderFailed{599}},
        {600, "", ProviderError::UnexpectedStatus{600}},
        {302, "", ProviderError::UnexpectedStatus{302}},
        {405, "quota", ProviderError::UnexpectedStatus{405}},
    };
    for (const auto& [status, body, expected] : cases) {
        EXPECT_EQ(errors::classify_status(status, body), expected) << status << " " << body;
    }
    // The length is given because a view built from the bare literal would end at the leading NUL.
    // 1 + 1 + 18 = 20 bytes. The phrase must be found past a NUL and an ill-formed byte, whatever
    // its case.
    EXPECT_EQ(errors::classify_status(400, std::string_view("\0\xFFinsufficient_QUOTA", 20)), quota);
}

TEST(ProviderErrorText, FixedTexts) {
    // These texts cut a retry delay down to whole seconds: 2900 ms reads as 2 s and 400 ms as 0 s.
    // The texts for the user round up instead, as the ToTranslateError table shows.
    const std::pair<ProviderError, std::string_view> cases[] = {
        {ProviderError::KeyRejected{401}, "the API key was refused (HTTP 401)"},
        {ProviderError::AccessDenied{403},
         "the API key is recognized but has no access to this model or service (HTTP 403)"},
        {ProviderError::NoKey{}, "no API key is configured"},
        {ProviderError::NotFound{}, "model or endpoint not found (HTTP 404)"},
        {ProviderError::RateLimited{}, "rate limited (HTTP 429)"},
        {ProviderError::RateLimited{2900ms}, "rate limited (HTTP 429), retry in 2 s"},
        {ProviderError::RateLimited{400ms}, "rate limited (HTTP 429), retry in 0 s"},
        {ProviderError::QuotaExhausted{}, "the account's quota or credit is exhausted"},
        {ProviderError::ProviderFailed{502}, "the provider failed (HTTP 502)"},
        {ProviderError::UnexpectedStatus{302}, "unexpected HTTP status 302"},
        {ProviderError::Net{NetError::HostNotAllowed{"x.example"}}, "host x.example is not allowed"},
        {ProviderError::Timeout{}, "the provider did not answer in time"},
        {ProviderError::Cancelled{}, "cancelled"},
        {ProviderError::Truncated{}, "the translation was cut at the model's length limit"},
        {ProviderError::Unreadable{"an unreadable stream event"}, "unreadable answer: an unreadable stream event"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(errors::provider_error_text(error), text);
        // The fmt formatter has to give the same words, since a ProviderError can be formatted
        // straight into a message.
        EXPECT_EQ(fmt::format("{}", error), text);
    }
}

TEST(FromNetError, Table) {
    // NoAnswer and Stalled both become Timeout and lose their durations. A Status goes through the
    // same classification as above, so 429 with a quota phrase is QuotaExhausted and not
    // RateLimited. The address and connection failures are kept whole inside Net, where later
    // steps can still tell them apart.
    const std::pair<NetError, ProviderError> cases[] = {
        {NetError::NoAnswer{30s}, ProviderError::Timeout{}},
        {NetError::Stalled{60s}, ProviderError::Timeout{}},
        {NetError::Cancelled{}, ProviderError::Cancelled{}},
        {NetError::Status{401, "", false, "5"}, ProviderError::KeyRejected{401}},
        {NetError::Status{429, "insufficient_quota", false, {}}, ProviderError::QuotaExhausted{}},
        {NetError::HostNotAllowed{"h"}, ProviderError::Net{NetError::HostNotAllowed{"h"}}},
        {NetError::InvalidUrl{}, ProviderError::Net{NetError::InvalidUrl{}}},
        {NetError::Network{"reset"}, ProviderError::Net{NetError::Network{"reset"}}},
    };
    for (const auto& [net, provider] : cases) EXPECT_EQ(errors::from_net_error(net), provider);
}

TEST(ToTranslateError, MappingAndLogLines) {
    const KeyLookup keys;
    struct Case {
        ProviderError error;
        std::string_view text;  // through KeyLookup
        std::string_view log;   // empty: nothing logged
    };
    // In the log column "x" stands for the usual line, "OllamaCloud failed: " and the fixed text
    // of the error; other lines are written in full. Retry delays are rounded up, so that the user
    // is not told to come back too early: 200 ms gives 1, 3 s stays 3 and 3100 ms gives 4.
    // Cancelled gives the general failure text without a log line, but wrapped in Net it counts as
    // an unexpected answer and is logged.
    const Case cases[] = {
        {ProviderError::KeyRejected{401}, "OnboardingTestKeyRejected(Ollama Cloud)",
         "warn vellumary_core::translate::errors OllamaCloud failed: the API key was refused (HTTP 401)"},
        {ProviderError::AccessDenied{403}, "ErrProviderAccessDenied(Ollama Cloud)", "x"},
        {ProviderError::NoKey{}, "ErrProviderNoKey(Ollama Cloud)", "x"},
        {ProviderError::NotFound{}, "ErrProviderFailed(Ollama Cloud,HTTP 404)", "x"},
        {ProviderError::RateLimited{}, "ErrProviderRateLimited(Ollama Cloud)", "x"},
        {ProviderError::RateLimited{200ms}, "ErrProviderRateLimitedRetry(Ollama Cloud,1)", "x"},
        {ProviderError::RateLimited{3s}, "ErrProviderRateLimitedRetry(Ollama Cloud,3)", "x"},
        {ProviderError::RateLimited{3100ms}, "ErrProviderRateLimitedRetry(Ollama Cloud,4)", "x"},
        {ProviderError::QuotaExhausted{}, "OnboardingTestQuota(Ollama Cloud)", "x"},
        {ProviderError::ProviderFailed{503}, "ErrProviderFailed(Ollama Cloud,HTTP 503)", "x"},
        {ProviderError::UnexpectedStatus{302}, "ErrProviderFailed(Ollama Cloud,HTTP 302)", "x"},
        {ProviderError::Net{NetError::InvalidUrl{}}, "ErrProviderSettingAddress(Ollama Cloud)", "x"},
        {ProviderError::Net{NetError::UnsupportedScheme{"ftp"}}, "ErrProviderSettingAddress(Ollama Cloud)", "x"},
        {ProviderError::Net{NetError::HostNotAllowed{"h"}}, "ErrProviderSettingAddress(Ollama Cloud)", "x"},
        {ProviderError::Net{NetError::CredentialsOverHttp{"10.0.0.9"}},
         "ErrProviderSettingKeyHttp(Ollama Cloud,10.0.0.9)", "x"},
        {ProviderError::Net{NetError::ClientUnavailable{"tls"}}, "ErrProviderSettingClient", "x"},
        {ProviderError::Net{NetError::Network{"refused"}}, "OnboardingTestNetwork(Ollama Cloud)",
         "warn vellumary_core::translate::errors OllamaCloud could not be reached: network error: refused"},
        {ProviderError::Net{NetError::Cancelled{}}, "ErrProviderUnexpected(Ollama Cloud)",
         "warn vellumary_core::translate::errors OllamaCloud: cancelled"},
        {ProviderError::Timeout{}, "ErrProviderTimeout(Ollama Cloud)", "x"},
        {ProviderError::Cancelled{}, "ErrTranslationFailed", ""},
        {ProviderError::Truncated{}, "ErrTranslationTruncated(Ollama Cloud)", ""},
        {ProviderError::Unreadable{"r"}, "ErrProviderUnreadable(Ollama Cloud)", "x"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that the count of one record below belongs to this
        // conversion alone.
        const test::CapturedLog capture;
        // The id "OllamaCloud" goes in. The text for the user shows the display name "Ollama
        // Cloud", while the log line keeps the id.
        const TranslateError shown = errors::to_translate_error("OllamaCloud", c.error, keys);
        EXPECT_EQ(errors::translate_error_text(shown, keys), c.text);
        if (c.log.empty()) {
            EXPECT_TRUE(capture.tagged().empty()) << c.text;
        } else if (c.log == "x") {
            ASSERT_EQ(capture.tagged().size(), 1u) << c.text;
            // The expected line is built from provider_error_text, so the log and the fixed texts
            // cannot drift apart unnoticed.
            EXPECT_EQ(capture.tagged()[0], "warn vellumary_core::translate::errors OllamaCloud failed: " +
                                            errors::provider_error_text(c.error));
        } else {
            ASSERT_EQ(capture.tagged().size(), 1u) << c.text;
            EXPECT_EQ(capture.tagged()[0], c.log);
        }
    }
}

TEST(ToTranslateError, EnglishTextsAndUnknownIds) {
    const EnglishLookup english;
    const test::CapturedLog capture;
    const auto shown = errors::to_translate_error("OllamaCloud", ProviderError::KeyRejected{401}, english);
    EXPECT_EQ(errors::translate_error_text(shown, english),
              "Ollama Cloud refuses this key. Check that you copied it in full.");
    // An id without a display name of its own is shown as it stands.
    const auto unknown = errors::to_translate_error("MyServer", ProviderError::KeyRejected{401}, english);
    EXPECT_EQ(errors::translate_error_text(unknown, english), "MyServer refuses this key. Check that you copied it in full.");
    EXPECT_EQ(errors::translate_error_text(TranslateError::TranslationInterrupted{3, 7}, english),
              "Translation interrupted at part 3/7; the text already translated is kept.");
    // A blank message would show the user nothing, so the general failure text replaces it. A
    // message with any visible character is passed on with its outer spaces untouched, as the next
    // check shows.
    EXPECT_EQ(errors::translate_error_text(TranslateError::Message{"   "}, english), "Translation failed");
    EXPECT_EQ(errors::translate_error_text(TranslateError::Message{" a message "}, english), " a message ");
    // A Status already wrapped in Net is not classified again here. That happens earlier, in
    // from_net_error, so what arrives in this form is reported as an unexpected answer.
    EXPECT_EQ(errors::translate_error_text(
                  errors::to_translate_error("Grok", ProviderError::Net{NetError::Status{}}, english), english),
              "Grok returned an unexpected answer.");
}

TEST(TranslateErrorText, KeysOfTheVariantsWithoutProvider) {
    const KeyLookup keys;
    // SourceTooLong carries two numbers, yet its expected text has no parentheses: the key is
    // looked up without arguments and the numbers are not part of the result. The variants that
    // name a provider, a model's provider or an address pass exactly that one argument.
    const std::pair<TranslateError, std::string_view> cases[] = {
        {TranslateError::NoProvider{}, "ErrNoProvider"},
        {TranslateError::NoModel{"Gemini"}, "ErrNoModel(Gemini)"},
        {TranslateError::SourceTooLong{12345, 6000}, "ErrSourceTooLong"},
        {TranslateError::SourceEchoed{}, "ErrSourceEchoed"},
        {TranslateError::OllamaUnreachable{"http://localhost:11434"}, "ErrOllamaUnreachable(http://localhost:11434)"},
        {TranslateError::AnswerBlocked{"Gemini"}, "ErrAnswerBlocked(Gemini)"},
        {TranslateError::AnswerEmpty{"Gemini"}, "ErrAnswerEmpty(Gemini)"},
        {TranslateError::AnswerInterrupted{"Gemini"}, "ErrAnswerInterrupted(Gemini)"},
        {TranslateError::NetworkUnavailable{}, "ErrNetworkUnavailable"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(errors::translate_error_text(error, keys), text);
}

TEST(JobErrorToTranslateError, Table) {
    const KeyLookup keys;
    const test::CapturedLog capture;
    // A cancelled job has nothing to tell the user, so there is no error at all, in contrast to
    // to_translate_error, which gives the general failure for the same input.
    EXPECT_EQ(errors::job_error_to_translate_error("Gemini", JobError::Provider{ProviderError::Cancelled{}}, keys),
              std::nullopt);
    // Has to come before the other conversions, because they all write into this one capture.
    EXPECT_TRUE(capture.tagged().empty());
    EXPECT_EQ(errors::job_error_to_translate_error("Gemini", JobError::Provider{ProviderError::Timeout{}}, keys),
              TranslateError{TranslateError::Timeout{"Gemini"}});
    // The reason "SAFETY" reaches only the log; the error for the user names the provider alone.
    EXPECT_EQ(errors::job_error_to_translate_error("Gemini", JobError::AnswerBlocked{"SAFETY"}, keys),
              TranslateError{TranslateError::AnswerBlocked{"Gemini"}});
    EXPECT_EQ(errors::job_error_to_translate_error("Gemini", JobError::AnswerEmpty{}, keys),
              TranslateError{TranslateError::AnswerEmpty{"Gemini"}});
    EXPECT_EQ(errors::job_error_to_translate_error("Gemini", JobError::AnswerInterrupted{}, keys),
              TranslateError{TranslateError::AnswerInterrupted{"Gemini"}});
    // Part 2 of 5 is carried over unchanged. The outer parentheses around the expected value are
    // needed, because the preprocessor would otherwise split the macro's arguments at the comma
    // inside the braces.
    EXPECT_EQ(errors::job_error_to_translate_error("Gemini", (JobError::InterruptedAtPart{2, 5}), keys),
              (TranslateError{TranslateError::TranslationInterrupted{2, 5}}));
    // A missing rule is a programming error, so the detail goes to the log at error level. The
    // empty Message is later shown as the general failure text.
    EXPECT_EQ(errors::job_error_to_translate_error("Gemini", JobError::MissingFollowUpRule{}, keys),
              TranslateError{TranslateError::Message{}});
    // TranslateError has no variant for images here, so the image text is looked up at once and
    // stored in a Message. This is why the conversion needs the lookup.
    EXPECT_EQ(errors::job_error_to_translate_error(
                  "Gemini", JobError::Image{ImageError::ModelNoVision{"Gemini", "gemma"}}, keys),
              TranslateError{TranslateError::Message{"ErrImageModelNoVision(gemma)"}});
    // The user sees an unavailable network; the cause, "no threads", is kept for the log.
    EXPECT_EQ(errors::job_error_to_translate_error("Gemini", JobError::RuntimeUnavailable{"no threads"}, keys),
              TranslateError{TranslateError::NetworkUnavailable{}});
    // The whole list is compared, which also proves that AnswerEmpty, AnswerInterrupted,
    // InterruptedAtPart and the image error add no record. The order is that of the calls above.
    EXPECT_EQ(capture.tagged(), (std::vector<std::string>{
                                 "warn vellumary_core::translate::errors Gemini failed: the provider did not answer in time",
                                 "warn vellumary_core::translate::errors Gemini gave no translation: SAFETY",
                                 "error vellumary_core::translate::errors Gemini: the parts of a long text were given no follow-up request rule",
                                 "error vellumary_core::translate::errors Gemini: the network runtime is unavailable: no threads",
                             }));
}

TEST(ImageErrorText, Keys) {
    const KeyLookup keys;
    // ModelNoVision holds a provider and a model, but only the model appears in the text.
    // NoProvider uses the same key as the TranslateError of that name.
    const std::pair<ImageError, std::string_view> cases[] = {
        {ImageError::NoProvider{}, "ErrNoProvider"},
        {ImageError::ModelNoVision{"Ollama", "gemma3:1b"}, "ErrImageModelNoVision(gemma3:1b)"},
        {ImageError::NoText{}, "ErrImageNoText"},
        {ImageError::EmptyAnswer{"Claude"}, "ErrImageEmptyAnswer(Claude)"},
        {ImageError::Unreadable{}, "ErrImageUnreadable"},
        {ImageError::TooLarge{"Claude"}, "ErrImageTooLarge(Claude)"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(errors::image_error_text(error, keys), text);
}

TEST(FillNumbers, Markers) {
    // The number in a marker is parsed, so "{+1}" and "{00}" count as 1 and 0, and "{0:}" and
    // "{0:N0}" are both accepted. The digits are written without grouping. An index above 1,
    // another format such as "N2" or an unclosed brace leaves the text as it was. In "{{0}}" only
    // the inner marker is replaced, giving "{12345}".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{0:N0} characters, the limit is {1:N0}.", "12345 characters, the limit is 6000."},
        {"{0}/{1}", "12345/6000"},
        {"{+1} {00} {0:}", "6000 12345 12345"},
        {"{2} {0:N2} {+} {} {a}", "{2} {0:N2} {+} {} {a}"},
        {"end {", "end {"},
        {"{{0}}", "{12345}"},
        {"no markers", "no markers"},
    };
    for (const auto& [text, filled] : cases) EXPECT_EQ(errors::fill_numbers(text, 12345, 6000), filled) << text;
}

}  // namespace
}  // namespace vellumary
