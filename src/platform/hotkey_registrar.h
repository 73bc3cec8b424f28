// The platform-neutral rules of the hotkey thread: which chords are held after a request, the
// reply bytes, and what a press posts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/engine/event_queue.h"
#include "core/hotkeys/hotkeys.h"

namespace vellumary {

// One registrable chord as the system layer sees it: its modifier mask, an id derived from the
// chord, and the key (an X keysym on Linux).
struct HotkeyChord {
    uint32_t modifiers = 0;
    uint32_t id = 0;
    uint32_t key = 0;
    friend bool operator==(const HotkeyChord&, const HotkeyChord&) = default;
};

// The chord of a settings hotkey; nullopt for a key the system layer cannot name.
[[nodiscard]] std::optional<HotkeyChord> hotkey_chord(const Hotkey& hotkey);

// Reply byte of one chord.
namespace hotkey_reply {
inline constexpr uint8_t registered = 0;
inline constexpr uint8_t refused = 1;
// The keyboard has no key for the chord's key: no other program could free it.
inline constexpr uint8_t no_key = 2;
}  // namespace hotkey_reply

// Shared between the application (which fills it from a reply) and the hotkey thread's handler.
// Its lock is taken before the event queue's, never the other way round.
struct HotkeyActions {
    std::mutex mutex;
    std::unordered_map<uint32_t, HotkeyAction> by_id;
};

enum class GrabResult : uint8_t { Grabbed, Taken, NoKey };

// The system's grab and release of one chord.
class GrabBackend {
public:
    virtual ~GrabBackend() = default;
    [[nodiscard]] virtual GrabResult grab(const HotkeyChord& chord) = 0;
    [[nodiscard]] virtual bool ungrab(const HotkeyChord& chord) = 0;
};

// The held set of the hotkey thread and how a request changes it.
class HotkeyRegistrar {
public:
    explicit HotkeyRegistrar(GrabBackend& backend) : backend_(backend) {}

    // Replaces the held chords by `chords`; one reply byte per chord, in order. A held chord that
    // cannot be released stays held, so that it is still released at the end.
    [[nodiscard]] std::vector<uint8_t> handle(const std::vector<HotkeyChord>& chords);

    // Releases every held chord (each is tried) and empties the held set.
    void release_all();

    [[nodiscard]] const std::vector<HotkeyChord>& held() const { return held_; }

private:
    GrabBackend& backend_;
    std::vector<HotkeyChord> held_;
};

// A press of the chord `id` posts its action when the map holds it; a release posts nothing.
void on_hotkey_event(HotkeyActions& actions, EventQueue& queue, uint32_t id, bool pressed);

}  // namespace vellumary
