// The App's shut-down: what holds user data finishes within short deadlines, in a fixed order —
// the keys, the settings file, the engine's files, the document reader, the instance listener.
#include <algorithm>
#include <vector>

#include "core/base/log.h"
#include "core/engine/completion.h"
#include "src/app/state/app.h"
#include "src/app/settings/provider_rows.h"

namespace vellumary {

namespace {

constexpr std::string_view log_target = "Vellumary::app";
constexpr auto reader_poll = std::chrono::milliseconds(10);

std::optional<std::string> recorded_host(std::string host) {
    if (host.empty()) return std::nullopt;
    return host;
}

}  // namespace

void App::on_exit() {
    // A first-frame test run has nothing of the user's to keep.
    if (!exit_after_first_frame) {
        store_keys_before_exit();
        if (settings_bridge) settings_bridge->shutdown();
        flush_engine_before_exit();
    }
    stop_document_reader();
    if (instance_listener) app::stop_instance_listener(*instance_listener);
}

void App::store_keys_before_exit() {
    if (!key_requests) return;
    ProvidersView& view = providers();
    std::vector<PendingKeySave> saves;
    std::size_t next = 0;
    while (auto save = app::next_pending_key_save(view.rows, next, view.ollama_server_url)) {
        saves.push_back(std::move(*save));
    }
    const bool saving =
        std::ranges::any_of(view.rows, [](const ProviderRow& row) { return row.key_state == KeyState::Saving; });
    if (saves.empty() && !saving) return;
    for (PendingKeySave& save : saves) {
        // A thread that is gone drops the request; the flush below then reports it.
        (void)key_requests->send(
            key_store::StoreKey{std::move(save.key), save.key_host.value_or(""), save.provider_index, false});
    }
    // The worker serves in order: its answer to the flush means every store before it has run.
    if (!app::flush_key_store(*key_requests, app::key_store_flush_limit)) {
        log::warn(log_target, "the keyring did not answer the saves before the window closed");
        return;
    }
    for (KeyStoreAnswer& answer : take_key_answers()) {
        auto* stored = std::get_if<key_store::Stored>(&answer);
        if (stored == nullptr) continue;
        app::apply_key_save(view.rows, stored->row, recorded_host(std::move(stored->key_host)),
                            std::move(stored->result));
    }
    if (settings_bridge) settings_bridge->save_if_changed(app::providers_record(view));
}

void App::flush_engine_before_exit() {
    // Sending to an engine whose run time was never built would build it just for this.
    if (!engine_handle || !services_.runtime_built()) return;
    engine::FlushWait wait = engine::make_flush();
    engine::WaitClock& clock = engine::system_wait_clock();
    const auto sent = clock.now();
    engine_handle->send(std::move(wait.command));
    (void)engine::wait_for_flush(wait, sent, clock);
}

void App::stop_document_reader() {
    document_readers->stop.store(true);
    const auto deadline = clock_now() + app::document_reader_grace;
    while (document_readers->running.load() != 0) {
        const auto now = clock_now();
        if (now >= deadline) {
            log::warn(log_target, "the reader of a document outlived the window");
            return;
        }
        services_.sleep(std::min<std::chrono::steady_clock::duration>(reader_poll, deadline - now));
    }
}

}  // namespace vellumary
