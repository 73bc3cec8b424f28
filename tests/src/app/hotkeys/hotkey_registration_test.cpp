/*
 * Checks the registration logic without a thread or a display, through a substitute link that
 * records each request and answers as the test dictates. Chord texts become wanted bindings, the
 * link turns these into chords and takes them in one request, and the reply then decides the map
 * from id to action, the held chords and the problems. The table test starts each case from a
 * stale registration to show that nothing old survives. The fixture tests keep one state across
 * several calls, to show when a repeated call sends a request or repaints. The remaining tests
 * cover the parsing of slots, the equality of problems, the real link without a thread and the
 * warning texts.
 */
#include "src/app/hotkeys/hotkey_registration.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/i18n/i18n.h"
#include "src/screens/hotkey_warning.h"

namespace vellumary::app {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HotkeyProblem and outside the anonymous one.
void PrintTo(const HotkeyProblem& problem, std::ostream* out) {
    *out << "{kind " << static_cast<int>(problem.kind);
    // Slot and chord are printed only where equality looks at them; otherwise a failure message
    // could show a difference that does not count.
    if (problem.concerns_one_slot()) {
        *out << ", slot " << static_cast<int>(problem.slot) << ", " << problem.chord.to_text();
    }
    *out << "}";
}

namespace {

using Kind = HotkeyProblem::Kind;

// A bad text fails the test with the text in the message, yet the function still returns a default
// Hotkey. Calling value() would throw instead and end the test there.
Hotkey chord(std::string_view text) {
    const auto parsed = hotkeys::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Hotkey{});
}

// Expected ids are computed from the texts, so the tests hold no literal ids.
uint32_t id_of(std::string_view text) { return hotkey_chord(chord(text)).value().id; }

// The thread as the test wants it: it answers with the given bytes, registers everything, or
// never answers (the real link gives up after its reply limit); the manager refuses chosen keys.
class StandInLink final : public HotkeyLink {
public:
    enum class Answer : uint8_t { AllRegistered, Bytes, Never };

    [[nodiscard]] std::optional<HotkeyChord> chord(const Hotkey& hotkey) const override {
        // The lookup uses the chord's own text, so an entry in unnamed must be spelled the way
        // to_text() writes it.
        if (unnamed.contains(hotkey.to_text())) return std::nullopt;
        return hotkey_chord(hotkey);
    }
    [[nodiscard]] std::optional<std::vector<uint8_t>> request(std::vector<HotkeyChord> chords) override {
        // Recorded before the answer is chosen, so a request that gets no answer is counted too.
        requests.push_back(chords);
        switch (answer) {
            // A reply has one byte for each chord, in the order of the request.
            case Answer::AllRegistered: return std::vector<uint8_t>(chords.size(), hotkey_reply::registered);
            case Answer::Bytes: return bytes;
            case Answer::Never: return std::nullopt;
        }
        // Reached only with a value outside the enum; without it the function could end without
        // returning.
        return std::nullopt;
    }

    Answer answer = Answer::AllRegistered;
    // Used only with Answer::Bytes. The list may be shorter than the request, which is how a
    // cut-off reply is played.
    std::vector<uint8_t> bytes;
    std::set<std::string> unnamed;  // settings texts of chords whose key the manager cannot name
    std::vector<std::vector<HotkeyChord>> requests;
};

// The position is the slot: index 0 is Translate, 1 is Improve and 2 is TranslateAndReplace.
HotkeyInputs inputs(std::string_view translate, std::string_view improve, std::string_view replace) {
    HotkeyInputs result;
    result.chord_texts = {translate, improve, replace};
    return result;
}

// Copies the map under its lock into a sorted one, so comparisons do not depend on the order of
// the original container.
std::map<uint32_t, HotkeyAction> actions_of(const HotkeyRegistration& state) {
    std::lock_guard lock(state.actions->mutex);
    return {state.actions->by_id.begin(), state.actions->by_id.end()};
}

// Keeps the order of the request, because the reply bytes are matched to the chords by position.
std::vector<uint32_t> ids(const std::vector<HotkeyChord>& chords) {
    std::vector<uint32_t> result;
    for (const auto& c : chords) result.push_back(c.id);
    return result;
}

TEST(WantedBindings, SlotsParsedInOrderDuplicatesAndBadTextsLeftOut) {
    struct Case {
        const char* name;
        std::array<std::string_view, 3> texts;
        bool auto_copy;
        bool recording;
        std::vector<HotkeyBinding> expected;
    };
    const auto T = HotkeyAction::Translate;
    const auto I = HotkeyAction::Improve;
    const auto R = HotkeyAction::TranslateAndReplace;
    // The flag in a binding follows auto_copy for Translate and Improve but stays false for
    // TranslateAndReplace. When two slots name the same chord the earlier slot keeps it:
    // "Shift+Ctrl+T" in the third slot parses to the same chord as "Ctrl+Shift+T" in the first, so
    // one binding for Translate is left. With F8 in the second and third slots, Improve wins.
    const std::vector<Case> cases{
        {"three chords", {"Ctrl+Shift+T", "Ctrl+Shift+I", "Alt+F9"}, true, false,
         {{chord("Ctrl+Shift+T"), T, true}, {chord("Ctrl+Shift+I"), I, true}, {chord("Alt+F9"), R, false}}},
        {"copy off", {"Ctrl+Shift+T", "Ctrl+Shift+I", "Alt+F9"}, false, false,
         {{chord("Ctrl+Shift+T"), T, false}, {chord("Ctrl+Shift+I"), I, false}, {chord("Alt+F9"), R, false}}},
        {"translate and replace share a chord", {"Ctrl+Shift+T", "", "Shift+Ctrl+T"}, true, false,
         {{chord("Ctrl+Shift+T"), T, true}}},
        {"one chord in two slots", {"", "F8", "F8"}, true, false, {{chord("F8"), I, true}}},
        {"empty, no key, unknown modifier", {"", "Ctrl+", "Hyper+X"}, true, false, {}},
        {"bad texts beside a good one", {"Ctrl+", "F7", "Hyper+X"}, true, false, {{chord("F7"), I, true}}},
        {"recording releases everything", {"F7", "F8", "F9"}, true, true, {}},
    };
    for (const auto& c : cases) {
        HotkeyInputs in = inputs(c.texts[0], c.texts[1], c.texts[2]);
        in.auto_copy_on_hotkey = c.auto_copy;
        in.recording = c.recording;
        const auto wanted = wanted_bindings(in);
        // Both sides are made vectors, so the order of the bindings is compared as well as their
        // content.
        EXPECT_EQ(std::vector<HotkeyBinding>(wanted.items().begin(), wanted.items().end()), c.expected) << c.name;
    }
}

TEST(HotkeyProblem, EqualityLooksAtSlotAndChordOnlyForOneSlotKinds) {
    const auto t = HotkeyAction::Translate;
    const auto i = HotkeyAction::Improve;
    EXPECT_EQ(HotkeyProblem::taken(t, chord("F9")), HotkeyProblem::taken(t, chord("F9")));
    EXPECT_NE(HotkeyProblem::taken(t, chord("F9")), HotkeyProblem::taken(i, chord("F9")));
    EXPECT_NE(HotkeyProblem::taken(t, chord("F9")), HotkeyProblem::taken(t, chord("Shift+F9")));
    EXPECT_NE(HotkeyProblem::taken(t, chord("F9")), HotkeyProblem::no_key(t, chord("F9")));
    // The kinds are compared before anything else could matter: one concerns a slot, the other
    // does not, and they differ.
    EXPECT_NE(HotkeyProblem::unavailable(), HotkeyProblem::no_key(t, chord("F9")));
    // Kinds that concern every slot ignore whatever slot and chord they were given.
    EXPECT_EQ(HotkeyProblem::unavailable(), (HotkeyProblem{Kind::Unavailable, i, chord("F2")}));
    EXPECT_EQ((HotkeyProblem{Kind::Refused, t, chord("F1")}), (HotkeyProblem{Kind::Refused, i, chord("F2")}));
}

TEST(RegisterHotkeys, OneCall) {
    using Answer = StandInLink::Answer;
    const auto T = HotkeyAction::Translate;
    const auto I = HotkeyAction::Improve;
    const auto R = HotkeyAction::TranslateAndReplace;
    struct Case {
        const char* name;
        std::array<std::string_view, 3> texts;
        bool recording = false;
        bool thread_failed = false;
        Answer answer = Answer::AllRegistered;
        std::vector<uint8_t> bytes{};
        std::set<std::string> unnamed{};
        // An empty list is not the same as none: it means that one request without chords was
        // sent, which releases what was held.
        std::optional<std::vector<std::string_view>> request{};  // none: nothing sent
        // Keyed by chord text for reading; the loop below turns each text into an id before
        // comparing.
        std::map<std::string_view, HotkeyAction> map{};
        std::vector<HotkeyProblem> problems{};
    };
    // Replies are read by position among the chords sent, not by slot. With bytes {1, 0, 7} for
    // F7, F8 and F9, the 1 makes F7 Taken, the 0 registers F8 for Improve and the 7 makes F9
    // NoKey. With the single byte {0} for F7 and F8, F7 registers and F8, which has no byte, is
    // NoKey. A chord the manager cannot name is dropped before sending, so in that case the
    // request is F7 and F9 only.
    const std::vector<Case> cases{
        {.name = "all three register",
         .texts = {"Ctrl+Shift+T", "Ctrl+Shift+I", "F9"},
         .request = {{"Ctrl+Shift+T", "Ctrl+Shift+I", "F9"}},
         .map = {{"Ctrl+Shift+T", T}, {"Ctrl+Shift+I", I}, {"F9", R}}},
        {.name = "translate and replace share a chord: once, for translate, no problem",
         .texts = {"Ctrl+Shift+T", "", "Ctrl+Shift+T"},
         .request = {{"Ctrl+Shift+T"}},
         .map = {{"Ctrl+Shift+T", T}}},
        {.name = "all empty: an empty request releases everything",
         .texts = {"", "", ""},
         .request = std::vector<std::string_view>{}},
        {.name = "bad chords are left out without a problem",
         .texts = {"", "Ctrl+", "Hyper+X"},
         .request = std::vector<std::string_view>{}},
        {.name = "a key the manager cannot name is NoKey, the others register",
         .texts = {"F7", "Ctrl+.", "F9"},
         .unnamed = {"Ctrl+."},
         .request = {{"F7", "F9"}},
         .map = {{"F7", T}, {"F9", R}},
         .problems = {HotkeyProblem::no_key(I, chord("Ctrl+."))}},
        {.name = "refused is Taken, other bytes NoKey",
         .texts = {"F7", "F8", "F9"},
         .answer = Answer::Bytes,
         .bytes = {1, 0, 7},
         .request = {{"F7", "F8", "F9"}},
         .map = {{"F8", I}},
         .problems = {HotkeyProblem::taken(T, chord("F7")), HotkeyProblem::no_key(R, chord("F9"))}},
        {.name = "a short reply leaves the rest unusable",
         .texts = {"F7", "F8", ""},
         .answer = Answer::Bytes,
         .bytes = {0},
         .request = {{"F7", "F8"}},
         .map = {{"F7", T}},
         .problems = {HotkeyProblem::no_key(I, chord("F8"))}},
        {.name = "a thread that never answers is Unavailable",
         .texts = {"F7", "F8", "F9"},
         .answer = Answer::Never,
         .request = {{"F7", "F8", "F9"}},
         .problems = {HotkeyProblem::unavailable()}},
        {.name = "a thread that never answers hides the NoKey of the manager",
         .texts = {"F7", "Ctrl+.", ""},
         .answer = Answer::Never,
         .unnamed = {"Ctrl+."},
         .request = {{"F7"}},
         .problems = {HotkeyProblem::unavailable()}},
        {.name = "a thread that failed to start is Unavailable and asked nothing",
         .texts = {"F7", "F8", "F9"},
         .thread_failed = true,
         .problems = {HotkeyProblem::unavailable()}},
        {.name = "recording a chord sends an empty request",
         .texts = {"F7", "F8", "F9"},
         .recording = true,
         .request = std::vector<std::string_view>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own link and state, so the request count starts at zero and the
        // problems start empty.
        StandInLink link;
        link.answer = c.answer;
        link.bytes = c.bytes;
        link.unnamed = c.unnamed;
        HotkeyRegistration state;
        state.thread_failed = c.thread_failed;
        // What an earlier registration left: it must not survive this one.
        state.actions->by_id = {{id_of("Ctrl+F1"), T}};
        // Ctrl+F1 appears in none of the cases, so a leftover fails the map comparison or the
        // check of the held chords.
        state.held = {hotkey_chord(chord("Ctrl+F1")).value()};
        int repaints = 0;
        HotkeyInputs in = inputs(c.texts[0], c.texts[1], c.texts[2]);
        in.recording = c.recording;

        register_hotkeys(state, in, link, [&] { ++repaints; });

        if (c.request) {
            // Fatal, because the code below reads requests[0]. It ends the whole test, so later
            // cases do not run after such a failure.
            ASSERT_EQ(link.requests.size(), 1U);
            std::vector<uint32_t> expected_ids;
            for (const auto text : *c.request) expected_ids.push_back(id_of(text));
            EXPECT_EQ(ids(link.requests[0]), expected_ids);
        } else {
            EXPECT_TRUE(link.requests.empty());
        }
        std::map<uint32_t, HotkeyAction> expected_map;
        std::vector<uint32_t> expected_held;
        for (const auto& [text, action] : c.map) expected_map.emplace(id_of(text), action);
        EXPECT_EQ(actions_of(state), expected_map);
        // Containment alone would pass for an empty list, so the sizes are compared as well.
        for (const auto& held : state.held) EXPECT_TRUE(expected_map.contains(held.id)) << held.id;
        EXPECT_EQ(state.held.size(), expected_map.size());
        EXPECT_EQ(state.problems, c.problems);
        // The state began without problems, so a problem is a change and costs one repaint,
        // however many there are. No problems means no change and no repaint.
        EXPECT_EQ(repaints, c.problems.empty() ? 0 : 1);
        // The wanted bindings are stored as applied even when the thread failed or gave no answer.
        // This is what keeps the next call from trying the same registration again.
        EXPECT_EQ(state.applied_bindings, wanted_bindings(in));
    }
}

// One link, one state and one set of inputs live through all calls of a test, so a test changes an
// input and looks at what the next call does with it.
class RegisterHotkeysAgain : public testing::Test {
protected:
    void call() {
        register_hotkeys(state, in, link, [this] { ++repaints; });
    }

    StandInLink link;
    HotkeyRegistration state;
    HotkeyInputs in = inputs("Ctrl+Shift+T", "Ctrl+Shift+I", "F9");
    int repaints = 0;
};

TEST_F(RegisterHotkeysAgain, NothingChangedSendsNothing) {
    call();
    call();
    EXPECT_EQ(link.requests.size(), 1U);
    // A failed registration is not retried while the wanted bindings stay.
    link.answer = StandInLink::Answer::Never;
    // The changed chord makes the wanted bindings differ, so the next call sends the second
    // request. The call after it finds the same bindings and sends nothing, although the second
    // request was never answered.
    in.chord_texts[2] = "F10";
    call();
    call();
    EXPECT_EQ(link.requests.size(), 2U);
    EXPECT_EQ(state.problems, std::vector{HotkeyProblem::unavailable()});
    // The first call had registered three chords; the unanswered request leaves none of them in
    // the map or in the held list.
    EXPECT_TRUE(actions_of(state).empty());
    EXPECT_TRUE(state.held.empty());
}

TEST_F(RegisterHotkeysAgain, SwitchingCopyFirstSendsEveryBindingAgain) {
    call();
    // The copy flag belongs to the binding and not to the chord. Changing it makes the bindings
    // differ and causes a request, but the chords in that request are the same as before.
    in.auto_copy_on_hotkey = false;
    call();
    ASSERT_EQ(link.requests.size(), 2U);
    EXPECT_EQ(link.requests[1], link.requests[0]);
    EXPECT_EQ(link.requests[1].size(), 3U);
}

TEST_F(RegisterHotkeysAgain, RecordingReleasesAllAndItsEndRegistersAgain) {
    call();
    in.recording = true;
    call();
    EXPECT_TRUE(actions_of(state).empty());
    in.recording = false;
    call();
    // Three requests: all chords, none while recording, then all again. The assertion protects the
    // indexing that follows.
    ASSERT_EQ(link.requests.size(), 3U);
    EXPECT_TRUE(link.requests[1].empty());
    EXPECT_EQ(link.requests[2], link.requests[0]);
    EXPECT_EQ(actions_of(state).size(), 3U);
}

TEST_F(RegisterHotkeysAgain, ProblemsAreReplacedAndRepaintedOnlyWhenTheyDiffer) {
    link.answer = StandInLink::Answer::Bytes;
    // The first byte refuses the Translate chord, and the other two register Improve and
    // TranslateAndReplace.
    link.bytes = {1, 0, 0};
    call();
    EXPECT_EQ(repaints, 1);
    const std::vector expected{HotkeyProblem::taken(HotkeyAction::Translate, chord("Ctrl+Shift+T"))};
    EXPECT_EQ(state.problems, expected);

    // Another chord changes, the taken one stays taken: the same problems, no repaint.
    in.chord_texts[2] = "F10";
    call();
    // The changed third chord did cause a second request, so the steady repaint count comes from
    // comparing the problems and not from a skipped registration.
    EXPECT_EQ(link.requests.size(), 2U);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(state.problems, expected);

    // Now all three chords register. The list goes from one problem to none, which is a change
    // too, so the repaint count rises to 2.
    link.bytes = {0, 0, 0};
    in.chord_texts[0] = "Ctrl+Shift+Y";
    call();
    EXPECT_EQ(repaints, 2);
    EXPECT_TRUE(state.problems.empty());
    // at() throws when the id is missing, so an unregistered chord fails the test as well.
    EXPECT_EQ(actions_of(state).at(id_of("Ctrl+Shift+Y")), HotkeyAction::Translate);
}

// The thread's failure is kept: every registration reports it, whatever the chords.
TEST_F(RegisterHotkeysAgain, AFailedThreadStaysUnavailable) {
    state.thread_failed = true;
    call();
    in.chord_texts = {"", "", ""};
    call();
    // A failed thread is never asked, not even with the empty request that cleared chords would
    // otherwise send.
    EXPECT_TRUE(link.requests.empty());
    EXPECT_EQ(state.problems, std::vector{HotkeyProblem::unavailable()});
    // The second call reports the same problem as the first, so only the first one repaints.
    EXPECT_EQ(repaints, 1);
}

TEST(ThreadHotkeyLink, NoThreadNoAnswer) {
    const std::optional<HotkeyThread> none;
    ThreadHotkeyLink link(none);
    // Without a thread the link returns no answer, the same result as a thread that stays silent.
    EXPECT_EQ(link.request({hotkey_chord(chord("F9")).value()}), std::nullopt);
    // Naming a chord needs no thread, so it works even over an empty handle.
    EXPECT_EQ(link.chord(chord("F9")), hotkey_chord(chord("F9")));
}

TEST(HotkeyWarning, TextsByKind) {
    // The expected texts are the English ones, so the language is fixed before the first lookup.
    i18n::set_language("en");
    const auto slot = HotkeyAction::Improve;
    struct Case {
        HotkeyProblem problem;
        std::string_view text;
    };
    // The rows that give only a kind leave slot and chord at their defaults, since their texts do
    // not use them. "Super+Alt+." is shown as "Alt+Win+.", with the modifiers in the display order
    // and Super written as Win. The value 9 is outside the cases tested by name and falls back to
    // the general text about unavailable shortcuts.
    const std::vector<Case> cases{
        {HotkeyProblem::unavailable(), "Global shortcuts are not available on this system."},
        {{Kind::Wayland}, "Your desktop has no shortcut portal: give one of the commands below a keyboard shortcut "
                          "in your desktop's settings."},
        {{Kind::Refused}, "Your desktop refused the shortcuts: accept the dialog it showed, or give one of the "
                          "commands below a keyboard shortcut in your desktop's settings."},
        {HotkeyProblem::taken(slot, chord("Ctrl+Shift+F9")),
         "Ctrl+Shift+F9 is already used by another application: choose another combination."},
        {HotkeyProblem::no_key(slot, chord("Super+Alt+.")), "Alt+Win+. cannot be typed on this keyboard."},
        {{static_cast<Kind>(9)}, "Global shortcuts are not available on this system."},
    };
    for (const auto& c : cases) EXPECT_EQ(widgets::hotkey_warning(c.problem), c.text);
}

}  // namespace
}  // namespace vellumary::app
