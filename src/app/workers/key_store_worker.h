// The `vlm-keys` worker, which does every keyring read and write for the UI thread, with the
// requests it is handed and the answers it leaves for the App. Key texts travel only in
// `SecretString`s, which wipe their bytes when dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/base/channel.h"
#include "core/base/secret_string.h"
#include "core/secrets/secrets.h"
#include "core/settings/settings_store.h"
#include "src/app/state/answer_list.h"

namespace vellumary::key_store {

// Provider rows are the catalogue's positions, 0 to 8.
struct LoadKey {
    std::size_t row = 0;
};
struct VerifyKey {
    std::size_t row = 0;
};
struct StoreKey {
    SecretString key;  // an empty key (after trimming) removes the stored one
    std::string key_host;
    std::size_t row = 0;
    bool from_assistant = false;
};
// Answered on its own channel once every earlier request has been served.
struct Flush {
    std::promise<void> reply;
};

// A `LoadKey`'s result: the stored key, or none when nothing usable was read and its absence is
// not confirmed.
struct Key {
    std::size_t row = 0;
    std::optional<SecretString> key;
};
// The store holds no key (or a blank one) although the App believes one is stored.
struct Missing {
    std::size_t row = 0;
};
struct Stored {
    std::size_t row = 0;
    std::string key_host;
    bool from_assistant = false;
    // Whether a key is stored now, or the failure's text.
    std::expected<bool, std::string> result;
};

}  // namespace vellumary::key_store

namespace vellumary {

using KeyStoreRequest = std::variant<key_store::LoadKey, key_store::VerifyKey, key_store::StoreKey, key_store::Flush>;
using KeyStoreAnswer = std::variant<key_store::Key, key_store::Missing, key_store::Stored>;

}  // namespace vellumary

namespace vellumary::app {

inline constexpr std::string_view key_store_thread_name = "vlm-keys";
// How long the exit waits for the stores sent before it.
inline constexpr std::chrono::seconds key_store_flush_limit{2};

using KeyStoreAnswers = AnswerList<KeyStoreAnswer>;

// Everything `vlm-keys` works with, moved into the thread; it never borrows the App.
struct KeyStoreJob {
    channel::Receiver<KeyStoreRequest> requests;
    std::shared_ptr<KeyStore> keys;
    std::shared_ptr<KeyStoreAnswers> answers;
    // Raised once the former version's keys were imported (or the import gave up); a missing key
    // is only confirmed after that.
    std::shared_ptr<std::atomic<bool>> import_done;
    // Where each stored key's provider is recorded in `legacy_secrets_skip`; none without one.
    std::shared_ptr<SettingsStore> settings;
    // Asks the window for a frame; safe from any thread.
    std::function<void()> repaint;
};

// Body of `vlm-keys`: serves the requests one at a time in the order sent until the App drops its
// end of the channel.
void key_store_worker(KeyStoreJob job);

// Sends `Flush` and waits at most `limit` for it; true when every earlier request was served, false
// when the wait ran out or the worker is gone or ended without answering.
[[nodiscard]] bool flush_key_store(channel::Sender<KeyStoreRequest>& requests, std::chrono::milliseconds limit);

}  // namespace vellumary::app
