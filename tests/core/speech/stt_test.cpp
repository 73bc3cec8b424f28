/*
 * Checks a dictation request from its language hint to its decoded answer, without any network.
 * Expected bodies are spelled out byte for byte, so a change in part order, key order or boundary
 * breaks a test. The helpers audio and text_of turn literals into what the request builders take
 * and turn their bytes back into strings, while failure folds either outcome of answer_text into
 * one string. The tests share no state, so their order does not matter.
 */
#include "core/speech/stt.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace vellumary::stt {
namespace {

std::string text_of(const std::vector<unsigned char>& body) { return {body.begin(), body.end()}; }

DictationAudio audio(std::string_view wav, std::optional<std::string> language) {
    return {std::vector<unsigned char>(wav.begin(), wav.end()), std::move(language)};
}

TEST(SttLanguageHint, AcceptsOnlyShortLetterCodes) {
    EXPECT_EQ(language_hint(audio("", "  pt-BR\n")), "pt-BR");
    EXPECT_EQ(language_hint(audio("", "abcdefghijklmnop")), "abcdefghijklmnop");
    // Refused in turn: no language, an empty one, spaces only, an underscore, 17 characters (one
    // more than the longest accepted above), a digit, and a letter outside ASCII.
    for (const auto& bad : {std::optional<std::string>(), std::optional<std::string>(""),
                            std::optional<std::string>("   "), std::optional<std::string>("pt_BR"),
                            std::optional<std::string>("abcdefghijklmnopq"), std::optional<std::string>("en1"),
                            std::optional<std::string>("d\xc3\xa9")})
        EXPECT_FALSE(language_hint(audio("", bad)));
}

TEST(SttMultipart, FileFirstExceptForStt) {
    // The length is given because construction from the bare literal would stop at the NUL and
    // keep four bytes. The line break and dashes imitate the start of a delimiter, which must pass
    // through unchanged.
    const std::string wav("RIFF\0\r\n--x", 10);
    const std::string file = "--VellumaryDictation7f3c9a1e\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"dictation.wav\"\r\nContent-Type: audio/wav\r\n\r\n" + wav + "\r\n";
    const std::string model = "--VellumaryDictation7f3c9a1e\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n"
                              " whisper\r\n";
    const std::string language =
        "--VellumaryDictation7f3c9a1e\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n";
    const std::string close = "--VellumaryDictation7f3c9a1e--\r\n";
    EXPECT_EQ(text_of(multipart_request(RequestStyle::Transcriptions, audio(wav, " de "), " whisper")),
              file + model + language + close);
    EXPECT_EQ(text_of(multipart_request(RequestStyle::Stt, audio(wav, " de "), " whisper")),
              model + language + file + close);
    // A refused hint leaves out the whole language part instead of sending an empty one.
    EXPECT_EQ(text_of(multipart_request(RequestStyle::Transcriptions, audio(wav, "de_DE"), " whisper")),
              file + model + close);
}

TEST(SttJson, CompactSortedBody) {
    const std::string wav = "RIFF";
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(wav.data()), wav.size());
    EXPECT_EQ(json_request("m", bytes, std::nullopt),
              R"({"input":[{"data":"UklGRg==","mime_type":"audio/wav","type":"audio"}],"model":"m"})");
    // Keys are in alphabetical order, so generation_config comes before input; without a language
    // it is absent altogether.
    EXPECT_EQ(json_request("m", bytes, "pt-BR"),
              R"({"generation_config":{"transcription_config":{"language_codes":["pt-BR"]}},)"
              R"("input":[{"data":"UklGRg==","mime_type":"audio/wav","type":"audio"}],"model":"m"})");
}

TEST(SttDeadline, GrowsWithTheBody) {
    EXPECT_EQ(answer_deadline(0), std::chrono::seconds(30));
    EXPECT_EQ(answer_deadline(32768), std::chrono::seconds(31));
    EXPECT_EQ(answer_deadline(16384), std::chrono::milliseconds(30500));
    // 19,200,044 bytes at 32,768 per second add about 585.9 s to the base of 30 s, giving 615.9 s.
    const auto ten_minutes = std::chrono::duration<double>(answer_deadline(44 + 2 * 9600000)).count();
    EXPECT_NEAR(ten_minutes, 616.0, 0.5);
}

// Expects a failure to be a Provider error holding Unreadable. The "ok: " prefix keeps a returned
// text apart from an error reason.
std::string failure(const std::expected<std::string, TranscriptionError>& got) {
    if (got) return "ok: " + *got;
    return std::get<TranscriptionError::Provider>(got.error().value).error.get_if<ProviderError::Unreadable>()->reason;
}

TEST(SttAnswer, FormAnswers) {
    constexpr auto form = RequestStyle::Transcriptions;
    EXPECT_EQ(failure(answer_text(form, R"( {"text":" Hallo ","x":1} )" "\n")), "ok:  Hallo ");
    EXPECT_EQ(failure(answer_text(form, R"({"text":""})")), "ok: ");
    for (std::string_view body : {R"({"text":5})", R"({"text":[]})", R"({"text":{}})", "[]", R"("text")", "{}"})
        EXPECT_EQ(failure(answer_text(form, body)), "the transcription answer has no text") << body;
    for (std::string_view body : {"", R"({"text":"a"} x)", R"({"text":"a"}{})", "<html>"})
        EXPECT_EQ(failure(answer_text(form, body)), "the transcription answer is not JSON") << body;
}

TEST(SttAnswer, InteractionsAnswers) {
    constexpr auto style = RequestStyle::Interactions;
    EXPECT_EQ(failure(answer_text(style, R"({"output_text":"whole","steps":[{"content":[{"text":"x"}]}]})")),
              "ok: whole");
    // An empty output_text falls back to the steps: "Hel" is taken, the thought step is skipped,
    // the untyped step counts but its thought part does not, and "lo" completes the word.
    EXPECT_EQ(failure(answer_text(style, R"({"output_text":"","steps":[)"
                                         R"({"type":"model_output","content":[{"type":"text","text":"Hel"}]},)"
                                         R"({"type":"thought","content":[{"text":"no"}]},)"
                                         R"({"content":[{"type":"thought","text":"no"},{"text":"lo"}]}]})")),
              "ok: Hello");
    EXPECT_EQ(failure(answer_text(style, R"({"steps":[{"content":[{"type":"text"}]}]})")),
              "the transcription answer has no text");
    // A null step is valid JSON syntax, yet the answer is reported as not JSON rather than as
    // having no text.
    EXPECT_EQ(failure(answer_text(style, R"({"steps":[null]})")), "the transcription answer is not JSON");
}

}  // namespace
}  // namespace vellumary::stt
