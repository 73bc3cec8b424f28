/*
 * Runs as a small state machine driven by frame(). Until the probe has answered, nothing else
 * happens; after that a finished apply job is collected, the wanted pair is compared with
 * last_applied_, and a difference waits in pending_ until apply_ is free. Jobs hand results back
 * through their promise alone and share ownership of the services, so a detached thread may
 * outlive the object.
 */
#include "src/app/workers/autostart_sync.h"

#include "core/base/log.h"

namespace vellumary::autostart_sync {

namespace {

constexpr std::string_view target = "Vellumary::app::autostart_sync";

template <typename T>
bool is_ready(const std::future<T>& future) {
    // The valid() test comes first because waiting on a future without a shared state is
    // undefined.
    return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

void probe_worker(std::promise<bool> answer, const Services& services) {
    // The answer is set before the repaint, so the frame this wakes finds it ready.
    answer.set_value(services.probe());
    if (services.repaint) services.repaint();
}

void apply_worker(std::promise<ApplyAnswer> answer, const Services& services, bool enable, bool hidden) {
    answer.set_value(ApplyAnswer{enable, services.apply(enable, hidden)});
    if (services.repaint) services.repaint();
}

AutostartSync::AutostartSync(Services services, threads::Spawner spawn)
    : services_(std::make_shared<Services>(std::move(services))), spawn_(std::move(spawn)) {}

std::expected<void, std::string> AutostartSync::start_job(std::function<void()> body) {
    auto started = spawn_("vlm-autostart", std::move(body));
    if (!started) return std::unexpected(std::move(started.error()));
    started->detach();
    return {};
}

void AutostartSync::start_probe(bool start_with_os, bool start_minimized) {
    started_ = true;
    noted_switch_ = start_with_os;
    // std::function needs a copyable body and a promise can only be moved, so the closure holds it
    // through a shared pointer.
    auto promise = std::make_shared<std::promise<bool>>();
    probe_ = promise->get_future();
    auto started = start_job([promise, services = services_] { probe_worker(std::move(*promise), *services); });
    if (!started) {
        log::warn(target, "the autostart probe could not start ({})", started.error());
        probe_ = {};
        // Without an answer the switches stay as they are.
        last_applied_ = State{start_with_os, start_with_os && start_minimized};
    }
}

void AutostartSync::take_probe_answer(bool& start_with_os, bool start_minimized) {
    std::optional<bool> answer;
    try {
        answer = probe_.get();
    } catch (const std::future_error&) {
        // The probe ended without an answer: nothing changes, so nothing is written either.
    }
    probe_ = {};
    if (!answer) {
        last_applied_ = State{start_with_os, start_with_os && start_minimized};
        return;
    }
    // The entry wins only while the switch still stands as it did when the probe began. If it was
    // off then and is turned on meanwhile, an answer of false leaves it on, and frame() then sees
    // {false, false} differ from the wanted pair and starts an apply.
    if (start_with_os == noted_switch_ && start_with_os != *answer) start_with_os = *answer;
    last_applied_ = State{*answer, *answer && start_minimized};
}

void AutostartSync::take_apply_answer(bool& start_with_os) {
    // A job that ended without an answer counts as not written.
    ApplyAnswer answer{in_flight_.enable, std::unexpected(AutostartError::WriteFailed)};
    try {
        answer = apply_.get();
    } catch (const std::future_error&) {
    }
    apply_ = {};
    std::optional<AutostartError> mark;
    if (!answer.outcome) mark = answer.outcome.error();
    const bool changed = mark != failure_;
    failure_ = mark;
    if (changed && services_->repaint) services_->repaint();
    // A failed enable turns the switch off and records {false, false}, so the comparison in
    // frame() sees no new change. A failed disable keeps the switch off and only shows the mark.
    if (mark && answer.enable) {
        start_with_os = false;
        last_applied_ = State{false, false};
    }
}

void AutostartSync::start_apply(State state) {
    failure_.reset();
    in_flight_ = state;
    auto promise = std::make_shared<std::promise<ApplyAnswer>>();
    apply_ = promise->get_future();
    auto started = start_job([promise, services = services_, state] {
        apply_worker(std::move(*promise), *services, state.enable, state.hidden);
    });
    if (!started) {
        log::warn(target, "the autostart thread could not start ({})", started.error());
        apply_ = {};
        // Shown like a refused write; the pair stays applied, so it is tried again only once the
        // switches change.
        failure_ = AutostartError::WriteFailed;
        if (services_->repaint) services_->repaint();
    }
}

void AutostartSync::frame(bool& start_with_os, bool start_minimized) {
    if (!started_) start_probe(start_with_os, start_minimized);
    if (probe_.valid()) {
        if (!is_ready(probe_)) return;
        take_probe_answer(start_with_os, start_minimized);
    }
    if (is_ready(apply_)) take_apply_answer(start_with_os);
    const State wanted{start_with_os, start_with_os && start_minimized};
    if (last_applied_ != wanted) {
        // A newer pair replaces a waiting one, so several flips during a running job lead to one
        // further job with the last state.
        pending_ = wanted;
        last_applied_ = wanted;
    }
    if (!apply_.valid() && pending_) {
        const State next = *pending_;
        pending_.reset();
        start_apply(next);
    }
}

}  // namespace vellumary::autostart_sync
