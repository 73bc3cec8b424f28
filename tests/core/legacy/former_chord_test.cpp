// The former hot keys' codes and masks as chord texts.
#include "core/hotkeys/hotkeys.h"
#include "core/legacy/legacy.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

struct ChordCase {
    uint16_t code;
    uint16_t mask;
    std::string_view text;
};

class FormerChord : public testing::TestWithParam<ChordCase> {};

TEST_P(FormerChord, GivesTheChordText) {
    EXPECT_EQ(legacy::former_chord_text(GetParam().code, GetParam().mask), GetParam().text)
        << GetParam().code << " / " << GetParam().mask;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormerChord,
    testing::Values(ChordCase{120, 0, "F9"}, ChordCase{0, 0, ""}, ChordCase{0, 0x22, ""}, ChordCase{97, 0x02, ""},
                    ChordCase{111, 0, ""}, ChordCase{124, 0x11, ""}, ChordCase{200, 0, ""}, ChordCase{11, 0, ""},
                    ChordCase{44, 0x02, ""}, ChordCase{65, 0x02, "Ctrl+A"}, ChordCase{65, 0x20, "Ctrl+A"},
                    ChordCase{65, 0x22, "Ctrl+A"}, ChordCase{65, 0x13, "Ctrl+Shift+A"},
                    ChordCase{65, 0x48, "Alt+Super+A"}, ChordCase{46, 0xFF, "Ctrl+Shift+Alt+Super+."},
                    ChordCase{112, 0, "F1"}, ChordCase{123, 0, "F12"}, ChordCase{122, 0x11, "Shift+F11"},
                    ChordCase{33, 0x100, "PageUp"}, ChordCase{90, 0x80, "Alt+Z"}, ChordCase{48, 0x04, "Super+0"},
                    ChordCase{57, 0, "9"}, ChordCase{127, 0x01, "Shift+Delete"}, ChordCase{155, 0, "Insert"},
                    ChordCase{61, 0x02, "Ctrl+="}, ChordCase{45, 0, "-"}, ChordCase{27, 0, "Esc"}));

TEST(FormerChord, EveryChordItGivesIsOneTheHotkeysRead) {
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        for (const uint16_t mask : {0x00, 0x02, 0x11, 0x88, 0x44, 0xFF}) {
            const std::string text = legacy::former_chord_text(static_cast<uint16_t>(code), mask);
            if (text.empty()) continue;
            EXPECT_TRUE(hotkeys::parse(text)) << text;
        }
    }
}

}  // namespace
}  // namespace vellumary
