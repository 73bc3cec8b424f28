/*
 * Turns the hotkey settings into bindings and has the hotkey thread hold them. register_hotkeys
 * builds the wanted bindings, stops when they equal the last applied ones, and otherwise converts
 * the chords, sends one request and sorts the reply into held chords, the id-to-action map and
 * problems. That map is shared with the thread and is swapped only under its mutex.
 * start_hotkey_thread comes first, since it sets the failure flag that registration looks at.
 */
#include "src/app/hotkeys/hotkey_registration.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vellumary::app {

namespace {

constexpr std::array<HotkeyAction, hotkey_slot_count> slot_actions{
    HotkeyAction::Translate, HotkeyAction::Improve, HotkeyAction::TranslateAndReplace};

// A binding together with the manager's form of its chord.
struct KeptBinding {
    HotkeyBinding binding;
    HotkeyChord chord;
};

// Swaps the map in under the lock; the old map is freed after the lock is let go.
void replace_actions(HotkeyActions& actions, std::unordered_map<uint32_t, HotkeyAction> by_id) {
    {
        std::lock_guard lock(actions.mutex);
        actions.by_id.swap(by_id);
    }
}

// Overwrites the problems gathered so far, so a dead link yields one warning instead of one per
// slot, and empties the map so that no press finds an action.
void give_up(HotkeyRegistration& state, std::vector<HotkeyProblem>& problems) {
    problems.assign(1, HotkeyProblem::unavailable());
    state.held.clear();
    replace_actions(*state.actions, {});
}

// Asks the thread to hold the kept chords and reads its answer into the state and the problems.
void send_request(HotkeyRegistration& state, const std::vector<KeptBinding>& kept,
                  std::vector<HotkeyProblem>& problems, HotkeyLink& link) {
    std::vector<HotkeyChord> chords;
    chords.reserve(kept.size());
    for (const auto& k : kept) chords.push_back(k.chord);
    // An empty list is sent too: while a chord is recorded, this is how the hotkeys held so far
    // are let go.
    const auto reply = link.request(std::move(chords));
    if (!reply) return give_up(state, problems);

    state.held.clear();
    std::unordered_map<uint32_t, HotkeyAction> by_id;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& [binding, chord] = kept[i];
        // A reply shorter than the request leaves the rest unusable.
        const uint8_t byte = i < reply->size() ? (*reply)[i] : UINT8_MAX;
        if (byte == hotkey_reply::registered) {
            by_id.emplace(chord.id, binding.action);
            state.held.push_back(chord);
        } else if (byte == hotkey_reply::refused) {
            problems.push_back(HotkeyProblem::taken(binding.action, binding.chord));
        } else {
            problems.push_back(HotkeyProblem::no_key(binding.action, binding.chord));
        }
    }
    replace_actions(*state.actions, std::move(by_id));
}

void register_with_thread(HotkeyRegistration& state, const HotkeyBindings& wanted,
                          std::vector<HotkeyProblem>& problems, HotkeyLink& link) {
    if (state.thread_failed) return give_up(state, problems);
    std::vector<KeptBinding> kept;
    for (const auto& binding : wanted.items()) {
        if (const auto chord = link.chord(binding.chord)) {
            kept.push_back({binding, *chord});
        } else {
            problems.push_back(HotkeyProblem::no_key(binding.action, binding.chord));
        }
    }
    send_request(state, kept, problems, link);
}

}  // namespace

bool HotkeyBindings::contains_chord(const Hotkey& chord) const {
    return std::ranges::any_of(items(), [&](const HotkeyBinding& b) { return b.chord == chord; });
}

bool operator==(const HotkeyBindings& a, const HotkeyBindings& b) { return std::ranges::equal(a.items(), b.items()); }

bool operator==(const HotkeyProblem& a, const HotkeyProblem& b) {
    if (a.kind != b.kind) return false;
    return !a.concerns_one_slot() || (a.slot == b.slot && a.chord == b.chord);
}

HotkeyBindings wanted_bindings(const HotkeyInputs& inputs) {
    HotkeyBindings bindings;
    if (inputs.recording) return bindings;
    for (std::size_t slot = 0; slot < hotkey_slot_count; ++slot) {
        const auto chord = hotkeys::parse(inputs.chord_texts[slot]);
        // The earlier slot wins: with chords X, X, Y the result is Translate on X and
        // TranslateAndReplace on Y, two bindings in all.
        if (!chord || bindings.contains_chord(*chord)) continue;
        const HotkeyAction action = slot_actions[slot];
        // copy_first takes part in the comparison of bindings, so switching the automatic copy
        // sends a new request for a bound first or second slot even when no chord changed.
        const bool copy_first = action != HotkeyAction::TranslateAndReplace && inputs.auto_copy_on_hotkey;
        bindings.push({*chord, action, copy_first});
    }
    return bindings;
}

std::optional<std::vector<uint8_t>> ThreadHotkeyLink::request(std::vector<HotkeyChord> chords) {
    if (!thread_) return std::nullopt;
    return thread_->request(std::move(chords));
}

std::optional<HotkeyThread> start_hotkey_thread(HotkeyRegistration& state, std::shared_ptr<EventQueue> queue) {
    // The thread shares this map object, which is why later updates swap its contents and leave
    // the pointer alone.
    auto thread = HotkeyThread::start(state.actions, std::move(queue));
    state.held.clear();
    state.thread_failed = !thread.has_value();
    return thread;
}

void register_hotkeys(HotkeyRegistration& state, const HotkeyInputs& inputs, HotkeyLink& link,
                      const std::function<void()>& repaint) {
    const HotkeyBindings wanted = wanted_bindings(inputs);
    if (state.applied_bindings == wanted) return;

    std::vector<HotkeyProblem> problems;
    register_with_thread(state, wanted, problems, link);

    // Stored even after a failed request, so that the next call with the same bindings does not
    // block on the thread again; a new attempt needs changed bindings.
    state.applied_bindings = wanted;
    // The order counts here: chords the manager cannot name come first, then the problems from the
    // reply.
    if (problems == state.problems) return;
    state.problems = std::move(problems);
    if (repaint) repaint();
}

}  // namespace vellumary::app
