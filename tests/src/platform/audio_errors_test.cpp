/*
 * Checks how speech failures become a text for the user and a warning in the log. Each test builds
 * an error value, passes it to the function for reading aloud, transcription or dictation, and
 * compares the returned text with the translated one. The captured log then shows the technical
 * cause, which the user text often leaves out. The language is set first because the expected
 * texts are looked up in it.
 */
#include "src/platform/audio_errors.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "support/captured_log.h"

namespace vellumary::audio {
namespace {

// The synthesis error is held through a shared pointer to const, so the tests build it here
// instead of in every expectation.
ReadAloudError synthesis(SynthesisError error) {
    return {ReadAloudError::Synthesis{std::make_shared<const SynthesisError>(std::move(error))}};
}
ReadAloudError provider(ProviderError error) { return synthesis({SynthesisError::Provider{std::move(error)}}); }

TEST(SpeechErrorTexts, ReadAloudFailures) {
    i18n::set_language("en");
    const test::CapturedLog log(log::Level::Warn);
    EXPECT_EQ(read_aloud_error_text(provider(ProviderError::KeyRejected{401}), "OpenAI"),
              i18n::tr_args("OnboardingTestKeyRejected", {"OpenAI"}));
    EXPECT_EQ(read_aloud_error_text(provider(ProviderError::RateLimited{}), "Grok"),
              i18n::tr_args("ErrProviderRateLimited", {"Grok"}));
    EXPECT_EQ(read_aloud_error_text(provider(ProviderError::QuotaExhausted{}), "Grok"),
              i18n::tr_args("OnboardingTestQuota", {"Grok"}));
    // A server failure has no text of its own: the user gets the general one, without the
    // provider's name or the status.
    EXPECT_EQ(read_aloud_error_text(provider(ProviderError::ProviderFailed{500}), "Grok"), i18n::tr("SpeechFailed"));
    // NoKey carries its own provider name, and that name wins over the argument.
    EXPECT_EQ(read_aloud_error_text(synthesis({SynthesisError::NoKey{"OpenAI"}}), "ignored"),
              "No API key is set for OpenAI. Add one in Preferences.");
    EXPECT_EQ(read_aloud_error_text(synthesis({SynthesisError::NoText{}}), "OpenAI"), "The text could not be read aloud.");
    EXPECT_EQ(read_aloud_error_text({ReadAloudError::Device{"gone"}}, "OpenAI"), i18n::tr("SpeechFailed"));
    // One warning per call, in call order, so index 4 below is the fifth call, NoKey. The
    // assertion also keeps the indexing in range.
    ASSERT_EQ(log.messages(LOG_TARGET).size(), 7u);
    EXPECT_EQ(log.messages(LOG_TARGET)[4], "the reading failed: the OpenAI provider has no API key");
    EXPECT_EQ(log.messages(LOG_TARGET)[5], "the reading failed: there is no text to read aloud");
    EXPECT_EQ(log.messages(LOG_TARGET)[6], "the reading failed: the sound device failed: gone");
}

TEST(SpeechErrorTexts, CancelledExchangesAreNotLogged) {
    i18n::set_language("en");
    const test::CapturedLog log(log::Level::Warn);
    // A cancelled exchange still returns the general text, so a caller that shows it has to
    // recognise the cancellation itself.
    EXPECT_EQ(read_aloud_error_text(provider(ProviderError::Cancelled{}), "OpenAI"), i18n::tr("SpeechFailed"));
    EXPECT_EQ(transcription_error_text({TranscriptionError::Provider{ProviderError::Cancelled{}}}, "OpenAI"),
              i18n::tr("DictationFailed"));
    EXPECT_TRUE(log.messages(LOG_TARGET).empty());
}

TEST(SpeechErrorTexts, TranscriptionFailures) {
    i18n::set_language("en");
    const test::CapturedLog log(log::Level::Warn);
    // As in reading aloud, the name inside NoKey is used and the argument "x" is not.
    EXPECT_EQ(transcription_error_text({TranscriptionError::NoKey{"OpenAI"}}, "x"),
              i18n::tr_args("ErrProviderNoKey", {"OpenAI"}));
    EXPECT_EQ(transcription_error_text({TranscriptionError::Provider{ProviderError::AccessDenied{403}}}, "Gemini"),
              i18n::tr_args("ErrProviderAccessDenied", {"Gemini"}));
    // A truncated answer falls back to the general text, while the denied access above names the
    // provider.
    EXPECT_EQ(transcription_error_text({TranscriptionError::Provider{ProviderError::Truncated{}}}, "Gemini"),
              i18n::tr("DictationFailed"));
    EXPECT_EQ(transcription_error_text({TranscriptionError::NoSound{}}, "Gemini"), i18n::tr("DictationFailed"));
    ASSERT_EQ(log.messages(LOG_TARGET).size(), 4u);
    EXPECT_EQ(log.messages(LOG_TARGET)[0], "the dictation failed: the OpenAI provider has no API key");
    // The fourth call, NoSound, is logged although its user text is the same as for the truncated
    // answer.
    EXPECT_EQ(log.messages(LOG_TARGET)[3], "the dictation failed: there is no sound to transcribe");
}

TEST(SpeechErrorTexts, DictationFailures) {
    i18n::set_language("en");
    const test::CapturedLog log(log::Level::Warn);
    // TooLong is the one dictation error here that does not blame the microphone in the user text;
    // its log line still has the microphone prefix.
    EXPECT_EQ(dictation_error_text({DictationError::TooLong{}}), i18n::tr("DictationFailed"));
    EXPECT_EQ(dictation_error_text({DictationError::NoMicrophone{}}), i18n::tr("MicrophoneUnavailable"));
    EXPECT_EQ(dictation_error_text({DictationError::Microphone{"busy"}}), i18n::tr("MicrophoneUnavailable"));
    EXPECT_EQ(log.messages(LOG_TARGET), (std::vector<std::string>{
                             "the microphone failed: the dictation is too long to be written as a WAV",
                             "the microphone failed: no microphone was found",
                             "the microphone failed: the microphone failed: busy"}));
}

}  // namespace
}  // namespace vellumary::audio
