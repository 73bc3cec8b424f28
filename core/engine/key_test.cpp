/*
 * Tests a provider key in two exchanges that share one Test value. run_test first settles what
 * needs no network (a provider without keys, a key that cannot be sent), then list_step asks for
 * the models, and chat_step runs only when the listing left the matter open. Each exchange has its
 * own deadline on a child of the caller's stop token, so a timeout becomes an outcome while a stop
 * ends the test without one. account_chat records usage after the chat's verdict is known, because
 * the verdict helps decide whether an estimate is wanted.
 */
#include "core/engine/key_test.h"

#include "core/providers/catalog.h"
#include "core/net/timer.h"

#include "core/json/json.h"
#include "core/providers/dialect_rules.h"
#include "core/providers/targets.h"
#include "core/translate/provider_send.h"
#include "core/translate/stream_reader.h"
#include "core/base/unicode.h"

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace vellumary::engine {

namespace {

using Verdict = KeyTestOutcome::Verdict;
using ProviderUsage = vellumary::TokenUsage;

constexpr unsigned char lowest_key_byte = 0x21;
constexpr unsigned char highest_key_byte = 0x7E;

// The working values of one test, all released (the key copy wiped) when the test ends.
struct Test {
    const KeyTestRequest& request;
    std::string model;  // the trimmed chosen model, later the chat model
    SecretString key;   // trimmed
    std::unique_ptr<ProviderAdapter> adapter;
    HttpClient* http = nullptr;
    client::HostSet hosts;
    net::CancellationToken stop;

    [[nodiscard]] const ProviderInfo& entry() const { return request.entry; }
    [[nodiscard]] std::optional<std::string_view> base_url() const {
        const auto& base = request.settings.base_url;
        return base ? std::optional<std::string_view>(*base) : std::nullopt;
    }
    // Both a stop and a step's deadline give a Cancelled error; only the caller's own token, which
    // the deadline does not touch, tells them apart.
    [[nodiscard]] bool stopped_by(const NetError& error) const {
        return error.kind() == NetError::Kind::Cancelled && stop.is_cancelled();
    }
    [[nodiscard]] KeyTestOutcome failed(std::string_view message) const {
        KeyTestOutcome outcome;
        outcome.kind = Verdict::Failed;
        outcome.model = model;
        // The provider may quote the key in its message, so the excerpt is made with the key at
        // hand.
        outcome.detail = probe::error_excerpt(message, key.view());
        return outcome;
    }
    [[nodiscard]] KeyTestOutcome outcome(Verdict kind) const {
        KeyTestOutcome outcome;
        outcome.kind = kind;
        outcome.model = model;
        return outcome;
    }
};

// The whole exchange with its body read and dropped: only whether it succeeded matters.
asio::awaitable<std::expected<void, NetError>> exchange_discarding(HttpClient& http, const client::HostSet& hosts,
                                                                   HttpRequest request, net::CancellationToken token) {
    auto sent = co_await client::send(http, hosts, std::move(request), {}, token);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    if (!*sent) co_return std::expected<void, NetError>{};
    co_return co_await client::read_body(
        **sent, [](std::string_view) { return client::Flow::Continue; }, std::move(token));
}

// What the model-list step settled.
struct ListStep {
    std::optional<KeyTestOutcome> outcome;  // none: the chat decides
    bool stopped = false;
};

// The order matters: a stop also cancels the child token, so it is asked first. The limit comes
// next, so a failure seen after the deadline is Unreachable even when it carries a status. Then
// 400 and 401 mean KeyRejected and 429 means Limited, while 500 returns an empty step and leaves
// the chat to decide.
[[nodiscard]] ListStep list_verdict(const Test& test, const NetError& error, bool limit_passed) {
    if (test.stopped_by(error)) return {std::nullopt, true};
    if (limit_passed) return {test.outcome(Verdict::Unreachable)};
    const auto* status = error.get_if<NetError::Status>();
    if (status == nullptr) return {test.outcome(Verdict::Unreachable)};
    if (status->status == 400 || status->status == 401) return {test.outcome(Verdict::KeyRejected)};
    if (status->status == 429) return {test.outcome(Verdict::Limited)};
    return {};  // 403 and every other status: a key that may not list models may still chat
}

asio::awaitable<ListStep> list_step(Test& test, std::chrono::nanoseconds limit) {
    const ProviderInfo& entry = test.entry();
    const auto address = client::provider_url(
        entry, catalog::configured_address(entry, test.base_url(), test.request.local_server), entry.models_path);
    if (!address) co_return ListStep{test.outcome(Verdict::Unreachable)};
    auto built = test.adapter->model_list_request(entry, *address, test.request.settings);
    if (!built) co_return ListStep{};  // nothing to ask: the chat decides
    auto request = client::authorize(std::move(*built), entry, test.base_url(), test.request.local_server,
                                     test.key.view());
    if (!request) co_return ListStep{test.outcome(Verdict::Unreachable)};

    const net::CancellationToken exchange = test.stop.child();
    const net::DeadlineWatch time_limit(co_await asio::this_coro::executor,
                                        net::Clock::now() + std::chrono::duration_cast<net::Clock::duration>(limit),
                                        exchange);
    auto listed = co_await exchange_discarding(*test.http, test.hosts, std::move(*request), exchange);
    if (listed) co_return ListStep{};
    co_return list_verdict(test, listed.error(), time_limit.passed());
}

// The test chat as it ended: the exchange's failure, if any, and the stream as read.
struct ChatEnd {
    std::optional<NetError> failure;
    engine::StreamReading reading;
    StreamState state;
};

asio::awaitable<ChatEnd> stream_chat(Test& test, HttpRequest request, net::CancellationToken token) {
    ChatEnd end;
    auto sent = co_await client::send(*test.http, test.hosts, std::move(request), {}, token);
    if (!sent) {
        end.failure = std::move(sent.error());
        co_return end;
    }
    if (!*sent) co_return end;
    sse::Decoder decoder;
    bool stopped = false;
    const bool end_check = test.entry().dialect == WireDialect::Anthropic;
    // The items after the one that stops the reading are dropped.
    const auto on_item = [&](const sse::Item& item) {
        // One piece can hold several items and feed passes them on one by one, so the flag has to
        // hold the rest back until on_piece can return Stop.
        if (!stopped && read_stream_event(item, *test.adapter, end.state, end_check, end.reading)) stopped = true;
    };
    const client::PieceHandler on_piece = [&](std::string_view piece) {
        decoder.feed(piece, on_item);
        return stopped ? client::Flow::Stop : client::Flow::Continue;
    };
    auto read = co_await client::read_body(**sent, on_piece, std::move(token));
    // Only a body read to its end without a stopping item can be marked as cut. After a stop,
    // leftover bytes in the decoder say nothing about the answer, so finish is not asked.
    if (!read) {
        end.failure = std::move(read.error());
    } else if (!stopped && !std::move(decoder).finish()) {
        end.reading.cut = true;
    }
    co_return end;
}

[[nodiscard]] KeyTestOutcome from_error(const Test& test, const ProviderError& error, uint16_t status,
                                        std::string_view text) {
    return probe::outcome_from_error(error.kind(), status, text, test.key.view(), test.model);
}

// The first thing found wrong decides: a failed exchange, then an error reported inside the
// stream, then an answer stopped for length. Text that arrived before a failure is not looked at
// here; only a chat free of all three is judged by its text.
[[nodiscard]] KeyTestOutcome chat_verdict(const Test& test, const ChatEnd& end, bool limit_passed) {
    if (end.failure) {
        // Unlike in list_verdict, a passed limit matters only together with a Cancelled error: a
        // 401 received just before the deadline is still reported as that status.
        if (limit_passed && end.failure->kind() == NetError::Kind::Cancelled) return test.outcome(Verdict::Unreachable);
        if (const auto* status = end.failure->get_if<NetError::Status>()) {
            const ProviderError error = test.adapter->map_error(status->status, status->body);
            // The text is built from the raw status and body, for example "HTTP 403: quota used
            // up", while the mapped error only supplies the kind.
            return from_error(test, error, status->status, chat_failure_text(status->status, status->body));
        }
        const ProviderError error = errors::from_net_error(*end.failure);
        return from_error(test, error, error.status(), errors::provider_error_text(error));
    }
    if (const auto& error = end.reading.error) {
        return from_error(test, *error, error->status(), errors::provider_error_text(*error));
    }
    const auto& finish = end.reading.finish_reason;
    if (finish && finish->kind == FinishReason::Kind::Length) {
        // An answer stopped for length is judged as a Truncated error, not by its text; 0 is
        // passed because there is no failed HTTP status to give.
        const ProviderError error = ProviderError::Truncated{};
        return from_error(test, error, 0, errors::provider_error_text(error));
    }
    return probe::outcome_from_answer(end.reading.text, test.model);
}

// The outcome shows what the provider reported; an estimate goes to the ledger only.
void account_chat(const Test& test, const ChatRequest& chat, const ChatEnd& end, KeyTestOutcome& outcome,
                  UsageMeter& meter) {
    const std::optional<ProviderUsage> reported = end.reading.reported_usage();
    outcome.usage = reported;
    // An estimate is asked for when the chat plainly made the model work: a 401 without text asks
    // for none, a stream that broke after "Hel" does.
    const bool estimate = outcome.kind == Verdict::Works || !unicode::trim(end.reading.text).empty();
    const auto usage = settle_usage(reported, chat, 0, end.reading.text, estimate);
    if (usage) meter::record(meter.sink(), test.entry().id, chat.model, UsageKind::KeyTest, *usage);
}

asio::awaitable<std::optional<KeyTestOutcome>> chat_step(Test& test, std::chrono::nanoseconds limit,
                                                         UsageMeter& meter) {
    if (test.model.empty()) {
        // With no chosen model the test uses the provider's default, provided its kind is One;
        // otherwise it ends before a request is built.
        const DefaultModel& fallback = test.entry().default_model;
        if (fallback.kind != DefaultModel::Kind::One) {
            test.model.clear();
            co_return test.failed(choose_model_first);
        }
        test.model = std::string(fallback.models[0]);
    }
    ChatRequest chat;
    chat.system = test.request.system_prompt;
    chat.messages = {ChatMessage{ChatRole::User, std::string(key_test_message)}};
    chat.model = test.model;
    auto request = translate::send_to_provider(test.entry(), test.request.settings, test.request.local_server,
                                               test.key.view(), chat, *test.adapter);
    if (!request) co_return test.failed(errors::provider_error_text(request.error()));

    // A new child and a new deadline: with the default limits a listing that took 9 s still leaves
    // the chat its full 30 s.
    const net::CancellationToken exchange = test.stop.child();
    const net::DeadlineWatch time_limit(co_await asio::this_coro::executor,
                                        net::Clock::now() + std::chrono::duration_cast<net::Clock::duration>(limit),
                                        exchange);
    const ChatEnd end = co_await stream_chat(test, std::move(*request), exchange);
    // Checked before account_chat, so a stopped chat leaves no usage. A stop that comes once the
    // exchange has ended on its own changes nothing, and the outcome is still given.
    if (end.failure && test.stopped_by(*end.failure)) co_return std::nullopt;
    KeyTestOutcome outcome = chat_verdict(test, end, time_limit.passed());
    account_chat(test, chat, end, outcome, meter);
    co_return outcome;
}

asio::awaitable<std::optional<KeyTestOutcome>> run_test(const KeyTestRequest& request, UsageMeter& meter,
                                                        const ClientSource& client, net::CancellationToken stop,
                                                        const KeyTestLimits& limits) {
    // The braces fill Test by position, so a field added or moved there must be matched here.
    Test test{request, {}, {}, {}, nullptr, {}, std::move(stop)};
    if (request.model) test.model = std::string(unicode::trim(*request.model));
    if (!catalog::requires_key(request.entry.auth_style)) co_return test.failed(key_not_used);
    const std::string_view trimmed = unicode::trim(request.api_key.view());
    if (!is_sendable_key(trimmed)) co_return test.outcome(Verdict::KeyRejected);
    test.key.assign(trimmed);
    test.adapter = providers::adapter_for(request.entry);
    auto http = client();
    if (!http) co_return test.outcome(Verdict::Unreachable);
    // Test holds a bare pointer; the local http stays alive in this frame across both steps.
    test.http = &http->get();
    test.hosts = client::allowed_hosts_for(request.entry, test.base_url(), request.local_server);

    const ListStep listed = co_await list_step(test, limits.model_list);
    if (listed.stopped) co_return std::nullopt;
    if (listed.outcome) co_return listed.outcome;
    co_return co_await chat_step(test, limits.chat, meter);
}

}  // namespace

bool is_sendable_key(std::string_view trimmed_key) {
    // The empty check is needed because all_of is true for an empty range. An inner space (0x20)
    // fails the lower bound, and both bytes of a UTF-8 "é" (0xC3 0xA9) fail the upper one.
    return !trimmed_key.empty() && std::ranges::all_of(trimmed_key, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= lowest_key_byte && byte <= highest_key_byte;
    });
}

std::string error_body_message(std::string_view body) {
    // {"error":"bad key"} and {"error":{"message":"bad key"}} both give bad key;
    // {"error":{"code":5}} and a body that is not JSON fall through to the whole text.
    if (const auto root = json::parse(body)) {
        if (const json::Value* error = providers::rules::member(*root, "error")) {
            if (const std::string* text = error->string()) return *text;
            if (const std::string* message = providers::rules::string_member(*error, "message")) return *message;
        }
    }
    return unicode::to_utf8(unicode::to_utf16(body));
}

std::string chat_failure_text(uint16_t status, std::string_view body) {
    return fmt::format("HTTP {}: {}", status, error_body_message(body));
}

asio::awaitable<std::optional<KeyTestOutcome>> key_test(std::unique_ptr<KeyTestRequest> request, UsageMeter& meter,
                                                        ClientSource client, net::CancellationToken stop,
                                                        KeyTestLimits limits) {
    // The request stays owned by this frame while run_test works on a reference to it, so
    // returning the inner coroutine without awaiting it would leave the reference dangling.
    co_return co_await run_test(*request, meter, client, std::move(stop), limits);
}

asio::awaitable<std::optional<AppEvent>> key_test_job(net::CancellationToken token,
                                                      std::unique_ptr<KeyTestRequest> request, std::string provider,
                                                      uint64_t request_number, std::shared_ptr<UsageMeter> meter,
                                                      ClientSource client, KeyTestLimits limits) {
    // A token cancelled before the task got to run ends the job without touching the network.
    if (token.is_cancelled()) co_return std::nullopt;
    auto outcome = co_await key_test(std::move(request), *meter, std::move(client), token, limits);
    if (!outcome) co_return std::nullopt;
    co_return AppEvent::KeyTested{std::move(*outcome), std::move(provider), request_number};
}

}  // namespace vellumary::engine
