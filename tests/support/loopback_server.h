#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vellumary::test {

// An HTTP/1.1 server on 127.0.0.1 and a free port, scripted by the test through `server()`
// before start(). Handlers that wait use wait_or_stop, so stopping never hangs.
class LoopbackServer {
public:
    LoopbackServer();  // plain http
    LoopbackServer(const std::filesystem::path& certificate, const std::filesystem::path& key);  // https
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] httplib::Server& server() { return *server_; }
    void start();
    void stop();

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:{port}" followed by `path`.
    [[nodiscard]] std::string url(std::string_view path) const;

    // Sleeps up to `duration`; returns early (false) once the server is stopping.
    bool wait_or_stop(std::chrono::milliseconds duration) const;
    [[nodiscard]] bool stopping() const { return stopping_.load(); }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

// A self-signed certificate for 127.0.0.1, made with the openssl program.
struct SelfSigned {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
[[nodiscard]] SelfSigned make_self_signed(const std::filesystem::path& folder);

}  // namespace vellumary::test
