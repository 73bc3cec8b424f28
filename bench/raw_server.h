// A loopback server for the benchmarks that measure from a server's first body byte: it answers
// every connection with a head, then (after a pause, so the head is taken first) the body, and
// keeps the instant of that write for the client to compare with.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace vellumary::bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view head =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view event_chunk = "15\r\ndata: {\"text\":\"Hi\"}\n\n\r\n";  // 0x15 = 21 bytes
inline constexpr std::string_view last_chunk = "0\r\n\r\n";

// `body`: the chunks written after the pause (the last chunk follows).
class RawServer {
public:
    explicit RawServer(std::string body = std::string(event_chunk)) : body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] Clock::time_point first_byte() const { return first_byte_.load(); }
    // From the last connection's request read to its last byte written: the server's own time.
    [[nodiscard]] Clock::duration answer_time() const { return answered_.load() - request_read_.load(); }
    bool send_head = true;

private:
    void serve() {
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            char request[4096];
            [[maybe_unused]] auto got = ::read(connection, request, sizeof request);
            request_read_.store(Clock::now());
            if (send_head) [[maybe_unused]] auto sent = ::write(connection, head.data(), head.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            first_byte_.store(Clock::now());
            write_all(connection, body_);
            write_all(connection, last_chunk);
            answered_.store(Clock::now());
            ::close(connection);
        }
    }
    static void write_all(int connection, std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = ::write(connection, bytes.data(), bytes.size());
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<Clock::time_point> first_byte_{};
    std::atomic<Clock::time_point> request_read_{};
    std::atomic<Clock::time_point> answered_{};
    std::thread thread_;
};

}  // namespace vellumary::bench
