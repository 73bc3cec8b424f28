// The desktop services that the in-place replacement uses, as interfaces so that its logic can
// run against substitutes: clipboard, keystrokes, the window in front, and sleeping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/keys.h"
#include "src/platform/sleeper.h"

namespace vellumary {

// The window in front and the process id of its owner (0 when unknown).
struct ForegroundWindow {
    uint64_t window = 0;
    uint32_t process_id = 0;
    friend bool operator==(const ForegroundWindow&, const ForegroundWindow&) = default;
};

class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    // A direct read of the selected text, without the clipboard.
    [[nodiscard]] virtual std::optional<std::string> read_selection() = 0;
    [[nodiscard]] virtual std::optional<std::string> read_text() = 0;
    [[nodiscard]] virtual bool write_text(std::string_view text) = 0;
    [[nodiscard]] virtual bool clear() = 0;
};

class KeySender {
public:
    virtual ~KeySender() = default;
    [[nodiscard]] virtual bool wait_modifiers_released(Sleeper& sleeper) = 0;
    [[nodiscard]] virtual keys::KeysResult send_copy(Sleeper& sleeper) = 0;
    [[nodiscard]] virtual keys::KeysResult send_paste(Sleeper& sleeper) = 0;
};

class ForegroundProbe {
public:
    virtual ~ForegroundProbe() = default;
    [[nodiscard]] virtual std::optional<ForegroundWindow> foreground_window() = 0;
    // The process id in the high 32 bits and the window in the low ones; 0 when there is none.
    [[nodiscard]] uint64_t identity();
};

struct ReplacePlatform {
    ClipboardAccess& clipboard;
    KeySender& keys;
    ForegroundProbe& probe;
    Sleeper& sleeper;
    uint32_t own_process_id;

    // The real services of this desktop.
    [[nodiscard]] static ReplacePlatform system();

    // Whether the window in front belongs to this program.
    [[nodiscard]] bool own_window_in_front();
};

}  // namespace vellumary
