// The three global hotkeys as the UI thread wants them: the bindings made from the settings, the
// request to the `hotkeys` thread when they change, and the problems the preferences warn about.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/event_queue.h"
#include "core/hotkeys/hotkeys.h"
#include "src/platform/hotkey_registrar.h"
#include "src/platform/hotkey_thread.h"

namespace vellumary::app {

// Translate, Improve, TranslateAndReplace: the slots in settings order.
inline constexpr std::size_t hotkey_slot_count = 3;

// One wanted registration; the slot is the action it runs.
struct HotkeyBinding {
    Hotkey chord{};
    HotkeyAction action = HotkeyAction::Translate;
    bool copy_first = false;  // always off for the replace slot
    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// At most one binding per slot, in slot order; fixed storage, so that the check of every frame
// allocates nothing.
class HotkeyBindings {
public:
    void push(const HotkeyBinding& binding) { items_[count_++] = binding; }
    [[nodiscard]] std::span<const HotkeyBinding> items() const { return {items_.data(), count_}; }
    [[nodiscard]] bool contains_chord(const Hotkey& chord) const;
    friend bool operator==(const HotkeyBindings& a, const HotkeyBindings& b);

private:
    std::array<HotkeyBinding, hotkey_slot_count> items_{};
    std::size_t count_ = 0;
};

// One warning of the registration for the preferences.
struct HotkeyProblem {
    enum class Kind : uint8_t { Unavailable = 0, Wayland = 1, Refused = 2, Taken = 3, NoKey = 4 };

    Kind kind = Kind::Unavailable;
    // Only for Taken and NoKey.
    HotkeyAction slot = HotkeyAction::Translate;
    Hotkey chord{};

    [[nodiscard]] static HotkeyProblem unavailable() { return {}; }
    [[nodiscard]] static HotkeyProblem taken(HotkeyAction slot, const Hotkey& chord) {
        return {Kind::Taken, slot, chord};
    }
    [[nodiscard]] static HotkeyProblem no_key(HotkeyAction slot, const Hotkey& chord) {
        return {Kind::NoKey, slot, chord};
    }
    [[nodiscard]] bool concerns_one_slot() const { return kind == Kind::Taken || kind == Kind::NoKey; }

    // Same kind, and for Taken and NoKey the same slot and chord.
    friend bool operator==(const HotkeyProblem& a, const HotkeyProblem& b);
};

// What the registration reads of the settings and the preferences.
struct HotkeyInputs {
    // By slot: the settings `hotkey`, `improve_hotkey`, `replace_hotkey`.
    std::array<std::string_view, hotkey_slot_count> chord_texts;
    bool auto_copy_on_hotkey = true;
    // The preferences record a chord: every hotkey is released so that its keys reach the window.
    bool recording = false;
};

// The wanted bindings: each slot's chord parsed, unparsable or empty texts left out, a chord that
// an earlier slot already has skipped; none at all while a chord is recorded.
[[nodiscard]] HotkeyBindings wanted_bindings(const HotkeyInputs& inputs);

// The way to the `hotkeys` thread and its manager's form of a chord.
class HotkeyLink {
public:
    virtual ~HotkeyLink() = default;
    // The manager's chord; nullopt for a key it cannot name.
    [[nodiscard]] virtual std::optional<HotkeyChord> chord(const Hotkey& hotkey) const { return hotkey_chord(hotkey); }
    // One reply byte per chord, in order; nullopt when the request could not be delivered or no
    // reply came within the thread's reply limit.
    [[nodiscard]] virtual std::optional<std::vector<uint8_t>> request(std::vector<HotkeyChord> chords) = 0;
};

// The link over the App's thread handle, which is empty when the thread never ran.
class ThreadHotkeyLink final : public HotkeyLink {
public:
    explicit ThreadHotkeyLink(const std::optional<HotkeyThread>& thread) : thread_(thread) {}
    [[nodiscard]] std::optional<std::vector<uint8_t>> request(std::vector<HotkeyChord> chords) override;

private:
    const std::optional<HotkeyThread>& thread_;
};

// What the registration keeps between calls.
struct HotkeyRegistration {
    // None before the first call, so that the first call always registers.
    std::optional<HotkeyBindings> applied_bindings;
    // The chords the thread holds after the last answer.
    std::vector<HotkeyChord> held;
    // Read by the thread on every press; replaced or emptied only under its mutex.
    std::shared_ptr<HotkeyActions> actions = std::make_shared<HotkeyActions>();
    // What the preferences show.
    std::vector<HotkeyProblem> problems;
    // The thread could not start, ended early or did not report ready: reported as unavailable.
    bool thread_failed = false;
};

// Starts the `hotkeys` thread over the state's map and records whether it failed.
[[nodiscard]] std::optional<HotkeyThread> start_hotkey_thread(HotkeyRegistration& state,
                                                              std::shared_ptr<EventQueue> queue);

// Asks the thread to hold exactly the wanted hotkeys when they differ from those applied last,
// installs the id-to-action map from the answer and records the problems; `repaint` is called
// when the shown problems change. Blocks for at most the link's reply limit, and only when the
// bindings changed.
void register_hotkeys(HotkeyRegistration& state, const HotkeyInputs& inputs, HotkeyLink& link,
                      const std::function<void()>& repaint);

}  // namespace vellumary::app
