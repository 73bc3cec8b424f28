// The clipboard against real peers: xclip reads what the program set and sets what it reads.
#include <gtest/gtest.h>

#include "src/platform/clipboard.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "x_wait.h"

namespace vellumary {
namespace {

// This thread is blocked until xclip ends, so a text set by the program has to be served to it
// from elsewhere.
std::string xclip_output(const std::string& target = "UTF8_STRING") {
    return test::run_process({"xclip", "-o", "-selection", "clipboard", "-t", target}).out;
}

// A peer that owns the clipboard until the object goes.
test::ChildProcess xclip_serving(const std::string& data, const std::string& target = "UTF8_STRING") {
    // With -quiet xclip stays in the foreground, so the child process itself is the owner and
    // ending it gives the clipboard up.
    return test::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"}, data);
}

TEST(Clipboard, TextSetByTheProgramIsReadByAnotherClient) {
    ASSERT_TRUE(clipboard::write_text("Grüße, 世界"));
    EXPECT_EQ(xclip_output(), "Grüße, 世界");
    EXPECT_EQ(clipboard::read_text(), "Grüße, 世界");
    const auto targets = xclip_output("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
}

TEST(Clipboard, ALargeTextTravelsInPieces) {
    // Each line carries its own offset, so a lost, doubled or swapped piece changes the text even
    // where the length still fits.
    std::string large;
    while (large.size() < 1'500'000) large += "line of a long text " + std::to_string(large.size()) + "\n";
    ASSERT_TRUE(clipboard::write_text(large));
    const auto read_by_peer = xclip_output();
    EXPECT_EQ(read_by_peer.size(), large.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both texts of 1.5 million
    // characters.
    EXPECT_TRUE(read_by_peer == large);
    const auto read_back = clipboard::read_text();
    ASSERT_TRUE(read_back.has_value());
    EXPECT_TRUE(*read_back == large);
}

TEST(Clipboard, TextSetByAnotherClientIsRead) {
    auto peer = xclip_serving("from the peer\r\nsecond line");
    ASSERT_TRUE(peer.started());
    // A started xclip needs a moment to take the clipboard over, hence the repeated reading. The
    // line end must arrive as \r\n, unchanged.
    EXPECT_TRUE(test::eventually([] { return clipboard::read_text() == "from the peer\r\nsecond line"; }));

    // The peer serves a large text through INCR too.
    std::string large(1'200'000, 'x');
    auto large_peer = xclip_serving(large);
    EXPECT_TRUE(test::eventually([&] { return clipboard::read_text() == large; }));
}

TEST(Clipboard, AClearedClipboardHasNoText) {
    ASSERT_TRUE(clipboard::write_text("soon gone"));
    ASSERT_TRUE(clipboard::clear());
    EXPECT_EQ(clipboard::read_text(), std::nullopt);
    // Checks by position that the third alternative of the content variant is held.
    EXPECT_EQ(make_clipboard_reader()->read_content().value.index(), 2U);
}

TEST(ClipboardReader, ReadsTextFilesAndImages) {
    // One reader serves all blocks below. Each block has its own peer, which ends at the closing
    // brace, so the next block starts with a new owner.
    auto reader = make_clipboard_reader();
    {
        auto peer = xclip_serving("");
        // An owner with empty text gives "", which differs from the nullopt of a clipboard without
        // text.
        ASSERT_TRUE(test::eventually([&] { return clipboard::read_text() == ""; }));
        const auto content = reader->read_content();
        const auto* text = std::get_if<ClipboardContent::Text>(&content.value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text, "");
    }
    {
        // An owner that offers Latin-1 text only.
        auto peer = xclip_serving("caf\xE9 cr\xE8me", "STRING");
        // The bytes E9 and E8 are é and è in Latin-1, and the result must be UTF-8, where each
        // takes two bytes.
        ASSERT_TRUE(test::eventually([&] { return clipboard::read_text() == "café crème"; }));
        const auto content = reader->read_content();
        const auto* text = std::get_if<ClipboardContent::Text>(&content.value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text, "café crème");
    }
    {
        auto peer = xclip_serving("file:///tmp/a%20b.txt\r\n# a comment\r\nfile:///tmp/c.pdf\r\n", "text/uri-list");
        ASSERT_TRUE(test::eventually([&] { return !reader->read_files().empty(); }));
        // %20 is decoded to a space, the line starting with # is dropped and the \r\n ends do not
        // become part of the names.
        EXPECT_EQ(reader->read_files(), (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c.pdf"}));
    }
    {
        auto peer = xclip_serving("copy\nfile:///tmp/one\nhttp://example.invalid/two", "x-special/gnome-copied-files");
        ASSERT_TRUE(test::eventually([&] { return clipboard::read_text() == std::nullopt; }));
        // The result is empty even though the first entry is a file URI.
        EXPECT_TRUE(reader->read_files().empty());
    }
    {
        const auto png = test::read_file(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/integration/red_dot.png");
        auto peer = xclip_serving(png, "image/png");
        // Waits for the image itself, since until xclip owns the clipboard a read gives another
        // alternative.
        ASSERT_TRUE(test::eventually([&] {
            return std::holds_alternative<ClipboardContent::Image>(reader->read_content().value);
        }));
        const auto content = reader->read_content();
        // The reference points into content, which therefore has to stay alive for the checks
        // below.
        const auto& image = std::get<ClipboardContent::Image>(content.value).image;
        EXPECT_EQ(image->width, 2U);
        EXPECT_EQ(image->height, 1U);
        // Red at half opacity, premultiplied; then opaque blue.
        EXPECT_EQ(image->rgba, (std::vector<uint8_t>{128, 0, 0, 128, 0, 0, 255, 255}));
    }
}

}  // namespace
}  // namespace vellumary
