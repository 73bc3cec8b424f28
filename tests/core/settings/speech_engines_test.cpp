/*
 * Checks how a stored speech choice becomes a usable engine row and model, and how such a choice
 * is built and read from JSON. The expectations address the engine table by position, so inserting
 * or reordering a row breaks them even when the behaviour is unchanged. Resolving is tested for
 * which row and model come out and for where the returned text lives. The remaining tests cover
 * the defaults for each direction, a choice made from a row, the voice filter and the reading of
 * JSON, which forgives bad members but not a bad record.
 */
#include "core/settings/speech_engines.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

// Leaves the voice unset, so cases that need a voice, even an empty one, spell out the whole
// VoiceChoice instead.
VoiceChoice choice(VoiceTier tier, std::string engine, std::string model) {
    return {tier, std::move(engine), std::move(model), std::nullopt};
}

// `row` is an index into the whole ENGINES table, not into the rows of one direction: read-aloud
// expectations therefore start at 5.
struct ResolveCase {
    VoiceChoice choice;
    SpeechKind kind;
    size_t row;
    std::string_view model;
};

class EnginesResolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(EnginesResolve, PicksRowAndModel) {
    const ResolveCase& c = GetParam();
    const engines::Resolved resolved = engines::resolve(c.choice, c.kind);
    // Compares addresses, so resolve must hand back a reference to the table's own row; an equal
    // copy would fail here.
    EXPECT_EQ(&resolved.engine, &engines::ENGINES[c.row]) << c.choice.engine << " / " << c.choice.model;
    EXPECT_EQ(resolved.model, c.model);
}

constexpr auto Paid = VoiceTier::Paid;
constexpr auto Free = VoiceTier::Free;
constexpr auto Dictation = SpeechKind::Dictation;
constexpr auto ReadAloud = SpeechKind::ReadAloud;

// A model that the row does not list is replaced by the row's first one: gemini with "x" for
// reading aloud lands on row 8 and yields "gemini-3.8-flash-tts". The engine is settled first, so
// "ollama" on the paid tier falls to OpenAI's row 0 and its "whisper-1" survives because that row
// lists it. Local dictation passes even an empty model through, whereas local reading aloud turns
// "other" into "phonon".
INSTANTIATE_TEST_SUITE_P(
    Cases, EnginesResolve,
    testing::Values(
        // Engines of the paid tier by exact id; everything else falls back to OpenAI.
        ResolveCase{choice(Paid, "gemini", "gemini-3.5-transcribe"), Dictation, 3, "gemini-3.5-transcribe"},
        ResolveCase{choice(Paid, "gemini", "x"), ReadAloud, 8, "gemini-3.8-flash-tts"},
        ResolveCase{choice(Paid, "openrouter", "openai/whisper-1"), Dictation, 2, "openai/whisper-1"},
        ResolveCase{choice(Paid, "grok", "anything"), ReadAloud, 7, "grok-voice-tts-1.0"},
        ResolveCase{choice(Paid, "grok", "grok-voice-transcribe-2.0"), Dictation, 1, "grok-voice-transcribe-2.0"},
        ResolveCase{choice(Paid, "ollama", "whisper-1"), Dictation, 0, "whisper-1"},
        ResolveCase{choice(Paid, "", "gpt-audio-1.5"), ReadAloud, 5, "gpt-audio-1.5"},
        ResolveCase{choice(Paid, "Gemini", ""), Dictation, 0, "gpt-transcribe"},
        ResolveCase{choice(Paid, "OpenAI", ""), ReadAloud, 5, "gpt-audio-1.5"},
        // Models are compared exactly.
        ResolveCase{choice(Paid, "openai", " whisper-1"), Dictation, 0, "gpt-transcribe"},
        ResolveCase{choice(Paid, "openai", "Whisper-1"), Dictation, 0, "gpt-transcribe"},
        ResolveCase{choice(Paid, "openai", "gpt-transcribe"), ReadAloud, 5, "gpt-audio-1.5"},
        // The free tier is the local row whatever the engine; dictation takes any model as stored.
        ResolveCase{choice(Free, "openai", "my-model"), Dictation, 4, "my-model"},
        ResolveCase{choice(Free, "openai", ""), Dictation, 4, ""},
        ResolveCase{choice(Free, "ollama", "other"), ReadAloud, 9, "phonon"},
        ResolveCase{choice(Free, "", "phonon"), ReadAloud, 9, "phonon"},
        ResolveCase{VoiceChoice::default_for(Dictation), Dictation, 0, "gpt-transcribe"},
        ResolveCase{VoiceChoice::default_for(ReadAloud), ReadAloud, 5, "gpt-audio-1.5"}));

// The data pointers show that the resolved model is a view and not a copy. A listed model points
// into the choice, so the choice must outlive the result, which is why both choices are named
// locals here. A replaced model points into the table.
TEST(EnginesResolve, ModelBorrowsFromTheChoiceOrTheRow) {
    const VoiceChoice kept = choice(Paid, "openai", "whisper-1");
    EXPECT_EQ(engines::resolve(kept, Dictation).model.data(), kept.model.data());
    const VoiceChoice replaced = choice(Paid, "openai", "nope");
    EXPECT_EQ(engines::resolve(replaced, Dictation).model.data(), engines::ENGINES[0].models[0].data());
}

TEST(EnginesCatalogue, KeepsItsInvariants) {
    for (size_t row = 0; row < engines::ENGINES.size(); ++row) {
        const SpeechEngine& engine = engines::ENGINES[row];
        // Dictation fills rows 0 to 4 and reading aloud the rows from 5 on; the row numbers used
        // throughout these tests rest on that split.
        EXPECT_EQ(engine.kind, row < 5 ? Dictation : ReadAloud) << row;
        // A row that does not take any model must list at least one, since resolving falls back to
        // its first entry.
        EXPECT_TRUE(engine.any_model == 1 || !engine.models.empty()) << row;
        // Checks both directions at once: an ollama row marked as paid fails, and so does a free
        // row with another id.
        EXPECT_EQ(engine.paid == 0, engine.id == "ollama") << row;
    }
    EXPECT_EQ(engines::ENGINES[5].voices.size(), 12u);
    EXPECT_EQ(engines::ENGINES[9].voices.front(), "default");
}

TEST(VoiceChoiceDefaults, DifferByDirectionOnly) {
    const VoiceChoice dictation = VoiceChoice::default_for(Dictation);
    const VoiceChoice read_aloud = VoiceChoice::default_for(ReadAloud);
    // The parentheses around the braced value are required: the preprocessor does not group by
    // braces, so its commas would otherwise split the macro's arguments.
    EXPECT_EQ(dictation, (VoiceChoice{Paid, "openai", "gpt-transcribe", std::nullopt}));
    EXPECT_EQ(read_aloud, (VoiceChoice{Paid, "openai", "gpt-audio-1.5", std::nullopt}));
}

// The tier follows from the row as well: rows 4 and 9 give the free tier, the others tried here
// the paid one.
TEST(VoiceChoiceForEngine, StartsWithTheRowsFirstModelAndNoVoice) {
    struct Case {
        std::size_t row;
        VoiceChoice expected;
    };
    const Case cases[] = {
        {0, {Paid, "openai", "gpt-transcribe", std::nullopt}},
        {2, {Paid, "openrouter", "openai/whisper-large-v3", std::nullopt}},
        {4, {Free, "ollama", "", std::nullopt}},  // a typed model: the row lists none
        {7, {Paid, "grok", "grok-voice-tts-1.0", std::nullopt}},
        {9, {Free, "ollama", "phonon", std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(VoiceChoice::for_engine(engines::ENGINES[c.row]), c.expected) << c.row;
}

// The filter returns the stored voice if the given list holds exactly that text, and nothing if
// the voice is unset, differs in case or belongs to another engine's list.
TEST(VoiceChoiceListedVoice, KeepsOnlyAnOfferedVoice) {
    VoiceChoice chosen = VoiceChoice::default_for(ReadAloud);
    const auto openai = engines::ENGINES[5].voices;
    EXPECT_EQ(chosen.listed_voice(openai), std::nullopt);
    chosen.voice = "alloy";
    EXPECT_EQ(chosen.listed_voice(openai), "alloy");
    chosen.voice = "Alloy";
    EXPECT_EQ(chosen.listed_voice(openai), std::nullopt);
    // Restores the accepted spelling, so that the refusal on the next line comes from row 6's list
    // and not from the capital letter.
    chosen.voice = "alloy";
    EXPECT_EQ(chosen.listed_voice(engines::ENGINES[6].voices), std::nullopt);
}

struct ReadCase {
    std::string_view text;
    SpeechKind kind;
    VoiceChoice expected;
};

class VoiceChoiceRead : public testing::TestWithParam<ReadCase> {};

// The kind is passed to the reader because it selects the defaults for members that the text
// leaves out.
TEST_P(VoiceChoiceRead, IsLenientInEachMember) {
    auto value = json::parse(GetParam().text);
    ASSERT_TRUE(value);
    auto read = VoiceChoice::deserialize(*value, GetParam().kind);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, GetParam().expected) << GetParam().text;
}

// Missing and mistyped members differ: without an engine the default "openai" is used, but an
// engine of 5 reads as an empty string. An unknown or null tier becomes Paid, and "Free" with a
// capital counts as unknown. A null voice is unset while "" is kept as a voice. A list is read by
// position as tier, engine, model and voice, and a short one takes defaults for the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceChoiceRead,
    testing::Values(
        ReadCase{R"({"tier": "Free"})", Dictation, VoiceChoice::default_for(Dictation)},
        ReadCase{R"({"tier": null, "engine": 5, "model": ["x"]})", Dictation, choice(Paid, "", "")},
        ReadCase{R"({"voice": null, "extra": {"a": 1}})", ReadAloud, VoiceChoice::default_for(ReadAloud)},
        ReadCase{R"({"voice": ""})", ReadAloud, {Paid, "openai", "gpt-audio-1.5", ""}},
        ReadCase{R"({"tier": "free"})", Dictation, choice(Free, "openai", "gpt-transcribe")},
        // Missing members inside a read-aloud choice take the read-aloud defaults.
        ReadCase{R"({"tier": "free"})", ReadAloud, choice(Free, "openai", "gpt-audio-1.5")},
        ReadCase{R"({"engine": "grok"})", ReadAloud, choice(Paid, "grok", "gpt-audio-1.5")},
        ReadCase{R"(["free", "ollama"])", ReadAloud, choice(Free, "ollama", "gpt-audio-1.5")},
        ReadCase{R"(["paid", "gemini", "m", "Kore"])", ReadAloud, {Paid, "gemini", "m", "Kore"}}));

// These texts are all valid JSON, so the failure comes from the record reader; a text that it
// accepted would leave no error to look at. A repeated member is refused here although the parser
// lets it pass, and a fifth list element is one more than the record has fields.
TEST(VoiceChoiceRead, RejectsWhatIsNoRecord) {
    const auto error = [](std::string_view text) {
        return VoiceChoice::deserialize(*json::parse(text), ReadAloud).error().message;
    };
    EXPECT_EQ(error("null"), "invalid type: null, expected struct VoiceChoice");
    EXPECT_EQ(error("\"openai\""), "invalid type: string \"openai\", expected struct VoiceChoice");
    EXPECT_EQ(error(R"({"model": "a", "model": "b"})"), "duplicate field `model`");
    EXPECT_EQ(error(R"(["paid", "openai", "m", "v", 1])"), "trailing characters");
}

}  // namespace
}  // namespace vellumary
