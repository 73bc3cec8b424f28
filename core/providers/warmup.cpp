/*
 * Builds the small requests that warm a provider connection or a local model, tells whether one is
 * due, and sends it. The builders give nothing when the address does not parse, Repeats::take
 * refuses a key seen too recently, and preconnect sends the request and reads the answer without
 * keeping it. A failure goes no further than the debug log.
 */
#include "core/providers/warmup.h"

#include "core/base/log.h"
#include "core/providers/targets.h"
#include "core/base/unicode.h"

#include <nlohmann/json.hpp>

namespace vellumary::warmup {

namespace {

constexpr std::string_view warmup_target = "vellumary_core::net::warmup";
constexpr std::string_view engine_target = "vellumary_core::engine";

void debug_line(std::string_view target, const NetError& error) {
    if (log::enabled(log::Level::Debug)) {
        log::write(log::Level::Debug, target, fmt::format("warm-up not done ({})", error));
    }
}

}  // namespace

std::string ollama_keep_alive_body(std::string_view model, std::string_view keep_alive) {
    nlohmann::ordered_json body;
    body["model"] = model;
    body["keep_alive"] = keep_alive;
    // A model name that is not valid UTF-8 is written with replacement characters; under the
    // default handler dump would throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HttpRequest> probe_request(std::string_view base_url) {
    const auto base = url::parse(base_url);
    if (!base || !base->host()) return std::nullopt;
    const auto origin = base->origin();
    // An opaque origin serialises as "null", which names no server to probe.
    if (origin == "null") return std::nullopt;
    auto root = url::parse(origin + "/");
    if (!root) return std::nullopt;
    return HttpRequest(HttpMethod::Head, std::move(*root));
}

std::optional<HttpRequest> keep_alive_request(std::string_view base_url, std::string_view model) {
    auto target = url::parse(fmt::format("{}/api/generate", base_url));
    if (!target) return std::nullopt;
    HttpRequest request(HttpMethod::Post, std::move(*target));
    request.headers.emplace_back("content-type", "application/json");
    request.body = ollama_keep_alive_body(model, keep_alive_duration);
    return request;
}

std::optional<std::string> keep_alive_model(std::optional<std::string_view> configured, const ProviderInfo& entry) {
    if (configured) {
        const auto trimmed = unicode::trim(*configured);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (auto fallback = catalog::default_model(entry.id)) return std::string(*fallback);
    return std::nullopt;
}

std::string probe_key(const url::Url& url) { return url.origin(); }

std::string keep_alive_key(std::string_view base_url, std::string_view model) {
    return fmt::format("ollama {} {}", base_url, model);
}

// Whole seconds are compared: with an interval of 60, a gap of 59.9 s floors to 59 and is refused,
// while 60.0 s passes. A refusal leaves the stored instant alone, so repeated attempts do not push
// the next warm-up back.
bool Repeats::take(const std::string& key, std::chrono::seconds interval, net::Clock::time_point now) {
    auto found = last_.find(key);
    if (found != last_.end() && std::chrono::floor<std::chrono::seconds>(now - found->second) < interval) return false;
    last_[key] = now;
    return true;
}

void note_no_client(const NetError& error) { debug_line(engine_target, error); }

// A coroutine does not copy what its references and views point to, so entry and the texts behind
// both views must outlive the awaited work.
asio::awaitable<void> preconnect(HttpRequest request, const ProviderInfo& entry, std::optional<std::string_view> base_url,
                                 std::string_view ollama_server_url, net::CancellationToken token) {
    auto shared = client::shared();
    if (!shared) {
        note_no_client(shared.error());
        co_return;
    }
    co_await preconnect(*shared, std::move(request), entry, base_url, ollama_server_url, std::move(token));
}

asio::awaitable<void> preconnect(HttpClient& http, HttpRequest request, const ProviderInfo& entry,
                                 std::optional<std::string_view> base_url, std::string_view ollama_server_url,
                                 net::CancellationToken token) {
    const auto hosts = client::allowed_hosts_for(entry, base_url, ollama_server_url);
    auto outcome = co_await client::send(http, hosts, std::move(request), {}, token);
    // Starts as success, so a send that succeeds without a response to read ends silently.
    std::expected<void, NetError> ended;
    if (!outcome) {
        ended = std::unexpected(std::move(outcome.error()));
    } else if (*outcome) {
        // An HTTP/1.1 connection can be reused only once the body has been read to its end, so the
        // chunks are drained and dropped; the same token cancels this step too.
        ended = co_await client::read_body(**outcome, [](std::string_view) { return client::Flow::Continue; }, token);
    }
    if (ended) co_return;
    const auto kind = ended.error().kind();
    // Any answer means the connection is warm; a cancelled warm-up ends without a word.
    if (kind == NetError::Kind::Status || kind == NetError::Kind::Cancelled) co_return;
    debug_line(warmup_target, ended.error());
}

}  // namespace vellumary::warmup
