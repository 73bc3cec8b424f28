// The rules of the window's text and image job events that need no App: the notice's action kind
// of a failed job, and whether a finished answer is read aloud by itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/translate/errors.h"

namespace vellumary::app {

// A finished translation heavier than this is never read aloud by itself.
inline constexpr uint64_t auto_speak_weight_limit = 6000;

// The action kind of a failed text job's notice: none for a setting of this machine or no
// network at all, the preferences for a key, access, quota or address refused, else Retry.
[[nodiscard]] uint8_t text_failure_kind(const TranslateError& shown, const JobError& error);

// The action kind of a failed image reading: the preferences when no provider or model can read
// images, else none.
[[nodiscard]] uint8_t image_failure_kind(const JobError& error);

struct AutoSpeakInputs {
    bool improvement = false;
    bool setting_on = false;  // `auto_speak_after_translation`
    bool one_part = true;
};

// A translation (no improvement) of one part whose weight (the chunker's: 3 for the wide
// scripts, 2 past U+FFFF, else 1) is at most the limit, with the setting on.
[[nodiscard]] bool auto_speak_wanted(std::string_view text, AutoSpeakInputs inputs);

}  // namespace vellumary::app
