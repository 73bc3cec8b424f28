/*
 * Sends HTTP requests through one of two curl transfer groups, one set to use proxies and one not,
 * and reads the answers in coroutines. send checks the target and picks the group, then exchange
 * waits on that group's strand for the head and yields an Answer, an early end or a failure. An
 * Answer holds the Transfer whose body read_body or read_body_paced later pulls, piece by piece,
 * through body_loop on the same strand. The deadline fixed in send travels with the Answer, so it
 * also bounds the wait for the first body piece.
 */
#include "core/net/client.h"

#include "core/net/curl_multi.h"
#include "core/net/once_cell.h"
#include "core/net/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <type_traits>

namespace vellumary {

HttpClient::HttpClient(net::Runtime& runtime, client::ClientSettings settings) : settings_(std::move(settings)) {
    // Reads settings_, since the parameter has already been moved from. The two groups differ only
    // in use_proxies.
    auto curl_settings = [this](bool use_proxies) {
        return client::detail::CurlSettings{use_proxies, settings_.connect_timeout, settings_.idle_connections,
                                            settings_.ca_file};
    };
    proxied_ = std::make_unique<client::detail::CurlMulti>(runtime.io(), curl_settings(true));
    direct_ = std::make_unique<client::detail::CurlMulti>(runtime.io(), curl_settings(false));
}

// Defined here because destroying the unique_ptr members needs CurlMulti as a complete type, and
// the header only declares it.
HttpClient::~HttpClient() = default;

}  // namespace vellumary

namespace vellumary::client {

namespace {

using detail::Transfer;
using std::chrono::nanoseconds;

constexpr std::array<std::string_view, 3> credential_headers{"authorization", "x-api-key", "x-goog-api-key"};
constexpr std::array<std::string_view, 5> credential_parameters{"key", "token", "apikey", "api_key", "access_token"};
constexpr std::size_t header_text_limit = 64;

// Folds ASCII letters alone, whatever the locale; other bytes come back unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    // The size test keeps the subtraction from wrapping when the text is shorter than the suffix.
    return text.size() >= suffix.size() && equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trim_ascii(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Returns -1 for anything but a hex digit, which is how form_decode recognises a broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a broken escape stays as it is.
std::string form_decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // For "%6B" this is 6 * 16 + 11 = 107, the letter "k", so "%6Bey" decodes to "key".
            decoded.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

// Visible ASCII and tab, as a header text may hold; none otherwise.
std::optional<std::string_view> visible(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    for (unsigned char c : *value) {
        if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
    }
    return value;
}

// A value with other bytes counts as missing: a redirect with such a Location ends as a plain
// status failure in exchange.
std::optional<std::string_view> header_of(const Transfer& transfer, std::string_view name) {
    return visible(transfer.header(name));
}

NetError failure_of(const Transfer& transfer) {
    TransportFailure failure{transfer.result_text(), {}};
    // The detail becomes a cause only when it adds something, so the same text is not reported
    // twice.
    if (!transfer.error_detail.empty() && transfer.error_detail != failure.description) {
        failure.causes.push_back(transfer.error_detail);
    }
    return describe_error(failure, transfer.url().text());
}

// The answer limit is a fixed point in time, with its length kept for the error report. The stall
// limit is a length, counted afresh from the moment a wait begins.
struct Deadlines {
    Clock::time_point answer;
    nanoseconds answer_duration;
    nanoseconds stall;
};

// Must run on the transfer's strand, where send spawns it. It ends with an Answer, with none after
// a head-only success or a redirect handed over, or with an error.
asio::awaitable<std::expected<std::optional<Answer>, NetError>> exchange(std::shared_ptr<Transfer> transfer,
                                                                         ExchangeOptions options,
                                                                         net::CancellationToken token, Deadlines limits) {
    auto& multi = transfer->multi();
    multi.link_cancellation(transfer, token);
    // Tested before the start, so an exchange already marked as cancelled never begins.
    if (transfer->cancelled) co_return std::unexpected(NetError::Cancelled{});
    multi.start(transfer);
    while (!transfer->head_complete && !transfer->done && !transfer->cancelled) {
        // A false result alone does not count as a time-out: the clock must agree, otherwise the
        // loop tests the flags again and waits on with the same deadline.
        if (!co_await transfer->wait(limits.answer) && Clock::now() >= limits.answer) break;
    }
    if (transfer->cancelled) co_return std::unexpected(NetError::Cancelled{});
    if (!transfer->head_complete) {
        multi.stop(*transfer);
        // A transfer that ended by itself before its head was complete reports its own failure,
        // even when the deadline has passed as well.
        if (transfer->done) co_return std::unexpected(failure_of(*transfer));
        co_return std::unexpected(NetError::NoAnswer{limits.answer_duration});
    }

    const uint16_t status = transfer->status;
    if (status >= 200 && status <= 299) {
        if (options.head_only) {
            multi.stop(*transfer);
            co_return std::nullopt;
        }
        if (options.on_content_type) options.on_content_type(header_of(*transfer, "content-type"));
        // The transfer stays open and belongs to the Answer from here on, along with the original
        // deadline rather than a new one.
        co_return Answer(std::move(transfer), limits.answer, limits.answer_duration, limits.stall);
    }
    // Without a handler, or when the Location is missing or cannot be parsed, a 3xx status falls
    // through and is reported as a Status failure.
    if (status >= 300 && status <= 399 && options.on_redirect) {
        if (auto target = redirect_target(header_of(*transfer, "location"), transfer->url())) {
            multi.stop(*transfer);
            options.on_redirect(*target);
            co_return std::nullopt;
        }
    }
    NetError::Status failure{status, {}, false, {}};
    if (auto retry_after = transfer->header("retry-after")) failure.retry_after = header_text(*retry_after);
    // A head-only request leaves the failure's body empty and body_cut false, since no body is
    // read.
    if (!options.head_only) {
        auto body = co_await read_body_capped(*transfer, limits.stall);
        // read_body_capped reports a cancellation merely as a cut body, so the flag is tested
        // again here to return Cancelled instead of Status.
        if (transfer->cancelled) co_return std::unexpected(NetError::Cancelled{});
        failure.body = std::move(body.bytes);
        failure.body_cut = body.cut;
    }
    multi.stop(*transfer);
    co_return std::unexpected(NetError(std::move(failure)));
}

// Hands the body to the handler one piece at a time, on the transfer's strand. Each round tests
// for cancellation first, then for a waiting piece, and only then for the end, so a piece that is
// still held is delivered before the end or a failure is reported.
template <typename Handler>
asio::awaitable<std::expected<void, NetError>> body_loop(std::shared_ptr<Transfer> transfer, Handler on_piece,
                                                         net::CancellationToken token, Deadlines limits) {
    auto& multi = transfer->multi();
    multi.link_cancellation(transfer, token);
    bool first_piece_seen = false;
    for (;;) {
        if (transfer->cancelled) co_return std::unexpected(NetError::Cancelled{});
        if (auto piece = transfer->take_piece()) {
            if (piece->empty()) {
                // An empty piece still has to be acknowledged for the transfer to move on, but it
                // neither reaches the handler nor counts as the first piece.
                transfer->go_on();
                continue;
            }
            first_piece_seen = true;
            Flow flow = Flow::Continue;
            if constexpr (std::is_same_v<Handler, PacedPieceHandler>) {
                transfer->go_on();  // the next piece comes in while this one is paced
                flow = co_await on_piece(*piece);
            } else {
                flow = on_piece(*piece);
                // Only now: the handler had the piece without waiting for curl's unpause.
                if (flow == Flow::Continue) transfer->go_on();
            }
            if (flow == Flow::Stop) {
                // Stopping early is a success for the caller, so the rest of the body is dropped
                // without an error.
                multi.stop(*transfer);
                co_return std::expected<void, NetError>{};
            }
            continue;  // the stall limit counts from the handler's return
        }
        if (transfer->done) {
            if (transfer->result == CURLE_OK) co_return std::expected<void, NetError>{};
            co_return std::unexpected(failure_of(*transfer));
        }
        // With the default limits of 30 and 60 seconds, a head that arrives after 12 seconds
        // leaves 18 for the first piece. Once that piece is seen, a new wait gets the full 60.
        const auto until = first_piece_seen ? Clock::now() + limits.stall : limits.answer;
        // The limit is computed outside this loop, so waking up without news does not extend it.
        while (!transfer->piece && !transfer->done && !transfer->cancelled) {
            if (!co_await transfer->wait(until) && Clock::now() >= until) {
                multi.stop(*transfer);
                if (first_piece_seen) co_return std::unexpected(NetError::Stalled{limits.stall});
                co_return std::unexpected(NetError::NoAnswer{limits.answer_duration});
            }
        }
    }
}

}  // namespace

std::expected<std::unique_ptr<HttpClient>, NetError> build(net::Runtime& runtime, ClientSettings settings) {
    // The constructor reports trouble by throwing; callers get it as a ClientUnavailable value
    // instead.
    try {
        return std::make_unique<HttpClient>(runtime, std::move(settings));
    } catch (const std::exception& error) {
        return std::unexpected(NetError::ClientUnavailable{error.what()});
    }
}

std::expected<std::reference_wrapper<HttpClient>, NetError> shared() {
    static net::NeverDestroyed<net::OnceCell<HttpClient, NetError>> process_client;
    auto& cell = process_client.get();
    // Once the client exists, this returns it without touching the run time.
    if (HttpClient* ready = cell.get()) return std::ref(*ready);
    // The run time first: its cell's build lock is never taken while the client's is held.
    auto runtime = net::build_runtime();
    if (!runtime) return std::unexpected(NetError::ClientUnavailable{runtime.error().message()});
    return cell.get_or_build([&runtime] { return build(*runtime, ClientSettings{}); });
}

// The order of the tests decides which error is reported. The allowed set must hold normalised
// hosts, because the lookup compares the normalised text exactly.
std::expected<Route, NetError> check_target(const HttpRequest& request, const HostSet& allowed) {
    const auto& scheme = request.url.scheme();
    if (scheme != "https" && scheme != "http") return std::unexpected(NetError::UnsupportedScheme{scheme});
    const auto& host = request.url.host();
    if (!host || host->empty()) return std::unexpected(NetError::InvalidUrl{});
    auto normalized = normalize_host(*host);
    if (!allowed.contains(normalized)) return std::unexpected(NetError::HostNotAllowed{std::move(normalized)});
    // Local hosts must be in the allowed set too, but they return before the credentials test, so
    // plain http with a key is accepted for them.
    if (is_local_host(normalized)) return Route::Direct;
    if (scheme == "http" && carries_credentials(request)) {
        return std::unexpected(NetError::CredentialsOverHttp{std::move(normalized)});
    }
    return Route::Proxied;
}

// Looks at names, not values: a listed header or query parameter counts even when it is empty. A
// user name or password in the URL counts too.
bool carries_credentials(const HttpRequest& request) {
    // Header names are matched in any case: "Authorization" carries a key as surely as "authorization".
    for (const auto& header : request.headers) {
        for (auto credential : credential_headers) {
            if (equal_ignoring_case(header.name, credential)) return true;
        }
    }
    if (!request.url.username().empty() || !request.url.password().empty()) return true;
    const auto& full_query = request.url.query();
    std::string_view query = full_query ? std::string_view(*full_query) : std::string_view{};
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (part.empty()) continue;
        // The name is decoded before the comparison, so an escaped spelling still matches. Without
        // a "=" the whole part is the name; "keyboard=1" does not match "key".
        const auto name = form_decode(part.substr(0, part.find('=')));
        for (auto credential : credential_parameters) {
            if (equal_ignoring_case(name, credential)) return true;
        }
    }
    return false;
}

Answer::Answer(std::shared_ptr<detail::Transfer> transfer, Clock::time_point deadline, nanoseconds duration,
               nanoseconds stall_limit)
    : transfer_(std::move(transfer)), deadline_(deadline), duration_(duration), stall_limit_(stall_limit) {}

// The move leaves the source's pointer null, so its destructor releases nothing.
Answer::Answer(Answer&&) noexcept = default;

Answer& Answer::operator=(Answer&& other) noexcept {
    // On self-assignment the transfer would be released and lost.
    if (this != &other) {
        // The exchange held so far is given back to its group before the new one takes its place.
        if (transfer_) transfer_->multi().release(std::move(transfer_));
        transfer_ = std::move(other.transfer_);
        deadline_ = other.deadline_;
        duration_ = other.duration_;
        stall_limit_ = other.stall_limit_;
    }
    return *this;
}

Answer::~Answer() {
    if (transfer_) transfer_->multi().release(std::move(transfer_));
}

// The head is complete and no longer changes, so reading it off the strand is safe.
uint16_t Answer::status() const { return transfer_->status; }

// Returns a copy, so the text stays valid after the Answer is gone.
std::optional<std::string> Answer::header(std::string_view name) const {
    auto value = transfer_->header(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Refusals come before any transfer is made, and a forbidden target is reported even when the
// token is already cancelled.
asio::awaitable<std::expected<std::optional<Answer>, NetError>> send(HttpClient& client, const HostSet& allowed,
                                                                     HttpRequest request, ExchangeOptions options,
                                                                     net::CancellationToken token) {
    const auto route = check_target(request, allowed);
    if (!route) co_return std::unexpected(route.error());
    if (token.is_cancelled()) co_return std::unexpected(NetError::Cancelled{});
    const nanoseconds duration = request.answer_deadline.value_or(client.answer_deadline()[request.keyless_local ? 1 : 0]);
    const nanoseconds stall = request.stall_limit.value_or(client.stall_limit());
    // The clock starts here, so time spent waiting for the strand counts towards the answer
    // deadline. The limits are read from the request before it is moved into the transfer.
    const Deadlines limits{Clock::now() + duration, duration, stall};
    auto& multi = *route == Route::Direct ? client.direct() : client.proxied();
    auto transfer = std::make_shared<Transfer>(multi, std::move(request));
    if (!transfer->valid()) co_return std::unexpected(NetError::Network{"the request could not be prepared"});
    co_return co_await asio::co_spawn(multi.strand(), exchange(std::move(transfer), std::move(options), token, limits),
                                      asio::use_awaitable);
}

namespace {

// The Answer is taken by reference and read when the coroutine first runs, so it must still exist
// then. Its deadline is passed on unchanged, so time used between the head and this call is not
// given back.
template <typename Handler>
asio::awaitable<std::expected<void, NetError>> read_body_with(Answer& answer, Handler on_piece,
                                                              net::CancellationToken token) {
    if (token.is_cancelled()) co_return std::unexpected(NetError::Cancelled{});
    const Deadlines limits{answer.answer_deadline(), answer.answer_duration(), answer.stall_limit()};
    auto transfer = answer.transfer();
    // Fetched before the transfer is moved into body_loop, which empties the local pointer.
    auto& strand = transfer->multi().strand();
    co_return co_await asio::co_spawn(strand, body_loop(std::move(transfer), std::move(on_piece), token, limits),
                                      asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::expected<void, NetError>> read_body(Answer& answer, PieceHandler on_piece,
                                                         net::CancellationToken token) {
    return read_body_with(answer, std::move(on_piece), std::move(token));
}

asio::awaitable<std::expected<void, NetError>> read_body_paced(Answer& answer, PacedPieceHandler on_piece,
                                                               net::CancellationToken token) {
    return read_body_with(answer, std::move(on_piece), std::move(token));
}

// The duration limits the whole reading and is not renewed by arriving pieces. The transfer is not
// stopped here; exchange does that afterwards.
asio::awaitable<CappedBody> read_body_capped(detail::Transfer& body, nanoseconds duration) {
    const auto deadline = Clock::now() + duration;
    CappedBody kept;
    for (;;) {
        if (body.cancelled) {
            kept.cut = true;
            co_return kept;
        }
        if (auto piece = body.take_piece()) {
            body.go_on();
            // The kept bytes never exceed the cap, so this cannot wrap. With 65,000 bytes kept,
            // room is 536: a piece of 1,000 adds 536 bytes and marks the body as cut.
            const std::size_t room = error_body_cap - kept.bytes.size();
            if (piece->size() > room) {
                kept.bytes.append(*piece, 0, room);
                kept.cut = true;
                co_return kept;
            }
            kept.bytes.append(*piece);
            continue;
        }
        if (body.done) {
            // A transfer that failed midway keeps the bytes it delivered, marked as cut.
            kept.cut = body.result != CURLE_OK;
            co_return kept;
        }
        if (!co_await body.wait(deadline) && Clock::now() >= deadline) {
            kept.cut = true;
            co_return kept;
        }
    }
}

// A description "failed" with the cause "timed out" gives "failed: timed out".
NetError describe_error(const TransportFailure& failure, std::string_view request_url) {
    auto without_url = [request_url](std::string text) {
        // An empty search text is found at every position and erasing it changes nothing, so the
        // loop below would never end.
        if (request_url.empty()) return text;
        for (auto at = text.find(request_url); at != std::string::npos; at = text.find(request_url, at)) {
            text.erase(at, request_url.size());
        }
        return text;
    };
    std::string text = without_url(failure.description);
    for (const auto& cause : failure.causes) text += ": " + without_url(cause);
    return NetError::Network{std::move(text)};
}

// The length is tested before trimming, so 60 characters with 5 spaces around them are refused.
// Unlike visible, this refuses tabs as well.
std::optional<std::string> header_text(std::string_view value) {
    if (value.size() > header_text_limit) return std::nullopt;
    for (unsigned char c : value) {
        if (c < 0x20 || c > 0x7E) return std::nullopt;
    }
    const auto trimmed = trim_ascii(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The base lets a relative Location be resolved against the request's URL. A missing or unparsable
// one gives none.
std::optional<url::Url> redirect_target(std::optional<std::string_view> location, const url::Url& base) {
    if (!location) return std::nullopt;
    return url::parse(*location, &base);
}

ContentKind content_kind(std::optional<std::string_view> content_type) {
    if (!content_type) return ContentKind::None;
    // Parameters are dropped first: "application/problem+json; charset=utf-8" becomes
    // "application/problem+json", which the "+json" suffix makes Json.
    const auto essence = trim_ascii(content_type->substr(0, content_type->find(';')));
    if (essence.empty()) return ContentKind::None;
    if (equal_ignoring_case(essence, "application/json") || equal_ignoring_case(essence, "text/json")) {
        return ContentKind::Json;
    }
    if (essence.size() < 5) return ContentKind::Other;
    return ends_with_ignoring_case(essence, "+json") ? ContentKind::Json : ContentKind::Other;
}

}  // namespace vellumary::client
