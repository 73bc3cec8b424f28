/*
 * Carries settings changes from the App to a writer thread that saves them in batches. A change is
 * a function on `Settings`: the bridge sends it through a `ChangeChannel`, and the writer gathers
 * what arrives until a quiet period passes, then applies the batch in one store update. Provider
 * changes are found by comparing each view with the last one sent. Shutdown closes the channel and
 * joins the writer, so changes already queued are still applied. The import of older API keys runs
 * on a thread of its own and reports its end through a shared flag.
 */
#include "src/app/settings/settings_bridge.h"

#include "src/app/settings/glossary_pairs.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/providers/catalog.h"
#include "core/base/unicode.h"

namespace vellumary::settings_bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Ends the receiving side however the writer's body ends, a panic included, so that later sends
// fail instead of piling up unread.
struct ReceiverGuard {
    ChangeChannel& channel;
    ~ReceiverGuard() { channel.receiver_gone(); }
};

// Waits for more changes until a quiet period passes; true when the channel closed meanwhile.
bool gather(ChangeChannel& channel, std::chrono::nanoseconds quiet, std::vector<SettingsChange>& batch) {
    for (;;) {
        // Each change starts the quiet period anew: with a period of 300 ms and changes at 0, 200
        // and 400 ms, the batch ends at 700 ms.
        auto received = channel.receive_until(Clock::now() + quiet);
        if (auto* change = std::get_if<SettingsChange>(&received)) {
            batch.push_back(std::move(*change));
            continue;
        }
        return std::holds_alternative<ChangeChannel::Closed>(received);
    }
}

// Runs one change on a trial copy, so that a change that throws half-way leaves nothing behind.
void run_change(SettingsChange& change, Settings& settings, std::vector<std::string>& failures) {
    // Moved into a local, so that the change and what it captured are destroyed here, whether it
    // succeeds or throws.
    SettingsChange consumed = std::move(change);
    Settings trial = settings;
    try {
        consumed(trial);
    } catch (...) {
        failures.push_back(threads::current_exception_text());
        return;
    }
    settings = std::move(trial);
}

// The whole batch goes through one `update`. A change that throws is skipped while the others
// still apply, and an exception from the store itself becomes a logged error, so the writer thread
// lives on for the next batch.
void apply_batch(SettingsStore& store, std::vector<SettingsChange>& batch) {
    std::vector<std::string> failures;
    std::expected<void, IoError> saved;
    try {
        saved = store.update([&](Settings& settings) {
            for (auto& change : batch) run_change(change, settings, failures);
        });
    } catch (...) {
        saved = std::unexpected(IoError::other(threads::current_exception_text()));
    }
    for (const auto& failure : failures) log::warn(log_target, "a settings change failed and was skipped ({})", failure);
    if (!saved) log::warn(log_target, "settings not written ({})", saved.error().text);
}

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

template <typename Member>
void copy_if_changed(const Member& old_value, const Member& new_value, Member& target) {
    if (new_value != old_value) target = new_value;
}

// Writes only the members that differ between the two views, so values that something else has put
// into the settings meanwhile survive. If only the model differs, the entry's `has_api_key` and
// `key_host` stay as the settings have them.
void apply_provider_change(const ProviderView& old_view, const ProviderView& new_view, Settings& settings) {
    copy_if_changed(old_view.default_provider, new_view.default_provider, settings.default_provider);
    copy_if_changed(old_view.ollama_server_url, new_view.ollama_server_url, settings.ollama_server_url);
    // The smallest of the four limits, so that neither the views nor the catalogue is read past
    // its end.
    const auto rows = std::min({old_view.rows.size(), new_view.rows.size(), max_provider_rows, catalog::PROVIDERS.size()});
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& old_row = old_view.rows[i];
        const auto& new_row = new_view.rows[i];
        if (old_row == new_row) continue;  // no entry is made for a provider that did not change
        auto& entry = settings.providers[std::string(catalog::PROVIDERS[i].id)];
        copy_if_changed(old_row.model, new_row.model, entry.model);
        copy_if_changed(old_row.has_api_key, new_row.has_api_key, entry.has_api_key);
        copy_if_changed(old_row.base_url, new_row.base_url, entry.base_url);
        copy_if_changed(old_row.key_host, new_row.key_host, entry.key_host);
    }
}

}  // namespace

// False means that the change was not queued and will never run, because either side has ended the
// channel.
bool ChangeChannel::send(SettingsChange change) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || receiver_gone_) return false;
        queue_.push_back(std::move(change));
    }
    arrived_.notify_one();
    return true;
}

// Refuses further sends, but what is already queued can still be received.
void ChangeChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_one();
}

void ChangeChannel::receiver_gone() {
    std::deque<SettingsChange> unread;
    {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        // Swapped out so that the changes are destroyed after the lock is released: their
        // destructors run code this class does not control.
        unread.swap(queue_);
    }
    // Destroyed unrun, outside the lock.
}

// Waits without a limit. A closed channel is drained first; none comes back only when it is both
// closed and empty.
std::optional<SettingsChange> ChangeChannel::receive() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    SettingsChange change = std::move(queue_.front());
    queue_.pop_front();
    return change;
}

ChangeChannel::Received ChangeChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // A timeout means nothing is queued and the channel is still open. Queued changes come before
    // `Closed`, so `gather` has the last ones in its batch when it learns of the end.
    if (!arrived_.wait_until(lock, deadline, [this] { return !queue_.empty() || closed_; })) return TimedOut{};
    if (queue_.empty()) return Closed{};
    SettingsChange change = std::move(queue_.front());
    queue_.pop_front();
    return change;
}

// Sleeps until a first change arrives, then gathers and applies a batch. If the channel closes
// while gathering, that batch is the last thing written; if it closes between batches, the final
// save below runs.
void writer_loop(ChangeChannel& channel, std::chrono::nanoseconds quiet, SettingsStore& store) {
    while (auto first = channel.receive()) {
        std::vector<SettingsChange> batch;
        batch.push_back(std::move(*first));
        const bool closed = gather(channel, quiet, batch);
        apply_batch(store, batch);
        if (closed) return;
    }
    // Closed with nothing left: changes that an earlier save failed to write are written now, or
    // the next start would come back without them.
    if (auto saved = store.save(); !saved) log::warn(log_target, "settings not written ({})", saved.error().text);
}

void import_legacy_secrets(const ImportInput& input) {
    // Raised however the import ends, so that nothing waits for an import that stopped on a panic.
    struct RaiseFlag {
        std::atomic<bool>& flag;
        ~RaiseFlag() { flag.store(true); }
    } raise{*input.finished};
    if (input.import) input.import(*input.keys, *input.store, input.key_file);
}

void spawn_legacy_secrets_import(ImportInput input, const threads::Spawner& spawn) {
    // Copied before `input` is moved into the thread's function, since the failure branch still
    // needs it.
    const auto finished = input.finished;
    auto started = spawn("legacy-secrets", [input = std::move(input)] { import_legacy_secrets(input); });
    if (!started) {
        log::warn(log_target, "API keys of 1.15 not imported this start ({})", started.error());
        // No import will run to raise the flag, so it is raised here; otherwise whoever waits for
        // it would wait for good.
        finished->store(true);
        return;
    }
    // Nothing joins this thread. Its function owns the input, so it does not refer back to the
    // bridge.
    started->detach();
}

SettingsChange provider_change(ProviderView old_view, ProviderView new_view) {
    // Both views are captured by value, because the change runs later and on the writer thread.
    return [old_view = std::move(old_view), new_view = std::move(new_view)](Settings& settings) {
        apply_provider_change(old_view, new_view, settings);
    };
}

bool usable_pair(std::string_view source_term, std::string_view target_term) {
    return !is_blank(source_term) && !is_blank(target_term);
}

// Filters before trimming: a pair of " a " and "b" is kept as "a" and "b", while one with a blank
// term is dropped whole. The order stays.
std::vector<GlossaryEntry> usable_glossary(const std::vector<GlossaryEntry>& entries) {
    std::vector<GlossaryEntry> usable;
    for (const auto& entry : entries) {
        if (!usable_pair(entry.source_term, entry.target_term)) continue;
        usable.push_back({std::string(unicode::trim(entry.source_term)), std::string(unicode::trim(entry.target_term))});
    }
    return usable;
}

}  // namespace vellumary::settings_bridge

namespace vellumary {

using settings_bridge::log_target;

SettingsBridge::SettingsBridge(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}

SettingsBridge::SettingsBridge(SettingsBridge&&) noexcept = default;

// Waits for the writer, so the queued changes have been handled before the bridge is gone.
SettingsBridge::~SettingsBridge() { shutdown(); }

SettingsBridge SettingsBridge::start(std::shared_ptr<SettingsStore> store, const Settings& settings,
                                     std::chrono::nanoseconds quiet, const threads::Spawner& spawn) {
    SettingsBridge bridge(std::move(store));
    auto channel = std::make_shared<settings_bridge::ChangeChannel>();
    // Captures shared handles and not the bridge, which is handed to the caller while the thread
    // may already be running.
    auto started = spawn("settings-writer", [channel, quiet, store = bridge.store_, finished = bridge.writer_finished_] {
        settings_bridge::ReceiverGuard guard{*channel};
        settings_bridge::writer_loop(*channel, quiet, *store);
        // Reached only when the loop returns normally; `shutdown` reads the flag to tell that from
        // an exception.
        finished->store(true);
    });
    if (started) {
        bridge.writer_ = std::move(*started);
        bridge.sender_ = std::move(channel);
    } else {
        // `sender_` stays empty in this case, so later changes are dropped without a further
        // warning.
        log::warn(log_target, "settings writer not started ({}): the changes of this session are not saved",
                  started.error());
    }
    bridge.view = app::state_from_settings(settings);
    bridge.backup_directory_path = settings.backup_directory_path;
    bridge.backup_retention_days = settings.backup_retention_days;
    bridge.auto_backup_translations = settings.auto_backup_translations;
    bridge.backup_retention_confirmed = settings.backup_retention_confirmed;
    bridge.system_prompt = settings.system_prompt;
    bridge.improve_prompt = settings.improve_prompt;
    bridge.translation_tone = settings.translation_tone;
    bridge.glossary_entries = settings_bridge::usable_glossary(settings.glossary_entries);
    bridge.speech = settings.speech;
    const auto view = main::startup_view(settings);
    bridge.language_index = view.interface_row;
    bridge.window_size = view.inner_size;
    bridge.window_position = view.position;
    // The starting point for `save_if_changed`: a view equal to the loaded settings sends nothing.
    bridge.last_sent_ = app::copy_settings_part(settings);
    return bridge;
}

void SettingsBridge::flush_pending() {
    if (!pending_) return;
    SettingsChange change = std::move(*pending_);
    // Cleared before sending, because `send_change` calls back into this method and would
    // otherwise never end.
    pending_.reset();
    send_change(std::move(change));
}

void SettingsBridge::send_change(SettingsChange change) {
    flush_pending();  // a change made before the window opened goes first
    if (!sender_) return;
    if (sender_->send(std::move(change))) return;
    // Warned about once per bridge, not for each lost change.
    if (!lost_change_reported_) {
        log::warn(log_target, "settings changes are not saved: the settings writer has stopped");
        lost_change_reported_ = true;
    }
}

void SettingsBridge::save_if_changed(const ProviderView& view) {
    flush_pending();
    if (view == last_sent_) return;
    // The change runs from the last view sent to this one, and `last_sent_` moves on at once, so
    // the next change holds only its own difference.
    ProviderView old_view = std::move(last_sent_);
    last_sent_ = view;
    send_change(settings_bridge::provider_change(std::move(old_view), view));
}

// The order matters: the pending change needs an open channel, closing ends the writer's loop, and
// only then can the join return. A second call finds no channel and no thread to join.
void SettingsBridge::shutdown() {
    flush_pending();
    if (sender_) {
        sender_->close();
        sender_.reset();
    }
    if (!writer_.joinable()) return;
    writer_.join();
    if (!writer_finished_->load()) log::warn(log_target, "the settings writer stopped on a panic");
}

void SettingsBridge::start_deferred_import(const threads::Spawner& spawn) {
    if (!deferred_import_) return;
    auto deferred = std::move(*deferred_import_);
    // Cleared before the start, so that a second call does not import again.
    deferred_import_.reset();
    settings_bridge::spawn_legacy_secrets_import(
        {store_, std::move(deferred.keys), std::move(deferred.key_file), import_done_, std::move(deferred.import)}, spawn);
}

}  // namespace vellumary
