// The capture side of the in-place replacement: copying the selection of the program in front
// through the clipboard, and giving the user's clipboard text back.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "src/platform/replace_platform.h"

namespace vellumary {

struct CaptureError {
    enum class Kind : uint8_t {
        NothingCopied,        // no text that is not blank appeared after the copy chord
        ClipboardNotCleared,  // the clipboard held text that could not be cleared first
        KeysUnavailable,      // the key sender cannot run (with its reason)
        KeyUnmapped,          // the key sender has no key for the chord
        OwnWindow,            // the window in front belongs to this program
        CopyFailed,           // the copy chord could not be sent
    };
    Kind kind = Kind::NothingCopied;
    std::string reason;
    friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

struct CapturedSelection {
    std::string text;                   // exactly as the clipboard gave it
    std::optional<std::string> saved;   // the clipboard text from before, to be given back
    friend bool operator==(const CapturedSelection&, const CapturedSelection&) = default;
};

class SelectionAccess {
public:
    virtual ~SelectionAccess() = default;
    [[nodiscard]] virtual std::expected<CapturedSelection, CaptureError> capture() = 0;
    [[nodiscard]] virtual bool restore_clipboard(const std::string& text) = 0;
};

namespace selection {
inline constexpr int copy_polls = 12;
inline constexpr std::chrono::milliseconds copy_poll{50};
inline constexpr int restore_attempts = 3;
inline constexpr std::chrono::milliseconds restore_pause{60};

// Writes the text with up to three attempts, 60 ms apart.
[[nodiscard]] bool write_with_retries(ReplacePlatform& platform, const std::string& text);
}  // namespace selection

class PlatformSelection final : public SelectionAccess {
public:
    explicit PlatformSelection(ReplacePlatform platform) : platform_(platform) {}
    [[nodiscard]] std::expected<CapturedSelection, CaptureError> capture() override;
    [[nodiscard]] bool restore_clipboard(const std::string& text) override {
        return selection::write_with_retries(platform_, text);
    }

private:
    ReplacePlatform platform_;
};

}  // namespace vellumary
