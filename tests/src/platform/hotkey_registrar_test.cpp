/*
 * Exercises the bookkeeping between a requested set of hotkeys and the grabs that the system
 * grants, with an in-memory backend that can refuse a grab or a release. A request to the
 * registrar replaces the previous set, returns one byte per chord and leaves the granted chords in
 * held(). The remaining tests cover a key event turned into a queued action, and hotkey texts
 * turned into chords with distinct ids.
 */
#include "src/platform/hotkey_registrar.h"

#include <gtest/gtest.h>

#include <set>

namespace vellumary {
namespace {

HotkeyChord chord(uint32_t id) { return {0, id, id}; }

class FakeGrabs final : public GrabBackend {
public:
    GrabResult grab(const HotkeyChord& c) override {
        // Checked before taken_by_others, so a chord in both sets reports NoKey.
        if (not_on_keyboard.contains(c.id)) return GrabResult::NoKey;
        if (taken_by_others.contains(c.id)) return GrabResult::Taken;
        grabbed.insert(c.id);
        return GrabResult::Grabbed;
    }
    bool ungrab(const HotkeyChord& c) override {
        // Recorded before the refusal, so tests see attempts as well as successes. A stuck chord
        // stays in grabbed.
        ungrab_calls.push_back(c.id);
        if (stuck.contains(c.id)) return false;
        grabbed.erase(c.id);
        return true;
    }
    std::set<uint32_t> taken_by_others;
    std::set<uint32_t> not_on_keyboard;  // keys the keyboard's map lacks
    std::set<uint32_t> stuck;  // chords whose release the system refuses
    std::set<uint32_t> grabbed;
    std::vector<uint32_t> ungrab_calls;
};

std::vector<uint32_t> ids(const std::vector<HotkeyChord>& chords) {
    std::vector<uint32_t> result;
    for (const auto& c : chords) result.push_back(c.id);
    return result;
}

TEST(HotkeyRegistrar, Requests) {
    struct Case {
        const char* name;
        std::vector<uint32_t> held_before;
        std::vector<uint32_t> requested;
        std::set<uint32_t> taken;
        // One byte per requested chord, in request order: 0 grabbed, 1 taken, 2 no such key. In
        // the last case 2 is missing and 3 is taken, which gives {0, 2, 1} and leaves only 1 held.
        std::vector<uint8_t> reply;
        std::vector<uint32_t> held_after;
        std::set<uint32_t> missing = {};
    };
    const std::vector<Case> cases{
        {"all free", {}, {1, 2, 3}, {}, {0, 0, 0}, {1, 2, 3}},
        {"second taken", {}, {1, 2, 3}, {2}, {0, 1, 0}, {1, 3}},
        {"empty list releases all", {1, 2}, {}, {}, {}, {}},
        {"same set again", {1, 2}, {1, 2}, {}, {0, 0}, {1, 2}},
        {"replaced set", {1, 2}, {3}, {}, {0}, {3}},
        {"all taken", {}, {4, 5}, {4, 5}, {1, 1}, {}},
        {"a key the keyboard lacks", {}, {1, 2, 3}, {3}, {0, 2, 1}, {1}, {2}},
    };
    for (const auto& c : cases) {
        FakeGrabs grabs;
        HotkeyRegistrar registrar(grabs);
        std::vector<HotkeyChord> before;
        for (const auto id : c.held_before) before.push_back(chord(id));
        (void)registrar.handle(before);
        // Refusals are set only after the first request, so held_before is granted in full.
        grabs.taken_by_others = c.taken;
        grabs.not_on_keyboard = c.missing;
        std::vector<HotkeyChord> wanted;
        for (const auto id : c.requested) wanted.push_back(chord(id));
        EXPECT_EQ(registrar.handle(wanted), c.reply) << c.name;
        EXPECT_EQ(ids(registrar.held()), c.held_after) << c.name;
        // Compares the backend's own view with held(), which would reveal a grab that the
        // registrar lost track of.
        EXPECT_EQ(grabs.grabbed, std::set<uint32_t>(c.held_after.begin(), c.held_after.end())) << c.name;
    }
}

TEST(HotkeyRegistrar, EveryHeldChordIsReleasedAndOneThatStaysIsReleasedAtTheEnd) {
    FakeGrabs grabs;
    HotkeyRegistrar registrar(grabs);
    (void)registrar.handle({chord(1), chord(2), chord(3)});
    grabs.stuck = {1};
    // Drops earlier calls, so the list shows only the releases made by the next request.
    grabs.ungrab_calls.clear();
    EXPECT_EQ(registrar.handle({chord(4)}), std::vector<uint8_t>{0});
    // The failure of the first did not stop the others.
    EXPECT_EQ(grabs.ungrab_calls, (std::vector<uint32_t>{1, 2, 3}));
    // Chord 1 could not be released, so it stays listed behind the new chord; that is how
    // release_all() can try it again.
    EXPECT_EQ(ids(registrar.held()), (std::vector<uint32_t>{4, 1}));
    grabs.stuck.clear();
    registrar.release_all();
    EXPECT_TRUE(grabs.grabbed.empty());
    EXPECT_TRUE(registrar.held().empty());
}

TEST(HotkeyRegistrar, APressPostsTheActionOfAKnownChordOnly) {
    std::atomic<int> wakes = 0;
    EventQueue queue([&](const AppEvent&) { ++wakes; });
    HotkeyActions actions;
    on_hotkey_event(actions, queue, 7, true);  // the map is not filled yet
    actions.by_id = {{7, HotkeyAction::Improve}};
    // Neither the release of a known chord nor the press of an unknown one may post; only the
    // press after them does.
    on_hotkey_event(actions, queue, 7, false);
    on_hotkey_event(actions, queue, 8, true);
    on_hotkey_event(actions, queue, 7, true);
    EXPECT_EQ(queue.drain(), std::vector<AppEvent>{AppEvent::RunAction{HotkeyAction::Improve}});
    // The queue's callback ran once, matching the single posted event.
    EXPECT_EQ(wakes.load(), 1);
}

TEST(HotkeyChord, SettingsChordsBecomeDistinctGrabs) {
    std::set<uint32_t> seen;
    for (const auto* text : {"F9", "Ctrl+F9", "Ctrl+Shift+F9", "Alt+Super+Z", "Ctrl+.", "Shift+PageDown"}) {
        const auto hotkey = hotkeys::parse(text);
        ASSERT_TRUE(hotkey.has_value()) << text;
        const auto made = hotkey_chord(*hotkey);
        ASSERT_TRUE(made.has_value()) << text;
        // insert() reports false for an id already seen, so two chords that differ only in their
        // modifiers, such as F9 and Ctrl+F9, must not share one.
        EXPECT_TRUE(seen.insert(made->id).second) << text;
    }
}

}  // namespace
}  // namespace vellumary
