// What the selection capture and the in-place replacement threads report to the application.
#pragma once

#include "core/translate/errors.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vellumary {

// Why a selection capture gave no text. The numbers are the event's kind codes, shared by the
// hot-key capture and the in-place replacement.
enum class SelectionError : uint64_t {
    NothingCopied = 0,          // no text that is not blank could be read
    ClipboardBusy = 1,          // the clipboard was held by another program
    AccessibilityDenied = 2,    // access to the program in front was denied
    KeystrokesUnsupported = 3,  // this desktop cannot press keys in another program
    OwnWindow = 4,              // the program's own window is in front
    KeystrokesRefused = 5,      // the system refused the synthesized keystrokes
};

// The captured text exactly as the clipboard gave it (never trimmed), or why there is none.
using SelectionResult = std::expected<std::string, SelectionError>;

// How an in-place replacement ended. The numbers are the event's outcome codes; 9 and 10 name
// permissions and input services that this desktop does not have, so they never occur.
enum class ReplaceOutcome : uint8_t {
    Pasted = 0,
    Busy = 1,  // another replacement held the slot
    Cancelled = 2,
    NothingSelected = 3,
    TooLong = 4,
    TranslationFailed = 5,
    WindowChanged = 6,  // the translation stays on the clipboard
    ClipboardFailed = 7,
    SourceEchoed = 8,
    OwnWindow = 11,
    KeystrokesRefused = 12,
};

struct ReplaceReport {
    ReplaceOutcome outcome = ReplaceOutcome::Pasted;
    std::optional<std::string> selected;     // the captured text as copied
    std::optional<std::string> translation;  // the trimmed translation that was (or would have been) pasted
    std::optional<TranslateError> error;     // TranslationFailed only; none for an empty answer

    friend bool operator==(const ReplaceReport&, const ReplaceReport&) = default;
};

}  // namespace vellumary
