// A loopback chat provider whose streamed answers the test writes piece by piece: each request
// that reaches the server streams the pieces handed to it, in order, until an empty one ends it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/loopback_server.h"

namespace vellumary::test {

// One server-sent event carrying a piece of the answer's text, placed in the JSON as written (so
// a piece may carry JSON escapes such as \n).
[[nodiscard]] std::string sse_piece(std::string_view text);
// The events that end an answer.
[[nodiscard]] std::string_view sse_end();

class ScriptedProvider {
public:
    // Serves "/v1/chat/completions" on the server, which the test starts afterwards.
    explicit ScriptedProvider(LoopbackServer& server);

    // Waits until `count` requests have arrived (20 s at most).
    bool wait_for_requests(std::size_t count);
    [[nodiscard]] std::size_t requests();
    // What request `request` carried: its Authorization header and its body.
    struct Received {
        std::string authorization;
        std::string body;
    };
    [[nodiscard]] Received received(std::size_t request);
    // Hands request `request` its next piece of raw stream; an empty text ends its answer.
    void send(std::size_t request, std::string text);
    // Ends every waiting answer, so that the server can stop.
    void stop();

private:
    std::optional<std::string> take(std::size_t index);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::deque<std::string>> scripts_;
    std::deque<Received> received_;
    bool stopping_ = false;
};

}  // namespace vellumary::test
