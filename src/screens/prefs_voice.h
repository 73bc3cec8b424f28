// The Voice card's block of one direction, dictation or read-aloud: tier, engine, model and voice.
// For now the block draws nothing.
#pragma once

#include "core/settings/settings.h"
#include "core/settings/speech_engines.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::prefs_view {

// Draws the block of `kind`, edits `speech.stt` or `speech.tts` in place, and returns true when the
// tier, the engine, the model or the voice changed in this frame.
[[nodiscard]] bool voice_section(toolkit::Ui& ui, SpeechKind kind, SpeechSettings& speech);

}  // namespace vellumary::prefs_view
