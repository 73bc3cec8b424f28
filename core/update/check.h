// The update check: 45 s after start, then daily (every 15 minutes while the service cannot be
// reached), one GET to the maker's update service; a newer release is handed to the caller.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/cancellation.h"
#include "core/net/client.h"
#include "core/update/release.h"

namespace vellumary::update {

// The maker's web host; it also serves the update check.
inline constexpr std::string_view maker_web_host = "orbenfeld.com";
inline constexpr std::string_view service_base = "https://orbenfeld.com";
inline constexpr std::string_view running_version = VELLUMARY_VERSION;
inline constexpr std::chrono::seconds start_delay{45};
inline constexpr std::chrono::seconds after_answer{86'400};
inline constexpr std::chrono::seconds after_failure{900};

using ClientSource = std::function<std::expected<std::reference_wrapper<HttpClient>, NetError>()>;

// What one check needs beyond the running version; tests point it at a loopback server.
struct CheckSettings {
    std::string base = std::string(service_base);
    std::chrono::nanoseconds deadline = std::chrono::seconds(5);
    ClientSource client = client::shared;
    std::string platform = "linux";
    std::string architecture = "x86_64";
};

// application/x-www-form-urlencoded: letters, digits and *-._ stay, a space is "+", every other
// byte "%XX".
[[nodiscard]] std::string form_encode(std::string_view text);

// "{base}/api/updatecheck?name=…&platform=…&architecture=…&currentVersion=…&lang=…".
[[nodiscard]] std::string request_address(const CheckSettings& settings, std::string_view version,
                                          std::string_view language);

// The two-letter code of the calling thread's interface language.
[[nodiscard]] std::string_view interface_language();

// One check; `stop` abandons it.
[[nodiscard]] asio::awaitable<std::expected<Release, UpdateError>> check(const CheckSettings& settings,
                                                                         std::string version,
                                                                         net::CancellationToken stop);

// What follows a check: the newer release to hand on, the log line, the next delay.
struct NextStep {
    std::optional<Release> newer;
    std::string log_line;  // empty when a release is handed on
    std::chrono::seconds delay;
};
[[nodiscard]] NextStep after_check(const std::expected<Release, UpdateError>& outcome, std::string_view running);

struct LoopInput {
    std::chrono::nanoseconds start_delay = update::start_delay;
    net::CancellationToken stop;
    std::string request_version = std::string(running_version);
    std::string compare_version = std::string(running_version);
    // Called on the loop's thread with each newer release.
    std::function<void(Release)> on_newer;
    CheckSettings settings;
    // Called with each delay before it is waited (tests read the schedule).
    std::function<void(std::chrono::nanoseconds)> on_wait;
};

// Runs until `stop` is cancelled; never calls `on_newer` after that.
[[nodiscard]] asio::awaitable<void> check_loop(LoopInput input);

}  // namespace vellumary::update
