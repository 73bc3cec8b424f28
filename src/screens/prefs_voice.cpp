#include "src/screens/prefs_voice.h"

namespace vellumary::prefs_view {

// Stand-in until the block is built.
bool voice_section(toolkit::Ui& /*ui*/, SpeechKind /*kind*/, SpeechSettings& /*speech*/) { return false; }

}  // namespace vellumary::prefs_view
