// Key synthesis through XTest on a connection of the keys module's own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>

#include "src/platform/keys.h"
#include "src/platform/linux/x11.h"

namespace vellumary::keys {

namespace {

// One connection serves both calls, and mutex_ is held for the whole of each. A fake event and the
// error check that follows it therefore cannot mix with another caller's requests.
class XTestBackend final : public KeyBackend {
public:
    KeysResult send(uint32_t keysym, bool press) override {
        std::lock_guard lock(mutex_);
        Display* d = display();
        if (d == nullptr) return std::unexpected(KeysError{KeysError::Kind::Unavailable, unavailable_});
        const KeyCode code = XKeysymToKeycode(d, keysym);
        if (code == 0) return std::unexpected(KeysError{KeysError::Kind::KeyUnmapped, {}});
        const bool queued = XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime) != 0;
        // A queued request can still be refused by the server, so both the return value and the
        // error taken afterwards must be good.
        if (!queued || x11::take_error(d) != 0) return std::unexpected(KeysError{KeysError::Kind::EventRefused, {}});
        return {};
    }

    bool any_held(std::span<const uint32_t> keysyms) override {
        std::lock_guard lock(mutex_);
        Display* d = display();
        if (d == nullptr) return false;
        char keymap[32] = {};
        XQueryKeymap(d, keymap);
        for (const uint32_t keysym : keysyms) {
            const KeyCode code = XKeysymToKeycode(d, keysym);
            // The keymap holds one bit per keycode: keycode 50 is byte 6, bit 2. Keysyms without a
            // key give code 0 and are skipped.
            if (code != 0 && (keymap[code / 8] & (1 << (code % 8))) != 0) return true;
        }
        return false;
    }

private:
    // Call with mutex_ held. Opening is tried once: opened_ is set first, so after a failure each
    // later call returns null and unavailable_ keeps the reason.
    Display* display() {
        if (!opened_) {
            opened_ = true;
            display_ = x11::open_display();
            int event = 0, error = 0, major = 0, minor = 0;
            if (!display_) {
                unavailable_ = "the X display cannot be opened";
            } else if (!XTestQueryExtension(display_.get(), &event, &error, &major, &minor)) {
                unavailable_ = "the X server offers no XTest";
                display_.reset();
            }
        }
        return display_.get();
    }

    std::mutex mutex_;
    bool opened_ = false;
    x11::DisplayPtr display_;
    std::string unavailable_;
};

}  // namespace

KeyBackend& system_backend() {
    static XTestBackend backend;
    return backend;
}

}  // namespace vellumary::keys
