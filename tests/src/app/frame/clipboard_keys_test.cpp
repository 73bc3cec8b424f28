// The raw input's clipboard chords: which become Copy and Cut events, which are taken out with a
// read asked for, and which pass to the shortcuts and text fields untouched.
#include "src/app/frame/clipboard_keys.h"

#include <gtest/gtest.h>

namespace vellumary::app {
namespace {

using toolkit::CopyEvent;
using toolkit::CutEvent;
using toolkit::InputEvent;
using toolkit::InputLog;
using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

constexpr Modifiers none{};
constexpr Modifiers ctrl{.ctrl = true};
constexpr Modifiers shift{.shift = true};
constexpr Modifiers ctrl_shift{.ctrl = true, .shift = true};
// Designated initializers must follow the order in which the struct declares its fields, which is
// why `alt` stands before `ctrl` here.
constexpr Modifiers ctrl_alt{.alt = true, .ctrl = true};
constexpr Modifiers alt_shift{.alt = true, .shift = true};

KeyEvent press(Key key, Modifiers modifiers) { return KeyEvent{key, modifiers, true, false}; }
KeyEvent release(Key key, Modifiers modifiers) { return KeyEvent{key, modifiers, false, false}; }

// What one key press can turn into. `Paste` stands for a press that is taken out of the input,
// since the paste itself only follows once the clipboard has been read.
enum class Becomes { Paste, Copy, Cut, Unchanged };

// Turns the enumerator into text so that a failed row prints words instead of raw bytes. The
// switch has no default; `Unchanged` breaks out to the last return, which also keeps a path
// without a return value from existing.
std::string shown(Becomes b) {
    switch (b) {
        case Becomes::Paste: return "paste";
        case Becomes::Copy: return "copy";
        case Becomes::Cut: return "cut";
        case Becomes::Unchanged: break;
    }
    return "unchanged";
}

// Runs a single press through normalize_clipboard_keys with a fresh PasteChord, so no row of the
// table depends on the one before. A false result means the press was taken out; otherwise the
// event was left or rewritten in place and its variant type tells which.
Becomes outcome(Key key, Modifiers modifiers) {
    PasteChord state;
    bool start_read = false;
    InputEvent event = press(key, modifiers);
    if (!normalize_clipboard_keys(event, state, start_read)) {
        // A paste must ask for the read and remember both its key and its modifiers: the key so
        // that the matching release can be taken out too, the modifiers so that they can go with
        // the answer.
        EXPECT_TRUE(start_read);
        EXPECT_EQ(state.paste_key, key);
        EXPECT_EQ(state.pending_paste_modifiers, modifiers);
        return Becomes::Paste;
    }
    EXPECT_FALSE(start_read);
    // The chord's modifiers go with the event, for the hot-key recording of a quick chord.
    if (const auto* copy = std::get_if<CopyEvent>(&event)) {
        EXPECT_EQ(copy->modifiers, modifiers);
        return Becomes::Copy;
    }
    if (const auto* cut = std::get_if<CutEvent>(&event)) {
        EXPECT_EQ(cut->modifiers, modifiers);
        return Becomes::Cut;
    }
    // std::get throws if the event is no longer a KeyEvent, so a rewrite into an unexpected type
    // fails the test instead of passing as unchanged.
    EXPECT_EQ(std::get<KeyEvent>(event).key, key);
    return Becomes::Unchanged;
}

TEST(ClipboardKeys, EachChordBecomesWhatItsRowSays) {
    struct Row {
        Key key;
        Modifiers modifiers;
        Becomes becomes;
        const char* why;
    };
    // Insert and Delete are the rows to watch. With Shift, Insert is a paste even if Ctrl is also
    // down, so the paste rule has to win over the copy rule. Alt does not stop the Insert and
    // Delete chords, whereas the letter chords V, X and C need Ctrl with neither Alt nor Shift.
    const Row rows[] = {
        {Key::Paste, none, Becomes::Paste, "the dedicated key, alone"},
        {Key::Paste, ctrl_alt, Becomes::Paste, "the dedicated key with any modifiers"},
        {Key::Insert, shift, Becomes::Paste, "Shift+Insert"},
        {Key::Insert, ctrl_shift, Becomes::Paste, "Ctrl+Shift+Insert is a paste, not a copy"},
        {Key::V, ctrl, Becomes::Paste, "Ctrl+V"},
        {Key::V, ctrl_alt, Becomes::Unchanged, "Ctrl+Alt+V"},
        {Key::V, ctrl_shift, Becomes::Unchanged, "Ctrl+Shift+V"},
        {Key::V, none, Becomes::Unchanged, "typing a V"},
        {Key::Cut, none, Becomes::Cut, "the dedicated cut key"},
        {Key::Delete, shift, Becomes::Cut, "Shift+Delete"},
        {Key::Delete, alt_shift, Becomes::Cut, "Alt+Shift+Delete"},
        {Key::Delete, none, Becomes::Unchanged, "Delete alone"},
        {Key::X, ctrl, Becomes::Cut, "Ctrl+X"},
        {Key::X, ctrl_shift, Becomes::Unchanged, "Ctrl+Shift+X"},
        {Key::Copy, shift, Becomes::Copy, "the dedicated copy key"},
        {Key::Insert, ctrl, Becomes::Copy, "Ctrl+Insert"},
        {Key::Insert, ctrl_alt, Becomes::Copy, "Ctrl+Alt+Insert"},
        {Key::Insert, none, Becomes::Unchanged, "Insert alone"},
        {Key::C, ctrl, Becomes::Copy, "Ctrl+C"},
        {Key::C, ctrl_alt, Becomes::Unchanged, "Ctrl+Alt+C"},
        {Key::C, ctrl_shift, Becomes::Unchanged, "Ctrl+Shift+C is the copy-result shortcut"},
        {Key::Enter, ctrl, Becomes::Unchanged, "another chord"},
    };
    for (const Row& row : rows) EXPECT_EQ(shown(outcome(row.key, row.modifiers)), shown(row.becomes)) << row.why;
}

TEST(ClipboardKeys, NonKeyEventsAndOtherReleasesStay) {
    PasteChord state;
    // A paste key is already remembered, so the release of C below shows that only a release of
    // that same key is taken out.
    state.paste_key = Key::V;
    bool start_read = false;
    InputEvent text = toolkit::TextEvent{"v"};
    InputEvent paste = toolkit::PasteEvent{"pasted"};
    InputEvent other_release = release(Key::C, ctrl);
    EXPECT_TRUE(normalize_clipboard_keys(text, state, start_read));
    EXPECT_TRUE(normalize_clipboard_keys(paste, state, start_read));
    EXPECT_TRUE(normalize_clipboard_keys(other_release, state, start_read));
    EXPECT_EQ(state.paste_key, Key::V);
    EXPECT_FALSE(start_read);
}

TEST(ClipboardKeys, APressOfAnotherChordOnTheSameKeyForgetsThePasteKey) {
    PasteChord state;
    state.paste_key = Key::V;
    bool start_read = false;
    // The plain V arrives while V is still remembered from an earlier paste, as when the release
    // of that chord was never seen.
    InputEvent typed = press(Key::V, none);
    EXPECT_TRUE(normalize_clipboard_keys(typed, state, start_read));
    EXPECT_FALSE(state.paste_key.has_value());
    // So the release of that plain V reaches the editor.
    InputEvent released = release(Key::V, none);
    EXPECT_TRUE(normalize_clipboard_keys(released, state, start_read));
}

// The App's side of a pending read: the hook sets it after sending.
TEST(ClipboardKeys, CtrlVTwiceBeforeTheAnswerAsksOnceAndTakesBothPressesAndReleases) {
    PasteChord state;
    InputLog first;
    first.reset({press(Key::V, ctrl), release(Key::V, ctrl)});
    EXPECT_TRUE(normalize_clipboard_input(first, state));
    // Set by hand, because normalize_clipboard_input only reports that a read is wanted.
    state.paste_pending = true;
    InputLog second;
    // Each press remembers V and each release forgets it again, so the second pair is taken out
    // just like the first and no paste key is left at the end.
    second.reset({press(Key::V, ctrl), release(Key::V, ctrl), press(Key::V, ctrl), release(Key::V, ctrl)});
    EXPECT_FALSE(normalize_clipboard_input(second, state)) << "a read is already on its way";
    for (const InputLog* log : {&first, &second}) {
        for (const auto& entry : log->entries()) EXPECT_TRUE(entry.consumed);
    }
    EXPECT_EQ(state.pending_paste_modifiers, ctrl);
    EXPECT_FALSE(state.paste_key.has_value());
}

TEST(ClipboardKeys, ARewrittenChordKeepsItsPlaceAmongTheEvents) {
    PasteChord state;
    InputLog log;
    log.reset({toolkit::TextEvent{"a"}, press(Key::C, ctrl), toolkit::TextEvent{"b"}, press(Key::X, ctrl),
               release(Key::X, ctrl)});
    // Copy and Cut need no read of the clipboard, so nothing is asked for even though two chords
    // were rewritten.
    EXPECT_FALSE(normalize_clipboard_input(log, state));
    const auto& entries = log.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(std::get<toolkit::TextEvent>(entries[0].event).text, "a");
    EXPECT_TRUE(std::holds_alternative<CopyEvent>(entries[1].event));
    EXPECT_EQ(std::get<toolkit::TextEvent>(entries[2].event).text, "b");
    EXPECT_TRUE(std::holds_alternative<CutEvent>(entries[3].event));
    EXPECT_TRUE(std::holds_alternative<KeyEvent>(entries[4].event)) << "the release of a cut chord stays";
    // Rewritten events must stay unconsumed, or the later readers of the log would skip them.
    for (const auto& entry : entries) EXPECT_FALSE(entry.consumed);
}

}  // namespace
}  // namespace vellumary::app
