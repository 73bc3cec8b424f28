/*
 * Decides which chords are held after each request and turns presses into actions. handle first
 * releases the old set, then grabs the new one through the backend and records in held_ what it
 * must release later. on_hotkey_event works apart from it, on the shared map from id to action.
 */
#include "src/platform/hotkey_registrar.h"

#include <algorithm>

namespace vellumary {

namespace {

bool holds(const std::vector<HotkeyChord>& chords, const HotkeyChord& chord) {
    return std::find(chords.begin(), chords.end(), chord) != chords.end();
}

uint8_t reply_byte(GrabResult result) {
    switch (result) {
        case GrabResult::Grabbed: return hotkey_reply::registered;
        case GrabResult::NoKey: return hotkey_reply::no_key;
        case GrabResult::Taken: break;
    }
    return hotkey_reply::refused;
}

}  // namespace

std::vector<uint8_t> HotkeyRegistrar::handle(const std::vector<HotkeyChord>& chords) {
    // Every held chord is tried, not only those before a first failure.
    std::vector<HotkeyChord> still_held;
    for (const auto& chord : held_) {
        if (!backend_.ungrab(chord)) still_held.push_back(chord);
    }

    std::vector<uint8_t> reply(chords.size(), hotkey_reply::registered);
    // all_of stops at the first failure, leaving later chords untried. With A, B and C where B is
    // taken, the second pass still grabs C and replies 0, 1, 0.
    const bool all_grabbed =
        std::all_of(chords.begin(), chords.end(), [&](const auto& c) { return backend_.grab(c) == GrabResult::Grabbed; });
    if (!all_grabbed) {
        // Start over so that each chord's own outcome is known.
        for (const auto& chord : chords) (void)backend_.ungrab(chord);
        for (std::size_t i = 0; i < chords.size(); ++i) {
            reply[i] = reply_byte(backend_.grab(chords[i]));
        }
    }

    std::vector<HotkeyChord> held;
    for (std::size_t i = 0; i < chords.size(); ++i) {
        // A chord requested twice is held once, so it is released once.
        if (reply[i] == hotkey_reply::registered && !holds(held, chords[i])) held.push_back(chords[i]);
    }
    for (const auto& chord : still_held) {
        if (!holds(held, chord)) held.push_back(chord);
    }
    held_ = std::move(held);
    return reply;
}

void HotkeyRegistrar::release_all() {
    for (const auto& chord : held_) (void)backend_.ungrab(chord);
    held_.clear();
}

void on_hotkey_event(HotkeyActions& actions, EventQueue& queue, uint32_t id, bool pressed) {
    if (!pressed) return;
    // Held while posting, which keeps the order of this lock before the queue's.
    std::lock_guard lock(actions.mutex);
    const auto found = actions.by_id.find(id);
    if (found != actions.by_id.end()) queue.post(AppEvent::RunAction{found->second});
}

}  // namespace vellumary
