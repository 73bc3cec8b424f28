/*
 * Checks the readers that turn a speech provider's reply into typed records, and the decoder for
 * the base64 audio inside them. The decoder forgives missing padding and outer white space but
 * refuses text with more than one reading. The record readers skip keys they do not know, yet one
 * declared member of the wrong type fails the whole reply. The last test follows that rule up into
 * the transcription and read-aloud functions, where a list in place of an object must surface as
 * an unreadable answer and not as text or sound.
 */
#include "core/speech/answers.h"

#include <gtest/gtest.h>

#include "core/speech/stt.h"
#include "core/speech/tts_request.h"
#include "core/speech/wav.h"

namespace vellumary::speech {
namespace {

// Converts each char to unsigned char, so an expected "\xfb" compares as 0xFB even where char is
// signed.
std::vector<unsigned char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// An empty expected text is a success with no bytes, which is a different outcome from a refusal:
// blank input decodes to nothing without an error.
struct Base64Case {
    std::string_view text;
    std::optional<std::string_view> decoded;  // none: refused
};

class AudioBase64 : public testing::TestWithParam<Base64Case> {};

TEST_P(AudioBase64, DecodesStrictly) {
    const Base64Case& c = GetParam();
    const auto decoded = decode_audio_base64(c.text);
    if (!c.decoded) {
        EXPECT_FALSE(decoded) << c.text;
    } else {
        // Has to be fatal, because the next line dereferences the result.
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(*decoded, bytes(*c.decoded)) << c.text;
    }
}

// "QQ" carries twelve bits, 010000 010000: the first eight are 0x41, "A", and the four left over
// must be zero. "QR==" ends in 0001 and is refused, as is "QUJ=", whose two spare bits are 01. A
// fifth symbol, as in "QUJDR", holds six bits and cannot fill a byte. Padding may be short, so
// "QQ=" passes, but one sign too many fails. Trimming at the ends covers Unicode spaces such as
// U+3000 too.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioBase64,
    testing::Values(Base64Case{"QQ==", "A"}, Base64Case{"QQ=", "A"}, Base64Case{"QQ", "A"},
                    Base64Case{"QUI=", "AB"}, Base64Case{"QUI", "AB"}, Base64Case{"QUJD", "ABC"},
                    Base64Case{"QUJDRA", "ABCD"}, Base64Case{"+/+/", "\xfb\xff\xbf"},
                    Base64Case{"\r\nQUJD\n", "ABC"}, Base64Case{"\u00a0\u3000QUJD\u2028", "ABC"},
                    Base64Case{"", ""}, Base64Case{" \t\n ", ""},
                    // Refused: padding in the wrong place, a lone symbol, leftover bits, URL-safe
                    // letters, white space inside.
                    Base64Case{"QUI==", std::nullopt}, Base64Case{"QUJD=", std::nullopt},
                    Base64Case{"QQ===", std::nullopt}, Base64Case{"QQ==QUJD", std::nullopt},
                    Base64Case{"=", std::nullopt}, Base64Case{"====", std::nullopt},
                    Base64Case{"QUJDR", std::nullopt}, Base64Case{"QR==", std::nullopt},
                    Base64Case{"QUJ=", std::nullopt}, Base64Case{"-_-_", std::nullopt},
                    Base64Case{"QU JD", std::nullopt}, Base64Case{"QUJD\nQUJD", std::nullopt},
                    Base64Case{"QUJD*", std::nullopt}));

// The body mixes in what must be skipped: a nested undeclared object, an undeclared key inside a
// part, and white space after the closing brace.
TEST(SpeechAnswer, ReadsStepsAndParts) {
    const auto answer = Answer::from_json(
        R"({"usageMetadata":{"a":[1,{"b":null}],"c":"x"},"output_text":"hi","steps":[)"
        R"({"type":"model_output","content":[{"type":"text","text":"Hello"},)"
        R"({"type":"audio","data":"QQ==","mime_type":"audio/wav","extra":[]}]},{}]}  )"
        "\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->output_text, "hi");
    ASSERT_TRUE(answer->steps);
    // The count must hold before the elements are indexed below, hence the fatal form.
    ASSERT_EQ(answer->steps->size(), 2u);
    const Step& step = (*answer->steps)[0];
    EXPECT_EQ(step.type, "model_output");
    ASSERT_EQ(step.content.size(), 2u);
    EXPECT_EQ(step.content[0].text, "Hello");
    EXPECT_FALSE(step.content[0].data);
    EXPECT_EQ(step.content[1].data, "QQ==");
    EXPECT_EQ(step.content[1].mime_type, "audio/wav");
    // The second step is `{}`: it still counts as a step, with no type and an empty content list.
    EXPECT_FALSE((*answer->steps)[1].type);
    EXPECT_TRUE((*answer->steps)[1].content.empty());
}

// Null and missing read alike for these two members, but an empty list of steps stays present, so
// a caller can tell "no steps given" from "zero steps".
TEST(SpeechAnswer, NullAndMissingMembers) {
    const auto empty = Answer::from_json("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->output_text);
    EXPECT_FALSE(empty->steps);
    const auto null_steps = Answer::from_json(R"({"steps":null,"output_text":null})");
    ASSERT_TRUE(null_steps);
    EXPECT_FALSE(null_steps->steps);
    EXPECT_FALSE(null_steps->output_text);
    const auto no_steps = Answer::from_json(R"({"steps":[]})");
    ASSERT_TRUE(no_steps);
    ASSERT_TRUE(no_steps->steps);
    EXPECT_TRUE(no_steps->steps->empty());
}

class UnreadableAnswer : public testing::TestWithParam<std::string_view> {};

// Fails whole means that no partial answer comes back: a good `output_text` does not survive a bad
// step beside it.
TEST_P(UnreadableAnswer, FailsWhole) { EXPECT_FALSE(Answer::from_json(GetParam())) << GetParam(); }

// Null is not accepted everywhere: it may stand for `steps` itself, but not for an element of the
// list, for a step's `content` or for a part. A repeated declared key is refused at the top and
// inside a step, and so is anything but white space after the document. The last two bodies hold
// text that is not valid Unicode: a raw 0xFF byte and a lone surrogate escape.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableAnswer,
                         testing::Values("", "   ", "null", "\"text\"", "5", R"({"output_text":5})",
                                         R"({"output_text":true})", R"({"output_text":["a"]})",
                                         R"({"steps":{}})", R"({"steps":"x"})", R"({"steps":[null]})",
                                         R"({"steps":[5]})", R"({"steps":[{"content":null}]})",
                                         R"({"steps":[{"content":[null]}]})",
                                         R"({"steps":[{"content":[{"data":1}]}]})",
                                         R"({"output_text":"a","output_text":"b"})",
                                         R"({"steps":[{"type":"a","type":"b"}]})", R"({} {})", R"({}x)",
                                         "{\"output_text\":\"\xff\"}", R"({"output_text":"\ud800"})"));

// The check for repeats covers declared keys; `x` is skipped each time, whatever its value is.
TEST(SpeechAnswer, UndeclaredKeysMayRepeat) {
    EXPECT_TRUE(Answer::from_json(R"({"x":1,"x":{"y":[2]}})"));
}

// The three choices step through what may be absent: a full delta with a null finish reason, an
// empty object, and an `audio` object without data.
TEST(SpeechChunk, ReadsChoicesAndError) {
    const auto chunk = Chunk::from_json(
        R"({"id":"c1","choices":[{"delta":{"audio":{"data":"AAA=","transcript":"hi"}},"finish_reason":null},)"
        R"({},{"delta":{"audio":{}},"finish_reason":"stop"}],"usage":{"total_tokens":3}})");
    ASSERT_TRUE(chunk);
    ASSERT_TRUE(chunk->choices);
    ASSERT_EQ(chunk->choices->size(), 3u);
    const auto& choices = *chunk->choices;
    EXPECT_EQ(choices[0].delta->audio->data, "AAA=");
    EXPECT_FALSE(choices[0].finish_reason);
    EXPECT_FALSE(choices[1].delta);
    EXPECT_FALSE(choices[1].finish_reason);
    // An empty `audio` object is present with no data inside, which differs from a delta that has
    // no audio.
    ASSERT_TRUE(choices[2].delta->audio);
    EXPECT_FALSE(choices[2].delta->audio->data);
    EXPECT_EQ(choices[2].finish_reason, "stop");
    EXPECT_FALSE(chunk->error);
}

// An error counts as present for any shape tried other than null, be it a string or an object, so
// a caller can test the member without knowing the provider's format. An empty `choices` list is
// valid too, as in a chunk that carries just usage figures.
TEST(SpeechChunk, ErrorMemberAndEmptyChoices) {
    const auto empty = Chunk::from_json(R"({"choices":[],"usage":{"prompt_tokens":1}})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->choices->empty());
    EXPECT_FALSE(Chunk::from_json(R"({"error":null})")->error);
    EXPECT_TRUE(Chunk::from_json(R"({"error":"quota"})")->error);
    EXPECT_TRUE(Chunk::from_json(R"({"error":{"message":"x"}})")->error);
    for (std::string_view bad : {R"({"choices":{}})", R"({"choices":[null]})", R"({"choices":[{"delta":5}]})",
                                 R"({"choices":[{"delta":{"audio":"x"}}]})",
                                 R"({"choices":[{"delta":{"audio":{"data":1}}}]})",
                                 R"({"choices":[{"finish_reason":1}]})", R"({"error":1,"error":2})", "[1,2,3]"})
        EXPECT_FALSE(Chunk::from_json(bad)) << bad;
}

// A list whose elements are a record's fields in order is still a list: every speech record, at
// every level, is an object or nothing.
TEST(SpeechRecords, AListIsNeverARecord) {
    // The second body spells out a whole answer by position: null for the output text, then the
    // steps, with a part given as type, text, data and MIME type. The stored voice choice, by
    // contrast, does accept such lists, so the two readers cannot share that rule.
    for (std::string_view body : {R"(["hello"])", R"([null,[["model_output",[["audio",null,"AAA=","audio/pcm"]]]]])",
                                  R"({"steps":[["model_output",[]]]})", R"({"steps":[{"content":[["text","hi"]]}]})",
                                  R"({"steps":[{"content":[[]]}]})", "[]"})
        EXPECT_FALSE(Answer::from_json(body)) << body;
    for (std::string_view data : {R"([[[{"data":"AAA="}]]])", R"({"choices":[[{"audio":{"data":"AAA="}}]]})",
                                  R"({"choices":[{"delta":[{"data":"AAA="}]}]})",
                                  R"({"choices":[{"delta":{"audio":["AAA="]}}]})", "[]"})
        EXPECT_FALSE(Chunk::from_json(data)) << data;
    EXPECT_FALSE(JsonAnswer::from_json(R"(["AAA="])"));

    // What reached the user before: a list read as a transcript and as audio to play.
    const auto transcript = stt::answer_text(RequestStyle::Interactions, R"(["hello"])");
    ASSERT_FALSE(transcript);
    // The reason sits two levels down here: the transcription error holds a provider error, which
    // in turn holds the unreadable case. The read-aloud error below is asked for the unreadable
    // case directly.
    EXPECT_EQ(std::get_if<TranscriptionError::Provider>(&transcript.error().value)->error.get_if<ProviderError::Unreadable>()->reason,
              "the transcription answer is not JSON");
    const auto audio = tts::interactions_audio(R"([null,[["model_output",[["audio",null,"AAA=","audio/pcm"]]]]])");
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().get_if<ProviderError::Unreadable>()->reason, "the read-aloud answer is not JSON");
    EXPECT_FALSE(tts::parse_json_answer(R"(["AAA="])"));
}

}  // namespace
}  // namespace vellumary::speech
