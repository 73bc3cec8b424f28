// The small square that starts and stops speech: a microphone for dictation with the input
// level along its bottom, or a speaker for reading aloud.
#pragma once

#include <cstdint>
#include <string_view>

#include "src/display/toolkit/ui.h"

namespace vellumary::widgets {

enum class VoiceKind : std::uint8_t { Microphone = 0, Speaker = 1 };

inline constexpr float VOICE_BUTTON_SIDE = 24;

struct LevelBar {
    toolkit::Rect track;
    toolkit::Rect level;  // empty (zero width) at level 0
};
// The level bar along the bottom of a surface rectangle; the level is clamped to 0..1.
[[nodiscard]] LevelBar voice_level_bar(toolkit::Rect surface, float level);

toolkit::Response voice_icon_button(toolkit::Ui& ui, std::string_view text, VoiceKind kind, bool active, float level);

}  // namespace vellumary::widgets
