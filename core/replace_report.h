// What the selection capture and the in-place replacement threads report to the application.
#pragma once

#include "core/translate/errors.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vellumary {

// Why a selection capture gave no text.
enum class SelectionFailure : uint8_t {
    CopyFailed = 1,        // the clipboard was busy
    NoPermission = 2,      // accessibility permission missing
    KeysImpossible = 3,    // keystrokes impossible on this desktop
    OwnWindow = 4,         // the program's own window is in front
    KeysRefused = 5,       // the system refused the synthesized keystrokes
};

// The captured text, or the capture's failure.
using SelectionResult = std::expected<std::string, SelectionFailure>;

enum class ReplaceOutcome : uint8_t {
    Pasted = 0,
    GateTaken = 1,
    Cancelled = 2,
    NothingSelected = 3,
    SelectionTooLong = 4,
    TranslationFailed = 5,
    WindowChanged = 6,  // the translation stays in the clipboard
    CopyFailed = 7,
    Echoed = 8,
    NoPermission = 9,
    KeysImpossible = 10,
    OwnWindow = 11,
    KeysRefused = 12,
};

struct ReplaceReport {
    ReplaceOutcome outcome = ReplaceOutcome::Pasted;
    std::optional<std::string> selected;
    std::optional<std::string> translation;
    std::optional<TranslateError> error;  // TranslationFailed only

    friend bool operator==(const ReplaceReport&, const ReplaceReport&) = default;
};

}  // namespace vellumary
