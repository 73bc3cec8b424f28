// The engine fixture (support/engine_fixture.h) with a loopback provider server scripted per method
// and path, and a recorder of the events the engine posts: the side jobs' tests share it.
#pragma once

#include "core/engine/engine.h"
#include "support/engine_fixture.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vellumary::test {

using namespace std::chrono_literals;

// One scripted answer.
struct Reply {
    Reply(int status_ = 200, std::string body_ = {}, std::string content_type_ = "application/json",
          std::optional<std::string> retry_after_ = std::nullopt)
        : status(status_), body(std::move(body_)), content_type(std::move(content_type_)),
          retry_after(std::move(retry_after_)) {}
    [[nodiscard]] static Reply held() {
        Reply reply;
        reply.hold = true;
        return reply;
    }
    // A 200 head whose body never ends: a comment line now and then, until the client goes away.
    [[nodiscard]] static Reply kept_open() {
        Reply reply;
        reply.keep_open = true;
        reply.content_type = "text/event-stream";
        return reply;
    }

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::optional<std::string> retry_after;
    bool hold = false;       // answer only when the server stops
    bool keep_open = false;  // see kept_open()
    bool chunked = false;    // the body in pieces without a Content-Length
};

// Where the engine's jobs get their HTTP client from.
enum class ClientMode { Real, Unavailable, Throws };

class SideJobFixture : public EngineFixture {
protected:
    // Routes every GET and POST below "/" to the scripted replies.
    void SetUp() override {
        // A write to an answer that the client gave up must fail, not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
        server_.start();
        base_ = server_.url("");
        ASSERT_NO_FATAL_FAILURE(start_engine(client_deadlines(5s, 5s), [this](const AppEvent& e) { record(e); },
                                             EngineClocks::System, [this] { return client(); }));
    }

    // Nothing may outlive the client: every side job and wrapper lets go of the event queue. The
    // engine task is not waited for: in the tests that run a job straight on the network's run
    // time, it outlives the tear-down.
    void TearDown() override {
        engine_.reset();
        EXPECT_TRUE(held_alone(events_)) << "a job still holds the event queue";
        server_.stop();
    }

    // The catalogue entry with its base moved to the loopback server.
    [[nodiscard]] ProviderInfo entry(std::string_view id) const {
        ProviderInfo info = *catalog::find(id);
        if (info.base.kind == BaseUrl::Kind::Fixed) info.base = BaseUrl{BaseUrl::Kind::Fixed, base_};
        return info;
    }

    void script(std::string route, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[std::move(route)].push_back(std::move(reply));
    }
    // Requests seen, as "METHOD /path".
    [[nodiscard]] std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    [[nodiscard]] std::vector<std::string> headers_of(std::string_view name) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> values;
        for (const auto& h : headers_) {
            auto found = h.find(std::string(name));
            if (found != h.end()) values.push_back(found->second);
        }
        return values;
    }

    // Waits (at most 10 s of real time, which only a hung job reaches) for `count` events that `wanted` accepts.
    std::vector<AppEvent> wait_for(const std::function<bool(const AppEvent&)>& wanted, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        std::vector<AppEvent> found;
        changed_.wait_for(lock, 10s, [&] {
            found.clear();
            for (const auto& e : events_seen_) {
                if (wanted(e)) found.push_back(e);
            }
            return found.size() >= count;
        });
        return found;
    }
    [[nodiscard]] std::vector<AppEvent> events() {
        std::lock_guard lock(mutex_);
        return events_seen_;
    }
    // Waits until the client has given up `count` kept-open answers.
    bool wait_given_up(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return given_up_.size() >= count; });
    }
    // The routes of the kept-open answers that the client gave up, in the order it did.
    [[nodiscard]] std::vector<std::string> given_up() {
        std::lock_guard lock(mutex_);
        return given_up_;
    }

    // Waits until the server has seen `count` requests.
    bool wait_requests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    }

    [[nodiscard]] const UsageBucket* bucket(const UsageSnapshot& snapshot, std::string_view provider, UsageKind kind) {
        for (const auto& b : snapshot.buckets) {
            if (b.provider == provider && b.kind == kind) return &b;
        }
        return nullptr;
    }

    LoopbackServer server_;
    std::string base_;
    std::atomic<ClientMode> client_mode_{ClientMode::Real};

private:
    // The network's client, or the failure that `client_mode_` asks for.
    std::expected<std::reference_wrapper<HttpClient>, NetError> client() {
        switch (client_mode_.load()) {
            case ClientMode::Unavailable:
                return std::unexpected(NetError{NetError::ClientUnavailable{"no TLS back end"}});
            case ClientMode::Throws: throw std::runtime_error("the client broke");
            case ClientMode::Real: break;
        }
        return std::ref(*network_.client);
    }

    void record(const AppEvent& e) {
        {
            std::lock_guard lock(mutex_);
            events_seen_.push_back(e);
        }
        changed_.notify_all();
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        const std::string route = req.method + " " + req.path;
        Reply reply{500, "{}"};
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(route);
            headers_.push_back(req.headers);
            auto& queue = replies_[route];
            if (!queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
            }
        }
        changed_.notify_all();
        if (reply.hold) {
            while (server_.wait_or_stop(20ms)) {
            }
            return;
        }
        if (reply.keep_open) {
            res.set_chunked_content_provider(reply.content_type, [this, route](size_t, httplib::DataSink& sink) {
                constexpr std::string_view comment = ": waiting\n\n";
                while (server_.wait_or_stop(5ms)) {
                    if (!sink.write(comment.data(), comment.size())) {
                        note_given_up(route);
                        return false;
                    }
                }
                return false;
            });
            return;
        }
        res.status = reply.status;
        if (reply.retry_after) res.set_header("Retry-After", *reply.retry_after);
        if (reply.chunked) {
            res.set_chunked_content_provider(reply.content_type, [body = std::move(reply.body)](size_t offset, httplib::DataSink& sink) {
                constexpr std::size_t piece = 65'536;
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
            });
            return;
        }
        res.set_content(reply.body, reply.content_type);
    }

    void note_given_up(const std::string& route) {
        {
            std::lock_guard lock(mutex_);
            given_up_.push_back(route);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::deque<Reply>> replies_;
    std::vector<std::string> seen_;
    std::vector<httplib::Headers> headers_;
    std::vector<AppEvent> events_seen_;
    std::vector<std::string> given_up_;
};

}  // namespace vellumary::test
