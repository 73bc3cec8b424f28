/*
 * Gives an arriving request an index and streams back what the test sends under that index. The
 * handler opens an empty queue for the request, and `take` blocks the stream until `send` fills
 * that queue or `stop` is called. One mutex guards the queues, the recorded requests and the stop
 * flag, and one condition variable wakes both the test and the streams. A test calls
 * `wait_for_requests` before `send` or `received`, because both throw for an index that has not
 * arrived.
 */
#include "support/scripted_provider.h"

#include <fmt/format.h>

#include <chrono>

namespace vellumary::test {

std::string sse_piece(std::string_view text) {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":null}}]}}\n\n",
                       text);
}

std::string_view sse_end() {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
}

ScriptedProvider::ScriptedProvider(LoopbackServer& server) {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            // The size before the insertion is the new index, so the first request gets 0; both
            // deques grow under one lock, so the index names the same request in each.
            index = scripts_.size();
            scripts_.emplace_back();
            received_.push_back({req.get_header_value("Authorization"), req.body});
        }
        changed_.notify_all();
        // httplib runs this after the handler has returned, hence the index captured by value.
        res.set_chunked_content_provider("text/event-stream", [this, index](size_t, httplib::DataSink& sink) {
            for (;;) {
                std::optional<std::string> next = take(index);
                if (!next) return false;  // the server stops
                if (next->empty()) break;
                if (!sink.write(next->data(), next->size())) return false;
            }
            const std::string_view end = sse_end();
            sink.write(end.data(), end.size());
            sink.done();
            return true;
        });
    });
}

bool ScriptedProvider::wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return scripts_.size() >= count; });
}

std::size_t ScriptedProvider::requests() {
    std::lock_guard lock(mutex_);
    return scripts_.size();
}

ScriptedProvider::Received ScriptedProvider::received(std::size_t request) {
    std::lock_guard lock(mutex_);
    return received_.at(request);
}

void ScriptedProvider::send(std::size_t request, std::string text) {
    {
        std::lock_guard lock(mutex_);
        scripts_.at(request).push_back(std::move(text));
    }
    changed_.notify_all();
}

void ScriptedProvider::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

std::optional<std::string> ScriptedProvider::take(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || !scripts_[index].empty(); });
    // Stopping wins over pieces still queued: they are dropped.
    if (stopping_) return std::nullopt;
    std::string next = std::move(scripts_[index].front());
    scripts_[index].pop_front();
    return next;
}

}  // namespace vellumary::test
