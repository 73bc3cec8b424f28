// The main screen's paste filter: pasted text and images taken for the program, typing left to
// the editor, and a paste key released without its press seen turned into a read request.
#include "src/app/frame/main_window_paste.h"

#include <gtest/gtest.h>

namespace vellumary::main_window {
namespace {

using toolkit::InputLog;
using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

KeyEvent press(Key key, Modifiers modifiers = {}) { return KeyEvent{key, modifiers, true, false}; }
KeyEvent release(Key key, Modifiers modifiers = {}) { return KeyEvent{key, modifiers, false, false}; }

// One pixel high, four bytes to the pixel, all 255: a width of 3 gives 12 bytes. The tests tell
// pictures apart by pointer, not by content.
std::shared_ptr<const ColorImage> picture(uint32_t width) {
    return std::make_shared<const ColorImage>(ColorImage{width, 1, std::vector<uint8_t>(std::size_t{width} * 4, 255)});
}

// Keeps the key state and the image slot from one pass to the next. A press in one pass and its
// release in another therefore belong together.
struct Filter {
    PasteKeys keys;
    std::shared_ptr<const ColorImage> pasted_image;

    PasteTake pass(InputLog& log, std::vector<toolkit::InputEvent> events) {
        log.reset(std::move(events));
        return take_paste_input(log, keys, pasted_image);
    }
};

std::vector<bool> consumed(const InputLog& log) {
    std::vector<bool> flags;
    for (const auto& entry : log.entries()) flags.push_back(entry.consumed);
    return flags;
}

TEST(PasteFilter, TypingAVAsksNothingAndLeavesThePressToTheEditor) {
    Filter filter;
    InputLog log;
    PasteTake take = filter.pass(log, {press(Key::V), toolkit::TextEvent{"v"}});
    EXPECT_EQ(consumed(log), (std::vector<bool>{false, false}));
    EXPECT_TRUE(filter.keys.paste_key_down);
    take = filter.pass(log, {release(Key::V)});
    // The release is taken from the editor although the press was left to it. It asks for no read,
    // because paste_key_down shows that the press was seen.
    EXPECT_EQ(consumed(log), std::vector<bool>{true});
    EXPECT_FALSE(take.read_request);
    EXPECT_FALSE(take.taken_text.has_value());
    EXPECT_FALSE(filter.keys.paste_key_down);
}

TEST(PasteFilter, ALoneReleaseWhosePressWasNeverSeenAsksForARead) {
    for (const Key key : {Key::V, Key::Insert, Key::Paste}) {
        // A new filter for each key: a flag left from the key before could decide the outcome.
        Filter filter;
        InputLog log;
        const PasteTake take = filter.pass(log, {release(key, {.ctrl = true})});
        EXPECT_TRUE(take.read_request) << toolkit::key_name(key);
        EXPECT_EQ(consumed(log), std::vector<bool>{true});
    }
}

TEST(PasteFilter, AReleaseAfterAPasteWasTakenAsksNothing) {
    Filter filter;
    InputLog log;
    PasteTake take = filter.pass(log, {toolkit::PasteEvent{"from the clipboard"}});
    EXPECT_EQ(take.taken_text, "from the clipboard");
    // The paste event stands in for the press: paste_seen makes the next release ask nothing and
    // is used up by it, so a later lone release can ask again.
    EXPECT_TRUE(filter.keys.paste_seen);
    take = filter.pass(log, {release(Key::V, {.ctrl = true})});
    EXPECT_FALSE(take.read_request);
    EXPECT_FALSE(filter.keys.paste_seen);
}

TEST(PasteFilter, TheFirstPasteOfAFrameIsTakenAndEveryPasteIsRemoved) {
    Filter filter;
    InputLog log;
    auto earlier = picture(3);
    filter.pasted_image = earlier;
    const PasteTake take = filter.pass(log, {toolkit::PasteEvent{"first"}, toolkit::TextEvent{"typed"},
                                             toolkit::PasteEvent{"second"}, toolkit::ImageEvent{picture(2)}});
    EXPECT_EQ(take.taken_text, "first");
    EXPECT_FALSE(take.image_taken) << "an image after a taken text is not taken";
    EXPECT_EQ(filter.pasted_image, earlier);
    // Every paste and image is removed, taken or not, so the editor cannot insert the second one
    // as well. The typed text between them stays.
    EXPECT_EQ(consumed(log), (std::vector<bool>{true, false, true, true}));
}

TEST(PasteFilter, AnImageIsTakenIntoThePastedImageSlot) {
    Filter filter;
    filter.pasted_image = picture(9);
    InputLog log;
    auto image = picture(4);
    const PasteTake take = filter.pass(log, {toolkit::ImageEvent{image}, toolkit::PasteEvent{"late"}});
    // The order of events decides: the image came first, so the text after it is dropped, the
    // reverse of the test above.
    EXPECT_TRUE(take.image_taken);
    EXPECT_FALSE(take.taken_text.has_value());
    EXPECT_EQ(filter.pasted_image, image) << "the image held before is let go";
    EXPECT_TRUE(filter.keys.paste_seen);
    EXPECT_EQ(consumed(log), (std::vector<bool>{true, true}));
}

TEST(PasteFilter, TheDedicatedPasteKeyTakesAnEmptyTextAndIsRemoved) {
    Filter filter;
    InputLog log;
    PasteTake take = filter.pass(log, {press(Key::Paste), press(Key::Insert, {.shift = true})});
    EXPECT_EQ(take.taken_text, "");
    // Only the press of the dedicated key is removed; the press of Shift+Insert is left in the
    // log, as that of V is.
    EXPECT_EQ(consumed(log), (std::vector<bool>{true, false}));
    take = filter.pass(log, {release(Key::Paste)});
    EXPECT_FALSE(take.read_request);
}

}  // namespace
}  // namespace vellumary::main_window
