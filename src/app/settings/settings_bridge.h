// The UI thread's only road to the stored settings: changes travel over a channel to the thread
// `settings-writer`, which applies each burst in arrival order and saves once; besides, the start
// of the former version's key import on the thread `legacy-secrets`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/secrets/secrets.h"
#include "core/settings/settings.h"
#include "core/settings/settings_store.h"
#include "core/base/threads.h"
#include "src/app/settings/preferences_view.h"
#include "src/app/settings/provider_view.h"
#include "src/services/startup_view.h"

namespace vellumary {

// A one-shot edit of a settings record: writes only the members its sender changed.
using SettingsChange = std::move_only_function<void(Settings&)>;

}  // namespace vellumary

namespace vellumary::settings_bridge {

inline constexpr std::string_view log_target = "Vellumary::settings_bridge";
inline constexpr std::chrono::nanoseconds quiet_period{std::chrono::seconds(0) + std::chrono::nanoseconds(500'000'000)};
inline constexpr std::size_t max_provider_rows = 9;

// An unbounded first-in, first-out channel of changes: many senders, one receiver. Sending never
// blocks; it fails once either end has closed.
class ChangeChannel {
public:
    struct Closed {};
    struct TimedOut {};
    using Received = std::variant<SettingsChange, TimedOut, Closed>;

    [[nodiscard]] bool send(SettingsChange change);
    // The sender's end: the receiver gets what is queued, then `Closed`.
    void close();
    // The receiver's end: later sends fail.
    void receiver_gone();

    // Waits without a time limit; nothing when the channel is closed and empty.
    [[nodiscard]] std::optional<SettingsChange> receive();
    [[nodiscard]] Received receive_until(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<SettingsChange> queue_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

// Body of `settings-writer`: returns when the channel is closed and empty, once it has written
// what an earlier failed save left unwritten.
void writer_loop(ChangeChannel& channel, std::chrono::nanoseconds quiet, SettingsStore& store);

// The former version's key import; it logs and records its own outcome.
using LegacySecretsImport =
    std::function<void(KeyStore& keys, SettingsStore& store, const std::optional<std::filesystem::path>& key_file)>;

struct ImportInput {
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<KeyStore> keys;
    std::optional<std::filesystem::path> key_file;
    std::shared_ptr<std::atomic<bool>> finished;
    LegacySecretsImport import;
};

// Body of `legacy-secrets`: runs the import, then raises the finished flag.
void import_legacy_secrets(const ImportInput& input);

// Starts the detached `legacy-secrets`; when it cannot start, logs it and raises the flag.
void spawn_legacy_secrets_import(ImportInput input, const threads::Spawner& spawn = threads::system_spawner());

// The change that writes into a record only the members that differ between the two views.
[[nodiscard]] SettingsChange provider_change(ProviderView old_view, ProviderView new_view);

// The settings' glossary entries with both terms non-blank, each term trimmed.
[[nodiscard]] std::vector<GlossaryEntry> usable_glossary(const std::vector<GlossaryEntry>& entries);

}  // namespace vellumary::settings_bridge

namespace vellumary {

class SettingsBridge {
public:
    struct DeferredImport {
        std::optional<std::filesystem::path> key_file;
        std::shared_ptr<KeyStore> keys;
        settings_bridge::LegacySecretsImport import;
    };

    // Starts `settings-writer`; never fails (a writer that cannot start is logged, and the
    // changes of this run are then dropped).
    [[nodiscard]] static SettingsBridge start(std::shared_ptr<SettingsStore> store, const Settings& settings,
                                              std::chrono::nanoseconds quiet = settings_bridge::quiet_period,
                                              const threads::Spawner& spawn = threads::system_spawner());

    SettingsBridge(SettingsBridge&&) noexcept;
    SettingsBridge& operator=(SettingsBridge&&) = delete;
    SettingsBridge(const SettingsBridge&) = delete;
    SettingsBridge& operator=(const SettingsBridge&) = delete;
    ~SettingsBridge();

    // Hands one change to the writer; never blocks.
    void send_change(SettingsChange change);
    // Sends a change of the members that differ from the view last sent; nothing when equal.
    void save_if_changed(const ProviderView& view);
    // Hands over the pending change, closes the channel and waits for the writer. Idempotent.
    void shutdown();

    // A change that main::main made before the window opened; it goes before any later change.
    void set_pending(SettingsChange change) { pending_ = std::move(change); }
    void flush_pending();
    // Forgets the change main::main made, so that a run which must not write the settings file
    // does not hand it over when it shuts the bridge.
    void drop_pending() { pending_.reset(); }

    void defer_import(DeferredImport deferred) { deferred_import_ = std::move(deferred); }
    // Starts the deferred import once; later calls do nothing.
    void start_deferred_import(const threads::Spawner& spawn = threads::system_spawner());

    [[nodiscard]] bool writer_running() const { return sender_ != nullptr; }
    [[nodiscard]] const std::shared_ptr<SettingsStore>& store() const { return store_; }
    [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& import_done() const { return import_done_; }
    [[nodiscard]] const ProviderView& last_sent() const { return last_sent_; }

    // Copies of the settings members the App shows and edits.
    PreferencesView view;
    std::string backup_directory_path;
    uint32_t backup_retention_days = 0;
    bool auto_backup_translations = false;
    bool backup_retention_confirmed = false;
    std::string system_prompt;
    std::string improve_prompt;
    std::string translation_tone;
    std::vector<GlossaryEntry> glossary_entries;
    SpeechSettings speech;
    std::size_t language_index = 0;
    main::WindowSize window_size;
    std::optional<main::WindowPoint> window_position;

private:
    explicit SettingsBridge(std::shared_ptr<SettingsStore> store);

    std::shared_ptr<SettingsStore> store_;
    std::shared_ptr<settings_bridge::ChangeChannel> sender_;
    std::thread writer_;
    // Raised when the writer's body returns; a writer joined without it stopped on a panic.
    std::shared_ptr<std::atomic<bool>> writer_finished_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> import_done_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<DeferredImport> deferred_import_;
    std::optional<SettingsChange> pending_;
    ProviderView last_sent_;
    bool lost_change_reported_ = false;
};

}  // namespace vellumary
