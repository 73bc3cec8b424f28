#include "core/net/curl_multi.h"

#include "core/net/runtime.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace vellumary::client::detail {
namespace {

using namespace std::chrono_literals;

// Curl's timer can end while the transfer set is closing: its ending is then queued behind the
// closing step and runs after it. It must find the set closed, not freed (the sanitizer sees the
// use). The pauses only order the steps on the strand.
TEST(CurlMulti, ATimerThatEndsAsTheSetClosesFindsItClosed) {
    std::latch closing(1);
    std::latch closed(1);  // outlives the run time, whose threads wait on it
    auto runtime = net::Runtime::build();
    ASSERT_TRUE(runtime.has_value());
    auto multi = std::make_unique<CurlMulti>((*runtime)->io(), CurlSettings{});
    CurlMulti* set = multi.get();
    auto address = url::parse("http://127.0.0.1:9/");
    ASSERT_TRUE(address.has_value());
    asio::post(set->strand(), [&] {
        closing.wait();
        std::this_thread::sleep_for(50ms);  // the closing step is queued behind this one
        asio::post(set->strand(), [&] { closed.wait(); });  // behind it: the set is freed
        auto transfer = std::make_shared<Transfer>(*set, HttpRequest(HttpMethod::Get, *address));
        set->start(transfer);  // curl asks for its timer to end at once
        std::this_thread::sleep_for(50ms);  // it ends, and its step is queued behind the closing
        set->stop(*transfer);
    });
    std::thread closer([&] {
        closing.count_down();
        multi.reset();
        closed.count_down();
    });
    closer.join();
}

}  // namespace
}  // namespace vellumary::client::detail
