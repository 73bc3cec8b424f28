// The voice block of each direction: the tier switch, the engine list of a tier, the model and
// voice pickers, what each pick stores and when the block reports a change.
#include "src/screens/prefs_voice.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "src/display/toolkit/access.h"
#include "src/display/widgets/widget_fixture.h"

namespace vellumary {
namespace {

using toolkit::AccessRole;
constexpr auto Paid = VoiceTier::Paid;
constexpr auto Free = VoiceTier::Free;

// Draws voice_section frame by frame from `kind`, `settings` and `rect`. Tests either write
// `settings` directly and call settle(), or act through clicks, then compare the stored choice,
// the access records and `changes`.
class VoiceBlock : public widgets::test::WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        // The lookups below go by English label text, so the language is set before the first
        // frames are drawn.
        i18n::set_language("en");
        settle();
    }
    void body(toolkit::Ui& root) {
        toolkit::Ui area = root.child(rect, toolkit::Direction::TopDown);
        // Counts the frames in which voice_section returned true, not the fields that changed: an
        // engine pick that also replaces model and voice adds 1.
        changes += prefs_view::voice_section(area, kind, settings) ? 1 : 0;
    }
    void frame(std::vector<toolkit::InputEvent> events = {}) {
        WidgetFixture::frame([this](toolkit::Ui& root) { body(root); }, std::move(events));
    }
    void settle() {
        // The access records describe drawn frames, so a test that writes `settings` directly has
        // to settle before it looks up a control.
        for (int i = 0; i < 4; ++i) frame();
    }
    void click(toolkit::Vec2 at) {
        WidgetFixture::click([this](toolkit::Ui& root) { body(root); }, at);
    }
    [[nodiscard]] const toolkit::AccessRecord* record(std::string_view label) {
        // The first record with exactly this label wins, whatever its role; callers check the role
        // themselves. They read what they need from the pointer before the next frame is drawn.
        for (const auto& r : headless.context().access().records()) {
            if (r.label == label) return &r;
        }
        return nullptr;
    }
    SpeechSettings& speech() { return settings; }
    void show(SpeechKind shown) {
        kind = shown;
        settle();
        // Reset after settling, so that frames drawn while switching direction cannot count
        // towards the test's own changes.
        changes = 0;
    }
    [[nodiscard]] const toolkit::AccessRecord* combo(std::string_view prefix) {
        for (const auto& r : headless.context().access().records()) {
            // The prefix has to reach as far as "Provider", "Model" or "Voice", since the first
            // match is taken and the pickers of one direction share their beginning.
            if (r.role == AccessRole::ComboBox && r.label.starts_with(prefix)) return &r;
        }
        return nullptr;
    }
    // The entries of a drop-down, opened; the index of the selected one in `selected`.
    std::vector<std::string> entries(std::string_view prefix, std::optional<std::size_t>* selected = nullptr) {
        const auto* box = combo(prefix);
        // A missing picker gives an empty list instead of a failure here; the caller's comparison
        // with the expected entries then fails.
        if (box == nullptr) return {};
        click(box->rect.center());
        // The click opens the list; one more frame draws its rows, so that they are among the
        // records.
        frame();
        std::vector<std::string> shown;
        for (const auto& r : headless.context().access().records()) {
            if (r.role != AccessRole::ListItem) continue;
            // The size before push_back is the index of the row about to be added. With no
            // selected row the caller's value stays as it was, so it must be reset before it is
            // reused.
            if (selected != nullptr && r.selected == true) *selected = shown.size();
            shown.push_back(r.label);
        }
        // Escape goes down in one frame and up in the next, which closes the list without a pick.
        // Reading the entries therefore leaves `changes` alone.
        frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, true, false}});
        frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, false, false}});
        settle();
        return shown;
    }
    void pick(std::string_view prefix, std::string_view entry) {
        const auto* box = combo(prefix);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
        // expectations.
        ASSERT_NE(box, nullptr) << prefix;
        click(box->rect.center());
        frame();
        const toolkit::AccessRecord* row = nullptr;
        for (const auto& r : headless.context().access().records()) {
            if (r.role == AccessRole::ListItem && r.label == entry) row = &r;
        }
        ASSERT_NE(row, nullptr) << entry;
        click(row->rect.center());
        settle();
    }
    void click_button(std::string_view label) {
        const auto* r = record(label);
        ASSERT_NE(r, nullptr) << label;
        ASSERT_EQ(r->role, AccessRole::Button) << label;
        click(r->rect.center());
        settle();
    }
    SpeechSettings settings;
    SpeechKind kind = SpeechKind::Dictation;
    toolkit::Rect rect{{20, 20}, {520, 420}};
    int changes = 0;
};

TEST_F(VoiceBlock, DictationTiersSwitchToTheirFirstEngine) {
    click_button("Free");
    // Ollama starts with an empty model. In this tier the model is a text field, not a drop-down,
    // hence the TextInput role checked below.
    EXPECT_EQ(speech().stt, (VoiceChoice{Free, "ollama", "", std::nullopt}));
    EXPECT_EQ(changes, 1);
    const auto* field = record("Microphone: Model");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role, AccessRole::TextInput);
    EXPECT_EQ(entries("Microphone: Provider"), std::vector<std::string>{"Ollama"});

    click_button("Free");
    EXPECT_EQ(changes, 1) << "the selected tier again changes nothing";
    click_button("Paid");
    EXPECT_EQ(speech().stt, (VoiceChoice{Paid, "openai", "gpt-transcribe", std::nullopt}));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(entries("Microphone: Provider"), (std::vector<std::string>{"OpenAI", "Grok", "OpenRouter", "Gemini"}));
    EXPECT_EQ(speech().tts, VoiceChoice::default_for(SpeechKind::ReadAloud)) << "read-aloud untouched";
}

TEST_F(VoiceBlock, AnEngineOrModelPickStartsFromTheRowOrKeepsTheRest) {
    // The voice "stray" is there to be dropped: the provider pick replaces the whole choice with
    // the new engine's first model and no voice.
    speech().stt = {Paid, "openai", "whisper-1", "stray"};
    settle();
    pick("Microphone: Provider", "OpenRouter");
    EXPECT_EQ(speech().stt, (VoiceChoice{Paid, "openrouter", "openai/whisper-large-v3", std::nullopt}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(entries("Microphone: Model"),
              (std::vector<std::string>{"openai/whisper-large-v3", "openai/gpt-4o-transcribe", "openai/whisper-1"}));
    pick("Microphone: Model", "openai/whisper-1");
    EXPECT_EQ(speech().stt, (VoiceChoice{Paid, "openrouter", "openai/whisper-1", std::nullopt}));
    EXPECT_EQ(changes, 2);
    pick("Microphone: Model", "openai/whisper-1");
    EXPECT_EQ(changes, 2) << "the same model again is no change";
}

TEST_F(VoiceBlock, AnUnknownEngineShowsOpenAIAndStaysStoredUntilAPick) {
    speech().stt = {Paid, "bogus", "whatever", std::nullopt};
    settle();
    ASSERT_NE(combo("Microphone: Provider"), nullptr);
    // Drawing must not repair the stored choice. The pickers fall back to OpenAI and its first
    // model, while `settings` keeps "bogus" and "whatever" and no change is reported.
    EXPECT_EQ(combo("Microphone: Provider")->value, "OpenAI");
    EXPECT_EQ(combo("Microphone: Model")->value, "gpt-transcribe");
    EXPECT_EQ(speech().stt.engine, "bogus");
    EXPECT_EQ(speech().stt.model, "whatever");
    EXPECT_EQ(changes, 0);
}

TEST_F(VoiceBlock, ReadAloudVoices) {
    show(SpeechKind::ReadAloud);
    // The same four engines as for dictation, but in another order: here OpenRouter comes before
    // Grok.
    EXPECT_EQ(entries("Speaker: Provider"), (std::vector<std::string>{"OpenAI", "OpenRouter", "Grok", "Gemini"}));

    speech().tts = {Paid, "openai", "gpt-audio-1.5", "nova"};
    settle();
    std::optional<std::size_t> selected;
    const auto openai = entries("Speaker: Voice", &selected);
    // One row for the language's voice plus 12 named voices. Row 0 stands for no stored voice, so
    // "nova" at index 7 is the seventh named one.
    ASSERT_EQ(openai.size(), 13u);
    EXPECT_EQ(openai.front(), "The language's voice");
    EXPECT_EQ(selected, std::optional<std::size_t>(7));
    speech().tts.voice = "Kore";
    settle();
    EXPECT_EQ(combo("Speaker: Voice")->value, "The language's voice") << "a voice the engine does not list";
    EXPECT_EQ(speech().tts.voice, "Kore");
    // This row already shows as selected because "Kore" is not listed, yet picking it still has to
    // clear the stored voice.
    pick("Speaker: Voice", "The language's voice");
    EXPECT_EQ(speech().tts.voice, std::nullopt);

    pick("Speaker: Provider", "Grok");
    // Grok has no row for the language's voice. Its first voice, "eve", takes that place and is
    // stored as nullopt, as the pick below shows.
    EXPECT_EQ(entries("Speaker: Voice"), (std::vector<std::string>{"eve", "ara", "leo", "rex", "sal"}));
    changes = 0;
    pick("Speaker: Voice", "ara");
    EXPECT_EQ(speech().tts.voice, "ara");
    EXPECT_EQ(changes, 1);
    pick("Speaker: Voice", "eve");
    EXPECT_EQ(speech().tts, (VoiceChoice{Paid, "grok", "grok-voice-tts-1.0", std::nullopt})) << "the first entry stores none";
    EXPECT_EQ(changes, 2);

    pick("Speaker: Provider", "OpenRouter");
    EXPECT_EQ(combo("Speaker: Voice"), nullptr) << "no voices listed";

    click_button("Free");
    EXPECT_EQ(speech().tts, (VoiceChoice{Free, "ollama", "phonon", std::nullopt}));
    selected.reset();
    EXPECT_EQ(entries("Speaker: Voice", &selected), (std::vector<std::string>{"default", "Zoey", "Easton", "Freya"}));
    EXPECT_EQ(selected, std::optional<std::size_t>(0));
}

TEST_F(VoiceBlock, FieldsAreAtMost280Wide) {
    speech().stt = {Free, "ollama", "", std::nullopt};
    // With 200 available the field takes all of it; with 600 it stops at 280. The 700 wide screen
    // holds the larger block, which ends at x = 620.
    for (const auto& [available, width] : {std::pair{200.0f, 200.0f}, std::pair{600.0f, 280.0f}}) {
        rect = toolkit::Rect::from_min_size({20, 20}, {available, 600});
        headless.set_screen_size({700, 700});
        settle();
        ASSERT_NE(combo("Microphone: Provider"), nullptr);
        EXPECT_EQ(combo("Microphone: Provider")->rect.width(), width) << available;
        // The field reports its text area, 10 px inside its frame on each side.
        ASSERT_NE(record("Microphone: Model"), nullptr);
        EXPECT_EQ(record("Microphone: Model")->rect.width() + 20, width) << available;
    }
}

TEST_F(VoiceBlock, ATypedModelCountsOnceTheFieldIsLeft) {
    speech().stt = {Free, "ollama", "", std::nullopt};
    settle();
    const auto* field = record("Microphone: Model");
    ASSERT_NE(field, nullptr);
    // Copied as a value, because `field` points into the records and several frames are drawn
    // before the point is used again.
    const toolkit::Vec2 inside = field->rect.center();
    click(inside);
    frame({toolkit::TextEvent{"qwen3-asr"}});
    settle();
    EXPECT_EQ(speech().stt.model, "qwen3-asr") << "typed straight into the choice";
    EXPECT_EQ(changes, 0);
    // A click in the far corner of the block takes the focus out of the field. Only then is the
    // edit reported, although the model was stored while typing.
    click({rect.max.x - 2, rect.max.y - 2});
    EXPECT_EQ(changes, 1);
    click(inside);
    click({rect.max.x - 2, rect.max.y - 2});
    EXPECT_EQ(changes, 1) << "focus without an edit is no change";
}

}  // namespace
}  // namespace vellumary
