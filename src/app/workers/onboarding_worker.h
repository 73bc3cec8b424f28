// The first-launch assistant's key probe: one look at the stored keys of the providers that need
// one, on a thread of its own, answered with one byte through a one-shot channel.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/threads.h"
#include "core/secrets/secrets.h"

namespace vellumary::app {

inline constexpr std::string_view onboarding_thread_name = "vlm-onboarding";

// The probe's answer.
inline constexpr uint8_t onboarding_no_key = 0;       // no provider that needs a key has one stored
inline constexpr uint8_t onboarding_key_found = 1;    // at least one has a stored key that is not blank
inline constexpr uint8_t onboarding_unreadable = 2;   // a stored key could not be read: the assistant stays away

struct OnboardingJob {
    std::shared_ptr<KeyStore> key_store;
    std::promise<uint8_t> answer;
    std::function<void()> repaint;  // asked for once the answer is sent
};

// The probe's body: walks the catalogue's providers that need a key, stops at the first that
// cannot be read (with a warning), wipes every key it read, answers, then asks for a repaint.
void onboarding_worker(OnboardingJob job);

// Starts the probe on its thread; the answer's receiving end, or the system's reason when it
// refuses the thread.
[[nodiscard]] std::expected<std::future<uint8_t>, std::string> start_onboarding_worker(
    const threads::Spawner& spawn, std::shared_ptr<KeyStore> key_store, std::function<void()> repaint);

// The answer when it has arrived, without waiting; none while the probe runs. A probe that ended
// without answering counts as an unreadable key. Once taken, the future is spent.
[[nodiscard]] std::optional<uint8_t> take_onboarding_answer(std::future<uint8_t>& answer);

}  // namespace vellumary::app
