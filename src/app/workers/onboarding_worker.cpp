/*
 * Finds out whether any provider that needs a key has a usable one stored, without holding up the
 * caller. The starter keeps the future and gives the promise to a detached thread, which walks the
 * catalogue, answers and asks for a repaint. The caller then polls the future with
 * take_onboarding_answer.
 */
#include "src/app/workers/onboarding_worker.h"

#include <chrono>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/providers/catalog.h"

namespace vellumary::app {

namespace {

constexpr std::string_view target = "vellumary_core::onboarding";

uint8_t probe_stored_keys(KeyStore& key_store) {
    uint8_t answer = onboarding_no_key;
    for (const ProviderInfo& provider : catalog::PROVIDERS) {
        if (!catalog::requires_key(provider.auth_style)) continue;
        KeyAnswer stored = key_store.get(provider.id);
        if (!stored) {
            log::warn(target, "The {} key could not be read ({}): the first-launch assistant stays away", provider.id,
                      stored.error().text());
            // Overrides a key found earlier: a usable first key and an unreadable third one give
            // 2, not 1.
            return onboarding_unreadable;
        }
        // A later unreadable key still keeps the assistant away, so the walk goes on.
        if (*stored && !unicode::trim((*stored)->view()).empty()) answer = onboarding_key_found;
        // The key leaves scope here and its bytes are wiped.
    }
    return answer;
}

}  // namespace

void onboarding_worker(OnboardingJob job) {
    // Answered before the repaint, so the frame it brings finds the future ready.
    job.answer.set_value(probe_stored_keys(*job.key_store));
    if (job.repaint) job.repaint();
}

std::expected<std::future<uint8_t>, std::string> start_onboarding_worker(const threads::Spawner& spawn,
                                                                        std::shared_ptr<KeyStore> key_store,
                                                                        std::function<void()> repaint) {
    // The spawner takes a copyable body; the promise is move-only.
    auto job = std::make_shared<OnboardingJob>(OnboardingJob{std::move(key_store), {}, std::move(repaint)});
    // Taken before the spawn, because the thread moves the promise out of the job.
    std::future<uint8_t> answer = job->answer.get_future();
    auto thread = spawn(std::string(onboarding_thread_name), [job] { onboarding_worker(std::move(*job)); });
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return answer;
}

std::optional<uint8_t> take_onboarding_answer(std::future<uint8_t>& answer) {
    // valid() is tested first, since waiting on a spent future is undefined. After get() has run,
    // later calls therefore give none.
    if (!answer.valid() || answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return onboarding_unreadable;
    }
}

}  // namespace vellumary::app
