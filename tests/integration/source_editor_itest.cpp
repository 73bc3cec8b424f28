// The source editor of the real App in a real window on the private display: what xdotool types
// and xclip pastes reaches the App's source text byte for byte, Escape keeps it, long paragraphs
// wrap inside the editor, the end of a long text stays in view while typing, and the scripts
// typed there are drawn with glyphs of their own.
#include <gtest/gtest.h>


#include <fstream>
#include <functional>

#include "src/app/state/app.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"
#include "src/platform/clipboard.h"
#include "support/app_window.h"
#include "support/keyboard_layout.h"
#include "support/process.h"
#include "support/spare_keys.h"
#include "x_wait.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

class SourceEditor : public testing::Test, protected test::WindowedApp {
protected:
    void SetUp() override {
        toolkit::ContextOptions context;
        context.write_clipboard = [](const std::string& text) { (void)clipboard::write_text(text); };
        const std::string error = open_app(test::top_left_window(800, 640), {}, std::move(context));
        ASSERT_EQ(error, "");
        window->keep_frame_pixels(true);
        pump([] { return false; }, 300ms);
        id = std::to_string(window->native_id());
        xdotool({"windowfocus", "--sync", id});
        ASSERT_TRUE(pump([&] { return record("Source text") != nullptr; }));
        editor = record("Source text")->rect;
        // Into the editor's box, so the keys land there.
        const auto x = std::to_string(static_cast<int>(editor.center().x));
        const auto y = std::to_string(static_cast<int>(editor.center().y));
        xdotool({"mousemove", "--window", id, x, y, "click", "1"});
        ASSERT_TRUE(pump([&] { return window->context().has_focus(widgets::text_input_id("source")); }));
    }

    void TearDown() override {
        peer.reset();
        app.reset();
        window.reset();
    }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }

    // Types the text as a keyboard with a key for each of its characters would; `done` says when
    // the App has taken it all in, for the keys to stay mapped until then.
    void type(const std::string& text, const std::function<bool()>& done) {
        const test::SpareKeys keys(text);
        ASSERT_TRUE(keys.complete());
        pump([] { return false; }, 200ms);  // the App hears of the new keys before they are pressed
        xdotool({"type", "--delay", "30", text});
        ASSERT_TRUE(pump(done, 20s)) << source();
    }

    // Offers the text on the clipboard, then pastes it with Ctrl+V.
    void paste(const std::string& text, const std::string& target = "UTF8_STRING") {
        peer = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"}, text);
        ASSERT_TRUE(test::eventually([&] {
            return test::run_process({"xclip", "-o", "-selection", "clipboard", "-t", target}).out == text;
        }));
        xdotool({"key", "ctrl+v"});
    }

    const std::string& source() const { return app->view_state.source_text; }

    // How many pixels of the editor's inner box differ from its background colour.
    int ink_in(toolkit::Rect box) const {
        const auto background = pixel(static_cast<int>(editor.max.x) - 4, static_cast<int>(editor.max.y) - 4);
        int ink = 0;
        for (int y = static_cast<int>(box.min.y); y < static_cast<int>(box.max.y); y += 2) {
            for (int x = static_cast<int>(box.min.x); x < static_cast<int>(box.max.x); x += 2) {
                const auto p = pixel(x, y);
                int d = 0;
                for (int k = 0; k < 3; ++k) d += std::abs(int(p[k]) - int(background[k]));
                if (d > 60) ++ink;
            }
        }
        return ink;
    }

    std::string id;
    toolkit::Rect editor;
    std::unique_ptr<test::ChildProcess> peer;
};

TEST_F(SourceEditor, CharactersBeyondTheBasicPlaneAndTabsSurviveTypingPastingAndEditing) {
    type("A\xF0\x9F\x98\x80", [&] { return source() == "A\xF0\x9F\x98\x80"; });
    paste("\t\xF0\xA0\x80\x80 Name\tAge");
    ASSERT_TRUE(pump([&] { return source() == "A\xF0\x9F\x98\x80\t\xF0\xA0\x80\x80 Name\tAge"; })) << source();
    // Editing around them keeps them: a character typed at the start, one deleted at the end.
    xdotool({"key", "ctrl+Home", "Z", "ctrl+End", "BackSpace"});
    EXPECT_TRUE(pump([&] { return source() == "ZA\xF0\x9F\x98\x80\t\xF0\xA0\x80\x80 Name\tAg"; })) << source();
}

// Under a Cyrillic and a Greek layout the keys where a US keyboard has A, C and V select, copy and
// paste, and type none of their letters.
TEST_F(SourceEditor, UnderNonLatinLayoutsCtrlACtrlCAndCtrlVSelectCopyAndPaste) {
    xdotool({"type", "--delay", "30", "copy me"});
    ASSERT_TRUE(pump([&] { return source() == "copy me"; })) << source();
    struct Layout {
        std::string name, a, c, v;  // the layout and its keysyms on the A, C and V keys
    };
    for (const Layout& layout : {Layout{"ru", "Cyrillic_ef", "Cyrillic_es", "Cyrillic_em"},
                                 Layout{"gr", "Greek_alpha", "Greek_psi", "Greek_omega"}}) {
        SCOPED_TRACE(layout.name);
        const test::KeyboardLayout switched(layout.name);
        ASSERT_TRUE(switched.active());
        pump([] { return false; }, 300ms);  // the window reads the new keymap
        const std::string before = source();
        xdotool({"key", "ctrl+" + layout.a, "ctrl+" + layout.c});
        EXPECT_TRUE(test::eventually([&] {
            pump([] { return false; }, 50ms);
            return test::run_process({"xclip", "-o", "-selection", "clipboard"}).out == before;
        })) << "Ctrl+A and Ctrl+C put the whole text on the clipboard";
        xdotool({"key", "End", "ctrl+" + layout.v});
        EXPECT_TRUE(pump([&] { return source() == before + before; })) << "Ctrl+V pastes it: " << source();
    }
}

// AltGr types the third character of its key as before.
TEST_F(SourceEditor, AltGrCharactersStillTypeUnderPolishAndGermanLayouts) {
    struct Layout {
        std::string name, key, typed;
    };
    std::string expected;
    for (const Layout& layout : {Layout{"pl", "a", "\xC4\x85"}, Layout{"de", "q", "@"}}) {
        SCOPED_TRACE(layout.name);
        const test::KeyboardLayout switched(layout.name);
        ASSERT_TRUE(switched.active());
        pump([] { return false; }, 300ms);
        xdotool({"key", "ISO_Level3_Shift+" + layout.key});
        expected += layout.typed;
        EXPECT_TRUE(pump([&] { return source() == expected; })) << source();
    }
}

TEST_F(SourceEditor, EscapeKeepsTheTypedText) {
    xdotool({"type", "--delay", "30", "keep me"});
    ASSERT_TRUE(pump([&] { return source() == "keep me"; })) << source();
    xdotool({"key", "Escape"});
    pump([] { return false; }, 300ms);
    EXPECT_EQ(source(), "keep me");
    xdotool({"type", "--delay", "30", "!"});
    EXPECT_TRUE(pump([&] { return source() == "keep me!"; })) << source();
}

TEST_F(SourceEditor, ALongParagraphWrapsWithinTheEditor) {
    std::string paragraph;
    while (paragraph.size() < 1500) paragraph += "wrapping words ";
    paragraph.resize(1500);
    paste(paragraph);
    ASSERT_TRUE(pump([&] { return source() == paragraph; }));
    pump([] { return false; }, 300ms);
    // The rows below the first hold text: the paragraph went on under it, not off to the right.
    const toolkit::Rect lower{{editor.min.x + 12, editor.min.y + 60}, {editor.max.x - 20, editor.min.y + 120}};
    EXPECT_GT(ink_in(lower), 50);
}

TEST_F(SourceEditor, TypingAtTheEndOfALongTextShows) {
    std::string lines;
    for (int i = 0; i < 120; ++i) lines += "line " + std::to_string(i) + "\n";
    paste(lines);
    ASSERT_TRUE(pump([&] { return source() == lines; }));
    pump([] { return false; }, 300ms);
    const toolkit::Rect inner = editor.shrink(12);
    std::vector<std::array<std::uint8_t, 3>> before;
    for (int y = static_cast<int>(inner.min.y); y < static_cast<int>(inner.max.y); y += 2) before.push_back(pixel(static_cast<int>(inner.min.x) + 4, y));
    xdotool({"type", "--delay", "30", "WWWWWWWW"});
    ASSERT_TRUE(pump([&] { return source() == lines + "WWWWWWWW"; }));
    pump([] { return false; }, 300ms);
    // The caret's line is in view: the typed letters show at the editor's left edge.
    int changed = 0;
    std::size_t k = 0;
    for (int y = static_cast<int>(inner.min.y); y < static_cast<int>(inner.max.y); y += 2, ++k) {
        if (pixel(static_cast<int>(inner.min.x) + 4, y) != before[k]) ++changed;
    }
    EXPECT_GT(changed, 0) << "nothing visible changed while typing at the end";
}

TEST_F(SourceEditor, TextTheAppImportsWhileTheEditorHasFocusStaysInIt) {
    xdotool({"type", "--delay", "30", "old"});
    ASSERT_TRUE(pump([&] { return source() == "old"; }));
    const std::filesystem::path file = folder.path() / "note.txt";
    {
        std::ofstream out(file);
        out << "Text of the copied file";
    }
    paste("file://" + file.string() + "\r\n", "text/uri-list");
    ASSERT_TRUE(pump([&] { return source().find("Text of the copied file") != std::string::npos; }, 8s)) << source();
    const std::string taken = source();
    pump([] { return false; }, 500ms);
    EXPECT_EQ(source(), taken) << "the editor wrote its old text back";
}

// The inked stretches of a row of the editor, left to right, split where no ink is for a few
// pixels (the spaces between words).
std::vector<std::pair<int, int>> inked_stretches(const std::function<bool(int, int)>& inked, toolkit::Rect band) {
    std::vector<std::pair<int, int>> out;
    int gap = 0;
    for (int x = static_cast<int>(band.min.x); x < static_cast<int>(band.max.x); ++x) {
        bool ink = false;
        for (int y = static_cast<int>(band.min.y); y < static_cast<int>(band.max.y) && !ink; ++y) ink = inked(x, y);
        if (!ink) {
            ++gap;
            continue;
        }
        if (out.empty() || gap >= 3) {
            out.emplace_back(x, x);
        } else {
            out.back().second = x;
        }
        gap = 0;
    }
    return out;
}

// A click beside an edge of a Hebrew word inside a Latin line puts the caret on that side of the
// letter drawn there: right of the word is before its first letter, left of it after its last.
TEST_F(SourceEditor, AClickOnAWordOfTheOtherDirectionPutsTheCaretWhereItWasClicked) {
    // Two spaces each side: the Latin font's space alone is too narrow to find the words by their ink.
    const std::string line = "abc  \u05E9\u05DC\u05D5\u05DD  def";
    // The caret ends on the second row, so that only the text is inked on the first.
    paste(line + "\n");
    ASSERT_TRUE(pump([&] { return source() == line + "\n"; })) << source();
    pump([] { return false; }, 300ms);
    const auto background = pixel(static_cast<int>(editor.max.x) - 4, static_cast<int>(editor.max.y) - 4);
    const auto inked = [&](int x, int y) {
        const auto p = pixel(x, y);
        int d = 0;
        for (int k = 0; k < 3; ++k) d += std::abs(int(p[k]) - int(background[k]));
        return d > 120;
    };
    // The editor's first row, where the text edit begins.
    const toolkit::Rect band{editor.min, {editor.max.x - 20, editor.min.y + 14}};
    const auto words = inked_stretches(inked, band);
    std::string seen;
    for (const auto& [from, to] : words) seen += " " + std::to_string(from) + "-" + std::to_string(to);
    ASSERT_EQ(words.size(), 3u) << "abc, the Hebrew word and def; inked:" << seen;
    const int y = static_cast<int>(band.center().y);
    struct Click {
        int x;
        std::string typed;
    };
    const std::vector<Click> clicks = {
        {words[1].second - 1, "abc  X\u05E9\u05DC\u05D5\u05DD  def\n"},
        {words[1].first + 1, "abc  \u05E9\u05DC\u05D5\u05DDX  def\n"},
    };
    for (const Click& click : clicks) {
        xdotool({"mousemove", "--window", id, std::to_string(click.x), std::to_string(y), "click", "1"});
        pump([] { return false; }, 300ms);
        xdotool({"type", "--delay", "30", "X"});
        EXPECT_TRUE(pump([&] { return source() != line + "\n"; })) << "nothing typed";
        EXPECT_EQ(source(), click.typed) << "clicked at " << click.x;
        xdotool({"key", "ctrl+z"});
        ASSERT_TRUE(pump([&] { return source() == line + "\n"; })) << source();
    }
}

TEST_F(SourceEditor, ScriptsTypedIntoTheEditorHaveGlyphsOfTheirOwn) {
    const std::string text = "Привет Γειά 中文 שלום Tiếng Việt Čeština";
    type(text, [&] { return source() == text; });
    pump([] { return false; }, 500ms);
    toolkit::Fonts& fonts = window->context().fonts();
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = toolkit::decode_utf8(text, i);
        if (c == U' ') continue;
        const std::uint16_t font = fonts.font_for(widgets::regular(15).family, c);
        EXPECT_TRUE(font != toolkit::Fonts::missing && fonts.holds(font, c)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace vellumary
