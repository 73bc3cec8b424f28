/*
 * Answers four API routes from state that the test sets, and logs each request to them in `seen_`.
 * Handlers run on the server's threads, so one mutex guards the settings and the log, and
 * `changed_` wakes both a held download and wait_requests. A download fixes its lines when the
 * request comes in, then streams them with a possible pause, so later changes to the percentages
 * do not reach it.
 */
#include "support/ollama_stand_in.h"

#include <chrono>
#include <csignal>

namespace vellumary::test {

namespace {

using namespace std::chrono_literals;

// Adds quotes without escaping: names and versions must hold no quote or backslash.
std::string json_string(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

OllamaStandIn::OllamaStandIn() {
    // A write to an answer that the client gave up must fail, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    auto& http = server_.server();
    http.Get("/api/version", [this](const httplib::Request&, httplib::Response& res) {
        // note() locks the same non-recursive mutex, so it must come before the lock, here and in
        // the other handlers.
        note("GET /api/version");
        std::lock_guard lock(mutex_);
        if (!version_) {
            res.status = 500;
            res.set_content("{}", "application/json");
            return;
        }
        res.set_content("{\"version\":" + json_string(*version_) + "}", "application/json");
    });
    http.Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
        note("GET /api/tags");
        std::lock_guard lock(mutex_);
        res.set_content(tags(), "application/json");
    });
    http.Post("/api/show", [this](const httplib::Request& req, httplib::Response& res) {
        note("POST /api/show");
        std::lock_guard lock(mutex_);
        bool vision = false;
        // The name is matched with its quotes, so a model "llava" is not found in a request for
        // "llava:7b".
        for (const Model& model : models_) vision = vision || (model.vision && req.body.find(json_string(model.name)) != std::string::npos);
        res.set_content(vision ? R"({"capabilities":["completion","vision"]})" : R"({"capabilities":["completion"]})",
                        "application/json");
    });
    http.Post("/api/pull", [this](const httplib::Request&, httplib::Response& res) {
        note("POST /api/pull");
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex_);
            lines = pull_lines();
        }
        // The lines are captured by value, because the provider runs after this handler has
        // returned.
        res.set_chunked_content_provider("application/x-ndjson", [this, lines](std::size_t, httplib::DataSink& sink) {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i == 2) {
                    // The wait is cut into 20 ms turns because a stopping server does not signal
                    // `changed_`. The lock ends with this block, so the write runs without it.
                    std::unique_lock lock(mutex_);
                    while (hold_ && !released_ && !server_.stopping()) changed_.wait_for(lock, 20ms);
                }
                if (server_.stopping() || !sink.write(lines[i].data(), lines[i].size())) return false;
            }
            sink.done();
            return true;
        });
    });
    // Started last, so that no request can arrive before its handler is registered.
    server_.start();
}

OllamaStandIn::~OllamaStandIn() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
    // `server_` is declared before the mutex and the lists, so it is destroyed after them; its
    // threads must end here, while those still exist.
    server_.stop();
}

void OllamaStandIn::set_version(std::optional<std::string> version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
}

void OllamaStandIn::set_models(std::vector<Model> models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
}

void OllamaStandIn::set_pull_percentages(std::vector<std::optional<int>> percentages) {
    std::lock_guard lock(mutex_);
    percentages_ = std::move(percentages);
}

void OllamaStandIn::hold_pull(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    // Cleared so that an earlier release does not let the new hold through.
    released_ = false;
}

void OllamaStandIn::release_pull() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::vector<std::string> OllamaStandIn::seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

bool OllamaStandIn::wait_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    // `seen_` is never cleared, so `count` is the total since construction, not since the last
    // wait.
    return changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
}

void OllamaStandIn::note(const std::string& route) {
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(route);
    }
    changed_.notify_all();
}

// The caller holds `mutex_`, as for pull_lines(); locking it here would deadlock.
std::string OllamaStandIn::tags() const {
    std::string out = "{\"models\":[";
    for (std::size_t i = 0; i < models_.size(); ++i) {
        if (i > 0) out += ",";
        out += "{\"name\":" + json_string(models_[i].name) + ",\"model\":" + json_string(models_[i].name) + ",\"size\":1000}";
    }
    return out + "]}";
}

// The server's own lines: the manifest, one line per step (a layer's total and what is done of
// it for a percentage), then the end.
std::vector<std::string> OllamaStandIn::pull_lines() const {
    std::vector<std::string> lines{"{\"status\":\"pulling manifest\"}\n"};
    for (const auto& percent : percentages_) {
        if (!percent) {
            lines.emplace_back("{\"status\":\"verifying sha256 digest\"}\n");
            continue;
        }
        // With a total of 100, `completed` is the percentage itself.
        lines.push_back("{\"status\":\"pulling abc\",\"digest\":\"sha256:abc\",\"total\":100,\"completed\":" +
                        std::to_string(*percent) + "}\n");
    }
    lines.emplace_back("{\"status\":\"success\"}\n");
    return lines;
}

}  // namespace vellumary::test
