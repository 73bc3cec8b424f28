// The key test: a model-list request under its own short limit settles a refused key, a rate
// limit and an unreachable server; otherwise a one-message test chat says whether the key
// works with the chosen model. Every path ends in one KeyTestOutcome; the key never appears in it.
#pragma once

#include "core/engine/requests.h"
#include "core/engine/text_job.h"
#include "core/engine/usage_meter.h"
#include "core/engine/event_queue.h"
#include "core/net/cancellation.h"
#include "core/providers/probe.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::engine {

inline constexpr std::string_view key_test_message = "Hello, this is a test.";
inline constexpr std::string_view key_not_used = "This provider does not use an API key.";
inline constexpr std::string_view choose_model_first = "Choose a model first.";

// The two limits of a test, each over its whole exchange and beside the client's own deadlines.
struct KeyTestLimits {
    std::chrono::nanoseconds model_list = std::chrono::seconds(10);
    std::chrono::nanoseconds chat = std::chrono::seconds(30);
};

// A trimmed key is sent only when it is printable ASCII without spaces (0x21 to 0x7E) and not empty.
[[nodiscard]] bool is_sendable_key(std::string_view trimmed_key);

// The message of an error body: the text of its "error" member, or of "error"."message", else
// the whole body with ill-formed UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string error_body_message(std::string_view body);

// "HTTP {status}: {message}" for a chat refused with that status.
[[nodiscard]] std::string chat_failure_text(uint16_t status, std::string_view body);

// Runs the test and gives its outcome; none only when `stop` fired while it was under way
// (then no usage is recorded). The request's key is wiped when it is released.
[[nodiscard]] asio::awaitable<std::optional<KeyTestOutcome>> key_test(std::unique_ptr<KeyTestRequest> request,
                                                                      UsageMeter& meter, ClientSource client,
                                                                      net::CancellationToken stop = {},
                                                                      KeyTestLimits limits = {});

// The job's task: KeyTested with the outcome, the provider id and `request_number`, or nothing
// when the token fired before the test ended.
[[nodiscard]] asio::awaitable<std::optional<AppEvent>> key_test_job(net::CancellationToken token,
                                                                    std::unique_ptr<KeyTestRequest> request,
                                                                    std::string provider, uint64_t request_number,
                                                                    std::shared_ptr<UsageMeter> meter,
                                                                    ClientSource client, KeyTestLimits limits = {});

}  // namespace vellumary::engine
