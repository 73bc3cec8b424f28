// A loopback stand-in for the local Ollama server: its version, its installed models with their
// capabilities (as the server check and the model listing read them), and a model download that
// streams its progress lines with percentages, optionally held after its first step.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace vellumary::test {

class OllamaStandIn {
public:
    struct Model {
        std::string name;
        bool vision = false;
    };

    // Serves the API on a new loopback server, already started.
    OllamaStandIn();
    ~OllamaStandIn();
    OllamaStandIn(const OllamaStandIn&) = delete;
    OllamaStandIn& operator=(const OllamaStandIn&) = delete;

    // "http://127.0.0.1:{port}", the address the App is given.
    [[nodiscard]] std::string address() const { return server_.url(""); }

    // None: the version answers 500, as a server that is not ready.
    void set_version(std::optional<std::string> version);
    void set_models(std::vector<Model> models);
    // The download's steps: a percentage each, none for a status line without one; "success" follows.
    void set_pull_percentages(std::vector<std::optional<int>> percentages);
    // A held download stops after the manifest line and its first step until released (or the server stops).
    void hold_pull(bool hold);
    void release_pull();

    // "METHOD /path" of every request so far.
    [[nodiscard]] std::vector<std::string> seen();
    bool wait_requests(std::size_t count);

private:
    void note(const std::string& route);
    [[nodiscard]] std::string tags() const;
    [[nodiscard]] std::vector<std::string> pull_lines() const;

    LoopbackServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> version_ = "0.12.3";
    std::vector<Model> models_;
    std::vector<std::optional<int>> percentages_{0, 50, 100};
    bool hold_ = false;
    bool released_ = false;
    std::vector<std::string> seen_;
};

}  // namespace vellumary::test
