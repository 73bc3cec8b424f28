// The key-store worker on a thread of its own, fed and read by a test.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/app/workers/key_store_worker.h"

namespace vellumary::test {

// Long enough for any honest keyring; only a broken worker makes a test wait that long.
inline constexpr std::chrono::seconds key_store_patience{30};

class KeyStoreWorkerHarness {
public:
    KeyStoreWorkerHarness() = default;
    KeyStoreWorkerHarness(const KeyStoreWorkerHarness&) = delete;
    KeyStoreWorkerHarness& operator=(const KeyStoreWorkerHarness&) = delete;
    ~KeyStoreWorkerHarness() { stop(); }

    // Starts `vlm-keys` over `keys` with the harness's answer list, flag and settings.
    void start(std::shared_ptr<KeyStore> keys);
    // Lets go of the channel and waits for the worker to end.
    void stop();

    [[nodiscard]] bool send(KeyStoreRequest request);
    // Every answer so far, once every request sent before has been served.
    [[nodiscard]] std::vector<KeyStoreAnswer> served();

    std::shared_ptr<app::KeyStoreAnswers> answers = std::make_shared<app::KeyStoreAnswers>();
    std::shared_ptr<std::atomic<bool>> import_done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::optional<channel::Sender<KeyStoreRequest>> requests;
    std::thread worker;
};

// One answer as a line ("Key 0 'sk'", "Key 0 none", "Missing 4", "Stored 1 {host} [assistant] stored"),
// for comparing lists of answers.
[[nodiscard]] std::string shown(const KeyStoreAnswer& answer);
[[nodiscard]] std::vector<std::string> shown(const std::vector<KeyStoreAnswer>& answers);

}  // namespace vellumary::test
