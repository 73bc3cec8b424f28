/*
 * Runs the key-store worker on a thread of its own. Requests enter through a channel whose sender
 * the harness keeps, and answers collect in a shared queue that `served` empties after a flush.
 * `start` has to come first: without a sender, `send` returns false and `served` fails its
 * expectation.
 */
#include "support/key_store_worker_harness.h"

#include <gtest/gtest.h>

#include "core/base/threads.h"

namespace vellumary::test {

void KeyStoreWorkerHarness::start(std::shared_ptr<KeyStore> keys) {
    auto [sender, receiver] = channel::make<KeyStoreRequest>();
    requests.emplace(std::move(sender));
    // The shared pointer lets a copyable lambda carry the job, which is moved out once when the
    // thread runs.
    auto job = std::make_shared<app::KeyStoreJob>(app::KeyStoreJob{
        std::move(receiver), std::move(keys), answers, import_done, settings, [count = repaints] { ++*count; }});
    worker = threads::spawn(std::string(app::key_store_thread_name), [job] { app::key_store_worker(std::move(*job)); });
}

void KeyStoreWorkerHarness::stop() {
    // The sender goes before the join: closing the channel is what tells the worker that no more
    // requests will come.
    requests.reset();
    if (worker.joinable()) worker.join();
}

bool KeyStoreWorkerHarness::send(KeyStoreRequest request) { return requests && requests->send(std::move(request)); }

std::vector<KeyStoreAnswer> KeyStoreWorkerHarness::served() {
    // The flush lets the worker finish the requests sent earlier, so their answers are queued
    // before the take. If it fails, the test goes on with whatever has arrived.
    EXPECT_TRUE(requests && app::flush_key_store(*requests, key_store_patience)) << "the key-store worker did not answer";
    return answers->take();
}

std::string shown(const KeyStoreAnswer& answer) {
    struct Show {
        std::string operator()(const key_store::Key& a) const {
            return "Key " + std::to_string(a.row) + (a.key ? " '" + std::string(a.key->view()) + "'" : " none");
        }
        std::string operator()(const key_store::Missing& a) const { return "Missing " + std::to_string(a.row); }
        std::string operator()(const key_store::Stored& a) const {
            // A result that holds true reads "stored", false reads "removed", and an error gives
            // its text, as in "Stored 2 host assistant removed".
            const std::string result = a.result ? (*a.result ? "stored" : "removed") : "failed: " + a.result.error();
            return "Stored " + std::to_string(a.row) + " " + a.key_host + (a.from_assistant ? " assistant " : " ") + result;
        }
    };
    return std::visit(Show{}, answer);
}

std::vector<std::string> shown(const std::vector<KeyStoreAnswer>& answers) {
    std::vector<std::string> lines;
    for (const auto& answer : answers) lines.push_back(shown(answer));
    return lines;
}

}  // namespace vellumary::test
