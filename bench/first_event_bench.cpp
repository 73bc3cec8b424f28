// Time from a loopback server's first body byte to the first decoded event, through the HTTP
// client and the decoder, beside the same bytes read from a raw socket.
#include "core/net/client.h"
#include "core/net/runtime.h"
#include "core/net/sse.h"
#include "raw_server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using namespace vellumary;
using bench::Clock;
using bench::RawServer;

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
