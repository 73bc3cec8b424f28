// The HTTP client's rules on hosts: normalisation, the local-machine test and allowed-host sets.
#pragma once

#include "core/net/cancellation.h"
#include "core/net/http_request.h"
#include "core/net/net_error.h"
#include "core/net/timer.h"
#include "core/net/url.h"

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vellumary::net {
class Runtime;
}
namespace vellumary::client::detail {
class CurlMulti;
class Transfer;
}  // namespace vellumary::client::detail

namespace vellumary::client {

// Normalised host texts (client::normalize_host); a member allows its host on every port.
using HostSet = std::unordered_set<std::string>;

// Brackets and trailing dots removed, ASCII lower-cased, an IP literal in canonical form.
[[nodiscard]] std::string normalize_host(std::string_view host);

// Only the loopback name and loopback addresses; never a name that merely resolves locally.
[[nodiscard]] bool is_local_host(std::string_view normalized_host);

[[nodiscard]] bool url_is_local(std::string_view url_text);

// Adds the URL's host; the set stays unchanged on failure.
[[nodiscard]] std::expected<void, NetError> add_host(HostSet& hosts, std::string_view url_text);


// ---- The exchange ----------------------------------------------------------------------------

// The program's fixed network settings; tests build clients with short durations.
struct ClientSettings {
    std::chrono::nanoseconds standard_answer_deadline = std::chrono::seconds(30);
    std::chrono::nanoseconds long_answer_deadline = std::chrono::seconds(120);  // keyless_local chats
    std::chrono::nanoseconds stall_limit = std::chrono::seconds(60);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    std::chrono::seconds idle_connections = std::chrono::seconds(90);
    std::string ca_file;  // empty: the system's trust store
};

}  // namespace vellumary::client

namespace vellumary {

// The pair of HTTP clients: `proxied` follows the environment's proxy settings, `direct` uses
// no proxy at all. Never follows redirects, adds no default headers and no overall time-out.
class HttpClient {
public:
    HttpClient(net::Runtime& runtime, client::ClientSettings settings);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();  // after every exchange has ended; never on a thread of the run time

    [[nodiscard]] const client::ClientSettings& settings() const { return settings_; }
    // Indexed by the request's deadline kind: [0] standard, [1] long.
    [[nodiscard]] std::array<std::chrono::nanoseconds, 2> answer_deadline() const {
        return {settings_.standard_answer_deadline, settings_.long_answer_deadline};
    }
    [[nodiscard]] std::chrono::nanoseconds stall_limit() const { return settings_.stall_limit; }

    client::detail::CurlMulti& proxied() { return *proxied_; }
    client::detail::CurlMulti& direct() { return *direct_; }

private:
    client::ClientSettings settings_;
    std::unique_ptr<client::detail::CurlMulti> proxied_;
    std::unique_ptr<client::detail::CurlMulti> direct_;
};

}  // namespace vellumary

namespace vellumary::client {

using net::Clock;

enum class Route : uint8_t { Proxied, Direct };
enum class ContentKind : uint8_t { None, Json, Other };

// Error bodies are kept up to this many bytes.
inline constexpr std::size_t error_body_cap = 65'536;

// The process's client, built on first use on the network run time; a failed build is retried
// by the next call.
[[nodiscard]] std::expected<std::reference_wrapper<HttpClient>, NetError> shared();

// A client of its own (tests); NetError::ClientUnavailable when it cannot be built.
[[nodiscard]] std::expected<std::unique_ptr<HttpClient>, NetError> build(net::Runtime& runtime, ClientSettings settings);

// Which client a request goes through, or why it may not be sent.
[[nodiscard]] std::expected<Route, NetError> check_target(const HttpRequest& request, const HostSet& allowed);

[[nodiscard]] bool carries_credentials(const HttpRequest& request);

struct ExchangeOptions {
    // The Content-Type text of a 2xx answer (none when missing or not visible ASCII).
    std::function<void(std::optional<std::string_view>)> on_content_type;
    // The resolved target of a 3xx answer; the redirect is never followed.
    std::function<void(const url::Url&)> on_redirect;
    bool head_only = false;
};

// A 2xx answer whose head has arrived; its body is read with read_body. Dropping it drops the
// exchange.
class Answer {
public:
    Answer(std::shared_ptr<detail::Transfer> transfer, Clock::time_point deadline, std::chrono::nanoseconds duration,
           std::chrono::nanoseconds stall_limit);
    Answer(Answer&&) noexcept;
    Answer& operator=(Answer&&) noexcept;
    ~Answer();

    [[nodiscard]] uint16_t status() const;
    // The first header of that lower-case name, raw.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] Clock::time_point answer_deadline() const { return deadline_; }
    [[nodiscard]] std::chrono::nanoseconds answer_duration() const { return duration_; }
    [[nodiscard]] std::chrono::nanoseconds stall_limit() const { return stall_limit_; }
    [[nodiscard]] const std::shared_ptr<detail::Transfer>& transfer() const { return transfer_; }

private:
    std::shared_ptr<detail::Transfer> transfer_;
    Clock::time_point deadline_;
    std::chrono::nanoseconds duration_;
    std::chrono::nanoseconds stall_limit_;
};

// The 2xx answer, or none when the options ended the exchange early (head only, a redirect
// handed over), or the failure.
[[nodiscard]] asio::awaitable<std::expected<std::optional<Answer>, NetError>> send(
    HttpClient& client, const HostSet& allowed, HttpRequest request, ExchangeOptions options,
    net::CancellationToken token);

enum class Flow : uint8_t { Continue, Stop };
// Gets each non-empty piece in order; Stop ends the reading early with success.
using PieceHandler = std::function<Flow(std::string_view piece)>;

[[nodiscard]] asio::awaitable<std::expected<void, NetError>> read_body(Answer& answer, PieceHandler on_piece,
                                                                       net::CancellationToken token);
// The same with a handler that may suspend, for instance until its consumer has room: the
// transfer stays paused meanwhile and no thread is held.
using PacedPieceHandler = std::function<asio::awaitable<Flow>(std::string_view piece)>;
[[nodiscard]] asio::awaitable<std::expected<void, NetError>> read_body_paced(Answer& answer, PacedPieceHandler on_piece,
                                                                             net::CancellationToken token);

struct CappedBody {
    std::string bytes;  // at most error_body_cap
    bool cut = false;   // the reading stopped before the body's end
};
// Reads what arrives within `duration`, up to the cap. On the answer's own strand.
[[nodiscard]] asio::awaitable<CappedBody> read_body_capped(detail::Transfer& body, std::chrono::nanoseconds duration);

// A transport failure as the client library reported it.
struct TransportFailure {
    std::string description;
    std::vector<std::string> causes;  // underlying causes, outermost first
};
// NetError::Network with the description and its causes joined by ": ", the URL removed.
[[nodiscard]] NetError describe_error(const TransportFailure& failure, std::string_view request_url);

// A header value of at most 64 printable ASCII bytes, trimmed; none when empty.
[[nodiscard]] std::optional<std::string> header_text(std::string_view value);
[[nodiscard]] std::optional<url::Url> redirect_target(std::optional<std::string_view> location, const url::Url& base);
[[nodiscard]] ContentKind content_kind(std::optional<std::string_view> content_type);

}  // namespace vellumary::client
