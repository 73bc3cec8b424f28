// Decoding speed of streamed answers: a chat stream of small delta events, fed in network-sized
// pieces that split lines and CR LF pairs anywhere.
#include "core/net/sse.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using vellumary::sse::Decoder;

std::string chat_stream(std::size_t events) {
    std::string stream;
    for (std::size_t i = 0; i < events; ++i) {
        stream += "event: content_block_delta\r\n";
        stream += "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Die ";
        stream += "Übersetzung geht weiter, Stück für Stück ";
        stream += std::to_string(i);
        stream += "\"}}\r\n\r\n";
    }
    stream += "data: [DONE]\r\n\r\n";
    return stream;
}

// As the stream readers decode: each item visited in place, nothing kept.
void SseDecodeThroughput(benchmark::State& state) {
    const std::string stream = chat_stream(20'000);
    const auto piece = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        Decoder decoder;
        std::size_t events = 0;
        std::size_t data_bytes = 0;
        const auto count = [&](const vellumary::sse::Item& item) {
            ++events;
            if (const auto* event = item.event()) data_bytes += event->data.size();
        };
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(std::string_view(stream).substr(at, piece), count);
        }
        benchmark::DoNotOptimize(events);
        benchmark::DoNotOptimize(data_bytes);
        benchmark::DoNotOptimize(std::move(decoder).finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(SseDecodeThroughput)->Arg(97)->Arg(1400)->Arg(16'384);

// The same stream gathered into owned items, as tests and one-off readers take them.
void SseDecodeIntoItems(benchmark::State& state) {
    const std::string stream = chat_stream(20'000);
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::vector<vellumary::sse::Item> items;
    for (auto _ : state) {
        Decoder decoder;
        std::size_t events = 0;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            items.clear();
            decoder.feed(std::string_view(stream).substr(at, piece), items);
            events += items.size();
        }
        benchmark::DoNotOptimize(events);
        benchmark::DoNotOptimize(std::move(decoder).finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(SseDecodeIntoItems)->Arg(97)->Arg(1400);

// One large event of long data lines: the line splitter and the UTF-8 check dominate.
void SseDecodeLongLines(benchmark::State& state) {
    std::string stream;
    for (int i = 0; i < 64; ++i) stream += "data: " + std::string(60'000, 'a') + "\n";
    stream += "\n";
    for (auto _ : state) {
        Decoder decoder;
        for (std::size_t at = 0; at < stream.size(); at += 16'384) {
            benchmark::DoNotOptimize(decoder.feed(std::string_view(stream).substr(at, 16'384)));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(SseDecodeLongLines);

}  // namespace
