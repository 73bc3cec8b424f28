// Synthesized Ctrl chords (copy and paste) into the program in front, the wait for the user's
// modifier keys, and the process-wide chord lock that keeps two chords from interleaving.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "src/platform/sleeper.h"

namespace vellumary::keys {

struct KeysError {
    enum class Kind : uint8_t {
        Unavailable,   // no connection to the display or no input synthesis; with the reason
        KeyUnmapped,   // the keyboard map has no key for the keysym
        EventRefused,  // the server did not accept an event
    };
    Kind kind = Kind::EventRefused;
    std::string reason;
    friend bool operator==(const KeysError&, const KeysError&) = default;
};
using KeysResult = std::expected<void, KeysError>;

// X keysyms of the keys involved.
inline constexpr uint32_t control_key = 0xFFE3;  // Control_L
inline constexpr uint32_t copy_key = 0x0063;     // c
inline constexpr uint32_t paste_key = 0x0076;    // v
// Shift, Ctrl, Alt and Super, left and right, in the order they are tested.
inline constexpr uint32_t watched_modifiers[] = {0xFFE1, 0xFFE2, 0xFFE3, 0xFFE4, 0xFFE9, 0xFFEA, 0xFFEB, 0xFFEC};

inline constexpr std::chrono::milliseconds chord_step{15};
inline constexpr std::chrono::milliseconds modifier_poll{15};
inline constexpr std::chrono::milliseconds modifier_limit{1000};

// The system's key synthesis.
class KeyBackend {
public:
    virtual ~KeyBackend() = default;
    [[nodiscard]] virtual KeysResult send(uint32_t keysym, bool press) = 0;
    // Whether any of the keys is held down now (false when that cannot be known).
    [[nodiscard]] virtual bool any_held(std::span<const uint32_t> keysyms) = 0;
};

// XTest on a connection of its own.
[[nodiscard]] KeyBackend& system_backend();

// Ctrl down, key down, key up, Ctrl up, 15 ms apart. A refused Ctrl press ends it at once; a later
// refusal still sends the remaining events, so that no key is left down.
[[nodiscard]] KeysResult send_ctrl_chord(KeyBackend& backend, uint32_t key, Sleeper& sleeper);

// True when no watched modifier is held; polls every 15 ms for at most 1000 ms, then warns.
[[nodiscard]] bool wait_modifiers_released(KeyBackend& backend, Sleeper& sleeper);

// Under the chord lock: the modifier wait (its result ignored), then Ctrl+C.
[[nodiscard]] KeysResult send_copy(KeyBackend& backend, Sleeper& sleeper);
// Under the chord lock: Ctrl+V at once.
[[nodiscard]] KeysResult send_paste(KeyBackend& backend, Sleeper& sleeper);

}  // namespace vellumary::keys
