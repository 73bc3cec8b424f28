/*
 * Binds the replacement's interfaces to the real clipboard, keyboard and window functions. The
 * adapters hold no state and only forward calls; the two helpers at the end work on whatever probe
 * they are given, so substitutes get the same logic.
 */
#include "src/platform/replace_platform.h"

#include <unistd.h>

#include "src/platform/clipboard.h"
#include "src/platform/windows.h"

namespace vellumary {

namespace {

class SystemClipboard final : public ClipboardAccess {
public:
    // The X selection of highlighted text may belong to any window, not only the one in front, so
    // the capture always copies through the clipboard.
    std::optional<std::string> read_selection() override { return std::nullopt; }
    std::optional<std::string> read_text() override { return clipboard::read_text(); }
    bool write_text(std::string_view text) override { return clipboard::write_text(text); }
    bool clear() override { return clipboard::clear(); }
};

class SystemKeys final : public KeySender {
public:
    bool wait_modifiers_released(Sleeper& sleeper) override {
        return keys::wait_modifiers_released(keys::system_backend(), sleeper);
    }
    keys::KeysResult send_copy(Sleeper& sleeper) override { return keys::send_copy(keys::system_backend(), sleeper); }
    keys::KeysResult send_paste(Sleeper& sleeper) override { return keys::send_paste(keys::system_backend(), sleeper); }
};

class SystemProbe final : public ForegroundProbe {
public:
    std::optional<ForegroundWindow> foreground_window() override { return windows::foreground_window(); }
};

}  // namespace

uint64_t ForegroundProbe::identity() {
    const auto front = foreground_window();
    if (!front) return 0;
    // Process 2 with window 5 gives 0x200000005. The window must fit in 32 bits, as X11 ids do, or
    // it would spill into the process id.
    return (static_cast<uint64_t>(front->process_id) << 32) | front->window;
}

ReplacePlatform ReplacePlatform::system() {
    // The result holds references, so these objects are static: every copy of the struct shares
    // them and stays usable after this function returns.
    static SystemClipboard clipboard;
    static SystemKeys keys;
    static SystemProbe probe;
    return {clipboard, keys, probe, thread_sleeper(), static_cast<uint32_t>(::getpid())};
}

bool ReplacePlatform::own_window_in_front() {
    const auto front = probe.foreground_window();
    // An unknown owner is reported as process 0 and must not count as ours.
    return front && front->process_id != 0 && front->process_id == own_process_id;
}

}  // namespace vellumary
