// Time from a loopback server's first body byte to the first decoded event, through the HTTP
// client and the decoder, beside the same bytes read from a raw socket.
#include "core/net/client.h"
#include "core/net/runtime.h"
#include "core/net/sse.h"
#include "raw_server.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vellumary;
using bench::Clock;
using bench::RawServer;

// One exchange through the client: from the server's first body byte to the first decoded
// event; none when no event was decoded.
std::optional<Clock::duration> client_round(net::Runtime& runtime, HttpClient& http, const client::HostSet& hosts,
                                            const std::string& url, const RawServer& server) {
    auto decoded_at = runtime.block_on([](HttpClient& http, const client::HostSet& hosts,
                                          std::string url) -> asio::awaitable<Clock::time_point> {
        auto sent = co_await client::send(http, hosts, HttpRequest(HttpMethod::Get, *url::parse(url)), {}, {});
        Clock::time_point at{};
        sse::Decoder decoder;
        if (sent && *sent) {
            auto read = co_await client::read_body(**sent, [&](std::string_view piece) {
                decoder.feed(piece, [&](const sse::Item& item) {
                    if (item.event() && at == Clock::time_point{}) at = Clock::now();
                });
                return at == Clock::time_point{} ? client::Flow::Continue : client::Flow::Stop;
            }, {});
            benchmark::DoNotOptimize(read);
        }
        co_return at;
    }(http, hosts, url));
    if (!decoded_at || *decoded_at == Clock::time_point{}) return std::nullopt;
    return *decoded_at - server.first_byte();
}

// The same request on a plain blocking socket: from the server's first body byte to its arrival.
Clock::duration raw_round(const RawServer& server) {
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
    return at - server.first_byte();
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

void FirstEventThroughTheClient(benchmark::State& state) {
    RawServer server;
    auto& runtime = net::build_runtime()->get();
    auto client = std::move(*client::build(runtime, {}));
    const client::HostSet hosts{"127.0.0.1"};
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat";
    for (auto _ : state) {
        const auto took = client_round(runtime, *client, hosts, url, server);
        if (!took) {
            state.SkipWithError("no event was decoded");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
    }
}
BENCHMARK(FirstEventThroughTheClient)->UseManualTime()->Unit(benchmark::kMicrosecond);

void FirstBytesFromARawSocket(benchmark::State& state) {
    RawServer server;
    server.send_head = false;
    for (auto _ : state) state.SetIterationTime(std::chrono::duration<double>(raw_round(server)).count());
}
BENCHMARK(FirstBytesFromARawSocket)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Both in the same rounds, so that one run tells the difference under the same load: the time is
// the client's; client_us, raw_us and over_raw_us are the medians and their difference.
void FirstEventBesideARawSocket(benchmark::State& state) {
    RawServer server;
    RawServer raw_server;
    raw_server.send_head = false;
    auto& runtime = net::build_runtime()->get();
    auto client = std::move(*client::build(runtime, {}));
    const client::HostSet hosts{"127.0.0.1"};
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat";
    std::vector<double> ours;
    std::vector<double> raw;
    for (auto _ : state) {
        raw.push_back(micros(raw_round(raw_server)));
        const auto took = client_round(runtime, *client, hosts, url, server);
        if (!took) {
            state.SkipWithError("no event was decoded");
            break;
        }
        ours.push_back(micros(*took));
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
    }
    const double client_us = median(ours);
    const double raw_us = median(raw);
    state.counters["client_us"] = client_us;
    state.counters["raw_us"] = raw_us;
    state.counters["over_raw_us"] = client_us - raw_us;
}
BENCHMARK(FirstEventBesideARawSocket)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
