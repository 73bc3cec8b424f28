/*
 * Carries out keyring work off the UI thread. App::run_key_store starts the worker when it is
 * first needed, replaces one that has ended, and sends it the request. The worker takes requests
 * one by one and hands each to the serve overload for its type. Results go into the answer list
 * shared with the App, which take_key_answers empties. A flush is answered through its own promise
 * instead, so its sender can block on it.
 */
#include "src/app/workers/key_store_worker.h"

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/providers/catalog.h"
#include "src/app/state/app.h"

namespace vellumary::app {

namespace {

constexpr std::string_view log_target = "Vellumary::app";

// A row outside the catalogue has no id; the key store refuses an empty one.
std::string_view provider_id(std::size_t row) {
    return row < catalog::PROVIDERS.size() ? catalog::PROVIDERS[row].id : std::string_view();
}

// Absent and whitespace-only keys count alike. The first test also keeps view() from being reached
// through an empty optional.
bool is_blank(const std::optional<SecretString>& key) { return !key || unicode::trim(key->view()).empty(); }

// The answer is pushed before the repaint is asked for, so the frame that follows finds it in the
// list. An empty repaint is skipped, since calling an empty std::function throws.
void answer(const KeyStoreJob& job, KeyStoreAnswer reply) {
    job.answers->push(std::move(reply));
    if (job.repaint) job.repaint();
}

// This overload answers once on every path, so a load request is never left open, even when the
// keyring fails.
void serve(KeyStoreJob& job, key_store::LoadKey& request) {
    const auto id = provider_id(request.row);
    KeyAnswer read = job.keys->get(id);
    if (!read) {
        log::warn(log_target, "the {} key could not be read ({})", id, read.error().text());
        answer(job, key_store::Key{request.row, std::nullopt});
        return;
    }
    if (!is_blank(*read)) {
        answer(job, key_store::Key{request.row, std::move(*read)});
        return;
    }
    read->reset();  // a blank key is wiped like any other
    // Until the import is done an absent key may still turn up, so row 3 is answered as Key{3,
    // none} before the flag is raised and as Missing{3} after it.
    if (job.import_done->load()) {
        answer(job, key_store::Missing{request.row});
    } else {
        answer(job, key_store::Key{request.row, std::nullopt});
    }
}

// Answers only when the key proves absent or blank. A failed read or a usable key leaves no
// answer, so a sender must not wait for one.
void serve(KeyStoreJob& job, key_store::VerifyKey& request) {
    const auto id = provider_id(request.row);
    KeyAnswer read = job.keys->get(id);
    if (!read) {
        log::warn(log_target, "the {} key could not be read ({})", id, read.error().text());
        return;
    }
    // Judged before the reset, because an emptied optional would make every key look blank.
    const bool blank = is_blank(*read);
    read->reset();
    if (blank) answer(job, key_store::Missing{request.row});
}

// Adds the provider to `legacy_secrets_skip`; true when this call put it there.
bool record_choice(SettingsStore& settings, std::string_view id) {
    // Comes from insert, so it is false when the provider was already listed. It keeps that value
    // even if update then reports a failure, which is only logged.
    bool added = false;
    auto recorded = settings.update(
        [&](Settings& edited) { added = edited.legacy_secrets_skip.insert(std::string(id)).second; });
    if (!recorded) log::warn(log_target, "the {} key's choice could not be recorded ({})", id, recorded.error().text);
    return added;
}

void withdraw_choice(SettingsStore& settings, std::string_view id) {
    auto withdrawn = settings.update([&](Settings& edited) { edited.legacy_secrets_skip.erase(std::string(id)); });
    if (!withdrawn) {
        log::warn(log_target, "the {} key's choice could not be withdrawn ({})", id, withdrawn.error().text);
    }
}

// The store lock is held over the recording, the write and a possible withdrawal, so no other
// holder of that lock sees them half done. Gives true for a stored key, false for a removed one,
// or the failure's text.
std::expected<bool, std::string> store_key(KeyStoreJob& job, key_store::StoreKey& request) {
    const auto id = provider_id(request.row);
    const auto lock = job.keys->lock_stores();
    // This is a view into request.key, so that key may be cleared only after set has used it, and
    // now_stored has to be worked out before then.
    const std::string_view trimmed = unicode::trim(request.key.view());
    const bool now_stored = !trimmed.empty();
    // Without settings or a provider id nothing is recorded and added stays false, which also
    // keeps the withdrawal below from dereferencing null settings.
    const bool added = job.settings && !id.empty() && record_choice(*job.settings, id);
    KeyResult stored = job.keys->set(id, trimmed);
    // Cleared before the outcome is looked at, so success and failure both drop the text.
    request.key.clear();
    if (stored) return now_stored;
    const std::string reason = stored.error().text();
    log::warn(log_target, "the {} key could not be saved ({})", id, reason);
    // Takes back only this call's own entry: a provider listed by an earlier store stays listed
    // when a later one fails.
    if (added) withdraw_choice(*job.settings, id);
    return std::unexpected(reason);
}

void serve(KeyStoreJob& job, key_store::StoreKey& request) {
    auto result = store_key(job, request);  // the store lock is released before the answer
    answer(job, key_store::Stored{request.row, std::move(request.key_host), request.from_assistant, std::move(result)});
}

void serve(KeyStoreJob&, key_store::Flush& request) { request.reply.set_value(); }

}  // namespace

void key_store_worker(KeyStoreJob job) {
    while (auto request = job.requests.receive()) {
        // The job and the request are passed by reference, so an overload can move keys, promises
        // and strings out of them. A request type without an overload does not compile.
        std::visit([&job](auto& each) { serve(job, each); }, *request);
    }
}

bool flush_key_store(channel::Sender<KeyStoreRequest>& requests, std::chrono::milliseconds limit) {
    std::promise<void> reply;
    auto replied = reply.get_future();
    if (!requests.send(key_store::Flush{std::move(reply)})) return false;
    // A worker that ends without replying breaks the promise: that ends the wait, with no answer.
    if (replied.wait_for(limit) != std::future_status::ready) return false;
    try {
        replied.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace vellumary::app

namespace vellumary {

// key_requests is set only once the thread runs, so a failed start leaves it empty and the next
// request tries again.
bool App::start_key_store_worker(toolkit::Context& context) {
    auto [sender, receiver] = channel::make<KeyStoreRequest>();
    app::KeyStoreJob job{std::move(receiver), key_store, key_answers, nullptr, nullptr,
                         [cell = wake_cell] {
                             if (cell) cell->wake();
                         }};
    if (settings_bridge) {
        job.import_done = settings_bridge->import_done();
        job.settings = settings_bridge->store();
    } else {
        // Nothing raises this flag, so without a settings bridge a load never reports Missing.
        job.import_done = std::make_shared<std::atomic<bool>>(false);
    }
    // The thread's body must be copyable; the job inside is moved out once.
    auto held = std::make_shared<app::KeyStoreJob>(std::move(job));
    auto started = services_.spawn_thread(std::string(app::key_store_thread_name),
                                          [held] { app::key_store_worker(std::move(*held)); });
    if (!started) {
        log::warn(app::log_target, "the keyring's thread could not start ({})", started.error());
        context.request_repaint();
        return false;
    }
    // The thread is never joined; it ends when the sender kept in key_requests is dropped.
    started->detach();
    key_requests.emplace(std::move(sender));
    return true;
}

bool App::run_key_store(toolkit::Context& context, KeyStoreRequest request) {
    if (settings_bridge) settings_bridge->start_deferred_import(services_.spawn_thread);
    // Without a key store (a run without a keyring) there is nothing to serve the request.
    if (!key_store) return false;
    // A worker that ended on its own is dropped and replaced.
    if (key_requests && !key_requests->connected()) key_requests.reset();
    if (!key_requests && !start_key_store_worker(context)) return false;
    if (key_requests->send(std::move(request))) return true;
    // The failed request is not sent again. Dropping the sender lets the next call start a fresh
    // worker.
    key_requests.reset();
    return false;
}

std::vector<KeyStoreAnswer> App::take_key_answers() { return key_answers->take(); }

}  // namespace vellumary
