// Time from a loopback server's first body byte to the first decoded event, through the HTTP
// client and the decoder, beside the same bytes read from a raw socket.
#include "core/net/client.h"
#include "core/net/runtime.h"
#include "core/net/sse.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace vellumary;
using Clock = std::chrono::steady_clock;

constexpr std::string_view head =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
constexpr std::string_view event_chunk = "15\r\ndata: {\"text\":\"Hi\"}\n\n\r\n";  // 0x15 = 21 bytes
constexpr std::string_view last_chunk = "0\r\n\r\n";

// Answers every connection with a head, then (after a pause, so the head is taken first) one
// event; the instant of that write is kept for the client to compare with.
class RawServer {
public:
    RawServer() {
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
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] Clock::time_point first_byte() const { return first_byte_.load(); }
    bool send_head = true;

private:
    void serve() {
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            char request[4096];
            [[maybe_unused]] auto got = ::read(connection, request, sizeof request);
            if (send_head) [[maybe_unused]] auto sent = ::write(connection, head.data(), head.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            first_byte_.store(Clock::now());
            [[maybe_unused]] auto sent = ::write(connection, event_chunk.data(), event_chunk.size());
            [[maybe_unused]] auto end = ::write(connection, last_chunk.data(), last_chunk.size());
            ::close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<Clock::time_point> first_byte_{};
    std::thread thread_;
};

void FirstEventThroughTheClient(benchmark::State& state) {
    RawServer server;
    auto& runtime = net::build_runtime()->get();
    auto client = std::move(*client::build(runtime, {}));
    const client::HostSet hosts{"127.0.0.1"};
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat";
    for (auto _ : state) {
        auto decoded_at = runtime.block_on([](HttpClient& http, const client::HostSet& hosts,
                                              std::string url) -> asio::awaitable<Clock::time_point> {
            auto sent = co_await client::send(http, hosts, HttpRequest(HttpMethod::Get, *url::parse(url)), {}, {});
            Clock::time_point at{};
            sse::Decoder decoder;
            if (sent && *sent) {
                auto read = co_await client::read_body(**sent, [&](std::string_view piece) {
                    for (const auto& item : decoder.feed(piece)) {
                        if (item.event()) {
                            at = Clock::now();
                            return client::Flow::Stop;
                        }
                    }
                    return client::Flow::Continue;
                }, {});
                benchmark::DoNotOptimize(read);
            }
            co_return at;
        }(*client, hosts, url));
        if (!decoded_at || *decoded_at == Clock::time_point{}) {
            state.SkipWithError("no event was decoded");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*decoded_at - server.first_byte()).count());
    }
}
BENCHMARK(FirstEventThroughTheClient)->UseManualTime()->Unit(benchmark::kMicrosecond);

void FirstBytesFromARawSocket(benchmark::State& state) {
    RawServer server;
    server.send_head = false;
    for (auto _ : state) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(server.port()));
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        [[maybe_unused]] auto sent = ::write(socket, "GET / HTTP/1.1\r\n\r\n", 18);
        char buffer[256];
        [[maybe_unused]] auto got = ::read(socket, buffer, sizeof buffer);
        const auto at = Clock::now();
        ::close(socket);
        state.SetIterationTime(std::chrono::duration<double>(at - server.first_byte()).count());
    }
}
BENCHMARK(FirstBytesFromARawSocket)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
