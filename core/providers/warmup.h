// Connection warm-up: one small request to the provider a translation would use, its answer
// thrown away, so that the pooled connection (and a local server's loaded model) is ready.
#pragma once

#include "core/net/cancellation.h"
#include "core/net/client.h"
#include "core/net/http_request.h"
#include "core/net/timer.h"
#include "core/providers/catalog.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::warmup {

inline constexpr std::string_view keep_alive_duration = "30m";
inline constexpr std::chrono::seconds probe_repeat{60};
inline constexpr std::chrono::seconds keep_alive_repeat{300};

// {"model":…,"keep_alive":…}, compact, in that order.
[[nodiscard]] std::string ollama_keep_alive_body(std::string_view model, std::string_view keep_alive);

// HEAD to the base URL's origin with the path "/": no user name, password, query or fragment,
// no headers, so no key is ever sent. None when the base URL does not parse.
[[nodiscard]] std::optional<HttpRequest> probe_request(std::string_view base_url);

// POST "{base}/api/generate" with the keep-alive body.
[[nodiscard]] std::optional<HttpRequest> keep_alive_request(std::string_view base_url, std::string_view model);

// The configured model trimmed, when not empty; else the catalogue's default for the entry.
[[nodiscard]] std::optional<std::string> keep_alive_model(std::optional<std::string_view> configured,
                                                          const ProviderInfo& entry);

// The keys of the repeat rule: the origin for a probe, "ollama {base} {model}" for a keep-alive.
[[nodiscard]] std::string probe_key(const url::Url& url);
[[nodiscard]] std::string keep_alive_key(std::string_view base_url, std::string_view model);

// The instants of the last warm-up per key; the caller passes the time, so tests choose it.
class Repeats {
public:
    // True (and `now` remembered) when the key was never warmed or at least `interval` whole
    // seconds have passed since it last was.
    [[nodiscard]] bool take(const std::string& key, std::chrono::seconds interval, net::Clock::time_point now);

private:
    std::map<std::string, net::Clock::time_point> last_;
};

// The debug line of a warm-up dropped because the HTTP client could not be had.
void note_no_client(const NetError& error);

// Sends the warm-up and drops the answer; failures only leave a debug line.
asio::awaitable<void> preconnect(HttpRequest request, const ProviderInfo& entry, std::optional<std::string_view> base_url,
                                 std::string_view ollama_server_url, net::CancellationToken token);
// The same on a given client.
asio::awaitable<void> preconnect(HttpClient& client, HttpRequest request, const ProviderInfo& entry,
                                 std::optional<std::string_view> base_url, std::string_view ollama_server_url,
                                 net::CancellationToken token);

}  // namespace vellumary::warmup
