/*
 * Checks that hotkey texts are parsed into a key plus modifier bits and written back in one normal
 * form, and that action words map to actions and back. Parsing is tested with fixed cases first,
 * then by writing out many chords and reading them again.
 */
#include "core/hotkeys/hotkeys.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

struct ParseCase {
    std::string_view text;
    std::optional<std::string_view> written;  // to_text of the parsed chord, none when not a chord
};

// Modifier words match in either case, but key names do not: "Ctrl+a" and "space" are no chords.
// Modifiers come out in a fixed order and once each, so "Option+Command+Meta+Space" becomes
// "Alt+Super+Space", with Command and Meta merged.
TEST(Hotkey, ParseReadsTheGrammar) {
    const ParseCase cases[] = {
        {"F9", "F9"}, {"Ctrl+Shift+F9", "Ctrl+Shift+F9"}, {"ctrl+shift+F9", "Ctrl+Shift+F9"},
        {"shift+CTRL+F9", "Ctrl+Shift+F9"}, {"CONTROL+f9", std::nullopt}, {"Ctrl+A", "Ctrl+A"},
        {"Ctrl+a", std::nullopt}, {"Ctrl+1", "Ctrl+1"}, {"Ctrl+-", "Ctrl+-"}, {"Ctrl+=", "Ctrl+="},
        {"Alt+.", "Alt+."}, {"Ctrl++", std::nullopt}, {"Ctrl+", std::nullopt}, {"+F9", std::nullopt},
        {"Ctrl++F9", std::nullopt}, {"F1", "F1"}, {"F24", "F24"}, {"F25", std::nullopt}, {"F0", std::nullopt},
        {"F01", std::nullopt}, {"F09", std::nullopt}, {"F+9", std::nullopt}, {"Ctrl + F9", std::nullopt},
        {"Win+Alt+Left", "Alt+Super+Left"}, {"Ctrl+Ctrl+F9", "Ctrl+F9"}, {"", std::nullopt},
        {"space", std::nullopt}, {"ESC", std::nullopt}, {"Option+Command+Meta+Space", "Alt+Super+Space"},
        {"Hyper+F9", std::nullopt}, {"PageDown", "PageDown"},
    };
    for (const auto& [text, written] : cases) {
        const auto hotkey = hotkeys::parse(text);
        // Fatal on a mismatch, so `written` holds a text whenever it is dereferenced below.
        ASSERT_EQ(hotkey.has_value(), written.has_value()) << text;
        if (hotkey) {
            EXPECT_EQ(hotkey->to_text(), *written) << text;
        }
    }
}

TEST(Hotkey, DisplayTextShowsWinForSuper) {
    const auto hotkey = hotkeys::parse("Win+Alt+Left");
    ASSERT_TRUE(hotkey);
    EXPECT_EQ(hotkey->display_text(), "Alt+Win+Left");
    EXPECT_EQ(hotkey->modifiers, modifier::Alt | modifier::Super);
    EXPECT_EQ(hotkey->key, HotkeyKey::named(HotkeyKeyKind::Left));
}

TEST(Hotkey, EveryWrittenFormReadsBack) {
    // 0 to 15 are the combinations of four modifier bits; 0 is the bare key.
    for (uint8_t modifiers = 0; modifiers < 16; ++modifiers) {
        for (const auto key : {HotkeyKey::letter('K'), HotkeyKey::digit('0'), HotkeyKey::function(12),
                               HotkeyKey::named(HotkeyKeyKind::Backspace), HotkeyKey::named(HotkeyKeyKind::Period)}) {
            const Hotkey hotkey{key, modifiers};
            EXPECT_EQ(hotkeys::parse(hotkey.to_text()), hotkey) << hotkey.to_text();
            // Works for Super too, because the parser accepts the displayed word Win.
            EXPECT_EQ(hotkeys::parse(hotkey.display_text()), hotkey) << hotkey.display_text();
        }
    }
}

TEST(HotkeyAction, WordsRoundTrip) {
    for (auto action : {HotkeyAction::Translate, HotkeyAction::Improve, HotkeyAction::TranslateAndReplace}) {
        EXPECT_EQ(hotkeys::action_from_word(hotkeys::action_word(action)), action);
    }
    // The round trip would pass with other words as well, so this one is pinned.
    EXPECT_EQ(hotkeys::action_word(HotkeyAction::TranslateAndReplace), "replace");
    EXPECT_FALSE(hotkeys::action_from_word("Translate"));
}

}  // namespace
}  // namespace vellumary
