/*
 * Sends a translation request to its provider, part by part, and streams each answer into the
 * job's live record. provider_request picks the chat for a part, stream_answer reads the event
 * stream through the decoder into a FilteredAnswer and its sink, account_part books the usage, and
 * check_complete_part decides whether the part holds an answer. RequestState carries what one part
 * hands to the next: the remaining answer room, the usage total and the tag read from part one.
 * Parts run strictly in order, since later prompts take that tag, and the first failure ends the
 * request.
 */
#include "core/engine/live_sink.h"
#include "core/engine/text_job.h"
#include "core/providers/targets.h"
#include "core/translate/provider_send.h"
#include "core/base/unicode.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <span>

namespace vellumary::engine {

namespace {

using ProviderUsage = vellumary::TokenUsage;

// Compares by subtraction because a + b itself could wrap: with a at max - 1, adding 1 gives max,
// and adding 2 is clamped to max as well.
[[nodiscard]] uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// One estimated part marks the whole total as estimated, and the flag stays set through later
// parts.
[[nodiscard]] TokenUsage add_usage(const std::optional<TokenUsage>& total, const TokenUsage& part) {
    if (!total) return part;
    return {saturating_add(total->input_tokens, part.input_tokens),
            saturating_add(total->output_tokens, part.output_tokens),
            saturating_add(total->cached_input_tokens, part.cached_input_tokens), total->estimated || part.estimated};
}

[[nodiscard]] JobOutcome failure(ProviderError error) { return std::unexpected(JobError::Provider{std::move(error)}); }

// The dialect's reading of an error answer; a rate limit takes its delay from "retry-after".
[[nodiscard]] ProviderError status_error(const NetError::Status& status, const ProviderAdapter& adapter) {
    return errors::with_retry_after(adapter.map_error(status.status, status.body), status);
}

// True unless the answer names a media type other than an event stream.
[[nodiscard]] bool is_event_stream(const std::optional<std::string>& content_type) {
    if (!content_type) return true;
    // Without a semicolon find gives npos and substr keeps the whole value. "Text/Event-Stream;
    // charset=utf-8" ends up as "text/event-stream" and passes.
    std::string essence = content_type->substr(0, content_type->find(';'));
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    std::ranges::transform(essence, essence.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return unicode::trim(essence) == "text/event-stream";
}

// One part of a long text drops a leading language tag: the first always, later ones only when
// improving (a translation's later parts are asked for without a tag).
[[nodiscard]] AnswerFilter filter_for(uint64_t part, uint64_t parts, bool improve) {
    if (parts < 2) return AnswerFilter::none();
    if (part == 1 || improve) return AnswerFilter::chunk();
    return AnswerFilter::chunk(ChunkFilter::without_tag());
}

// `answer_tokens()`: the estimate of the answer's own tokens, only asked for when needed.
template <typename AnswerTokens>
[[nodiscard]] std::optional<TokenUsage> settle(const std::optional<ProviderUsage>& record, const ChatRequest& chat,
                                               uint64_t extra_input, AnswerTokens answer_tokens, bool estimate) {
    // Deferred, so the prompt is weighed only on the paths that lack a reported input count.
    const auto estimated_input = [&] { return saturating_add(meter::estimate_tokens(chat), extra_input); };
    if (!record) {
        if (!estimate) return std::nullopt;
        return TokenUsage{estimated_input(), answer_tokens(), 0, true};
    }
    const uint64_t cached = record->cached_input.value_or(0);
    if (record->input && record->output) return TokenUsage{*record->input, *record->output, cached, false};
    if (record->input) return TokenUsage{*record->input, answer_tokens(), cached, true};
    // The input count is absent from here on. Even with estimate false, an output or cached count
    // alone is enough to settle; only a record with neither gives nothing.
    if (!estimate && !record->output && !record->cached_input) return std::nullopt;
    const uint64_t input = estimated_input();
    // The estimate covers the whole prompt, so the cached share is taken off: 1,000 estimated with
    // 300 cached gives 700, while 200 with 300 cached gives 0 instead of wrapping round.
    return TokenUsage{input > cached ? input - cached : 0, record->output ? *record->output : answer_tokens(), cached,
                      true};
}

// The sink of an answer in one part: it weighs each piece for the usage estimate, so that the
// answer itself is kept only once, in the live record.
class WeighingSink final : public AnswerSink {
public:
    explicit WeighingSink(AnswerSink& inner) : inner_(inner) {}
    void mark_first_byte() override { inner_.mark_first_byte(); }
    void push_text(std::string_view text) override {
        // Weighed whatever the inner sink does with the text, so a piece the live record no longer
        // takes still counts towards the estimate.
        weight_ += meter::text_weight(text);
        inner_.push_text(text);
    }
    [[nodiscard]] uint64_t weight() const { return weight_; }

private:
    AnswerSink& inner_;
    uint64_t weight_ = 0;
};

// Settles the part's usage, records it and puts the new total into the record. `weight`: the
// answer's weight when it was not kept whole.
void account_part(const FilteredAnswer& answer, uint64_t weight, const ChatRequest& chat,
                  const TranslationRequest& request, const JobScope& scope, const JobServices& services,
                  std::optional<TokenUsage>& total) {
    // keep_whole decides which measure exists: a kept answer is estimated from its text, any other
    // from the weight gathered while streaming. got_text serves as the permission to estimate
    // without a usable record.
    const auto usage =
        answer.keep_whole ? settle_usage(answer.usage, chat, 0, answer.text, answer.got_text)
                          : settle(answer.usage, chat, 0, [weight] { return meter::tokens_of_weight(weight); },
                                   answer.got_text);
    if (!usage) return;
    const UsageKind kind = request.improve ? UsageKind::Improvement : UsageKind::Translation;
    // Recording does not depend on the scope: the meter gets the call even when is_current() is
    // false and the live record is left alone.
    meter::record(services.meter->sink(), request.provider.id, chat.model, kind, *usage);
    total = add_usage(total, *usage);
    LiveJob& live = *scope.live_job;
    std::lock_guard lock(live.mutex);
    // Overwrites rather than adds, because total already includes the earlier parts.
    if (scope.is_current()) live.usage = total;
}

void mark_part_start(const JobScope& scope, uint64_t part, uint64_t parts) {
    LiveJob& live = *scope.live_job;
    std::lock_guard lock(live.mutex);
    if (!scope.may_write()) return;
    live.part_progress = std::pair{part, parts};
    // The offset at which this part's text begins: with a live_text size of 120, 120 is stored. It
    // has to be taken before the part's first piece is pushed.
    live.part_starts.push_back(live.live_text.size());
}

[[nodiscard]] bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

struct RequestState {
    // Holds the reason of the latest complete part; the last one ends up in JobSuccess.
    FinishReason finish_reason = FinishReason::stop();
    std::size_t room = 0;  // of the request's answer cap
    std::optional<TokenUsage> total;
    std::optional<std::string> tag;  // read from the first part's answer
};

// The checks of a part whose stream was complete; an error ends the request.
std::optional<JobError> check_complete_part(FilteredAnswer& answer, uint64_t part, uint64_t parts,
                                            const TranslationRequest& request, LiveSink& sink, RequestState& state) {
    // Text that only comes out of finish() has to join visible before the blank checks of a
    // multi-part answer, or a part arriving wholly here would count as blank. The usage is already
    // settled by then, so it goes straight to the live sink.
    if (auto last = answer.filter.finish(request.provider.display_name); last && *last && !(*last)->empty()) {
        answer.visible += **last;
        sink.push_text(**last);
    }
    if (parts < 2) {
        if (answer.got_nonblank) return std::nullopt;
        // Relies on the caller having stored this answer's finish reason in state before the
        // check.
        if (state.finish_reason.kind == FinishReason::Kind::Other) return JobError::AnswerBlocked{state.finish_reason.text};
        return JobError::AnswerEmpty{};
    }
    if (part == 1) {
        // The tag is read from the answer as sent: the filter has already cut it from what is shown.
        pair::TagRead read = request.part_prompter ? request.part_prompter->read_answer(answer.text)
                                                   : pair::TagRead{answer.visible, std::nullopt};
        // An answer that holds nothing but a tag must not pass as translated text. Prompter and
        // filter read the answer separately, so either one finding no text fails the part.
        if (is_blank(read.rest) || is_blank(answer.visible)) return JobError::InterruptedAtPart{part, parts};
        state.tag = std::move(read.tag);
        return std::nullopt;
    }
    if (is_blank(answer.visible)) return JobError::InterruptedAtPart{part, parts};
    return std::nullopt;
}

}  // namespace

std::optional<TokenUsage> settle_usage(const std::optional<ProviderUsage>& record, const ChatRequest& chat,
                                       uint64_t extra_input, std::string_view answer, bool estimate) {
    return settle(record, chat, extra_input, [answer] { return meter::estimate_text_tokens(answer); }, estimate);
}

// Returns an error only when the exchange itself failed or the body was no event stream. An empty
// result does not mean a good answer: the caller still has to look at answer.error,
// answer.complete() and the finish reason.
asio::awaitable<std::optional<ProviderError>> stream_answer(HttpClient& http, const client::HostSet& hosts,
                                                            HttpRequest request, const ProviderAdapter& adapter,
                                                            WireDialect dialect, FilteredAnswer& answer,
                                                            AnswerSink& sink, net::CancellationToken token) {
    std::optional<std::string> content_type;
    client::ExchangeOptions options;
    options.on_content_type = [&content_type](std::optional<std::string_view> type) {
        // Copied, because the value is not read until the body has ended.
        if (type) content_type = std::string(*type);
    };
    auto sent = co_await client::send(http, hosts, std::move(request), std::move(options), token);
    if (!sent) {
        if (const auto* status = sent.error().get_if<NetError::Status>()) co_return status_error(*status, adapter);
        co_return errors::from_net_error(std::move(sent.error()));
    }
    if (!*sent) co_return std::nullopt;  // no body at all: the answer counts as interrupted
    sse::Decoder decoder;
    StreamState state;
    bool stopped = false;
    // Together with any_byte this tells an empty body from one whose bytes gave no event; only the
    // latter leads to the media type check.
    bool any_item = false;
    bool any_byte = false;
    // The items after the one that stops the reading are dropped.
    const auto on_item = [&](const sse::Item& item) {
        any_item = true;
        if (!stopped && answer.push_event(item, adapter, state, dialect, sink)) stopped = true;
    };
    const client::PieceHandler on_piece = [&](std::string_view piece) {
        any_byte = true;
        decoder.feed(piece, on_item);
        return stopped ? client::Flow::Stop : client::Flow::Continue;
    };
    auto read = co_await client::read_body(**sent, on_piece, std::move(token));
    // The server was reached and had begun its answer: a connection lost now cuts the answer.
    const bool lost = !read && read.error().kind() == NetError::Kind::Network;
    if (!read && !lost) co_return errors::from_net_error(std::move(read.error()));
    // A body such as an HTML page yields bytes but no events. Without this check it could be taken
    // for a cut answer below.
    if (!stopped && !lost && any_byte && !any_item && !is_event_stream(content_type)) {
        co_return ProviderError::Unreadable{std::string(not_an_event_stream)};
    }
    // finish() is asked only when the reading was neither stopped nor lost. A lost connection or
    // an unfinished stream is fed in as a Cut item, so the answer learns of the break through the
    // same push_event path as other items.
    if (!stopped && (lost || !std::move(decoder).finish())) {
        (void)answer.push_event(sse::Item{sse::DecodeError{sse::DecodeError::Kind::Cut, 0}}, adapter, state, dialect,
                                sink);
    }
    co_return std::nullopt;
}

ProviderRoute provider_route(const ProviderInfo& entry, const ProviderConfig& config,
                             std::string_view ollama_server_url, const std::optional<SecretString>& api_key) {
    const std::optional<std::string_view> base_url =
        config.base_url ? std::optional<std::string_view>(*config.base_url) : std::nullopt;
    return {client::allowed_hosts_for(entry, base_url, ollama_server_url),
            api_key ? std::optional<std::string_view>(api_key->view()) : std::nullopt};
}

// The three arguments are references used after suspension points, so the caller must keep them
// alive until the coroutine ends; text_job does so by awaiting it.
asio::awaitable<JobOutcome> provider_request(const TranslationRequest& request, const JobScope& scope,
                                             const JobServices& services) {
    const ProviderInfo& entry = request.provider;
    const auto adapter = providers::adapter_for(entry);
    auto http = services.client();
    if (!http) co_return failure(errors::from_net_error(std::move(http.error())));
    const auto& config = request.provider_config;
    const auto [hosts, key] = provider_route(entry, config, request.ollama_server_url, request.api_key);

    // With no parts the loop still runs once over this empty part, so that a plain request.chat is
    // sent. The span points at the object, which therefore has to outlive the loop.
    static const DocumentPart empty_part;
    const std::span<const DocumentPart> parts =
        request.parts.empty() ? std::span<const DocumentPart>(&empty_part, 1) : std::span(request.parts);
    const uint64_t count = parts.size();
    LiveSink sink(scope, services.events);
    RequestState state;
    state.room = request.answer_cap;

    for (uint64_t number = 1; number <= count; ++number) {
        const DocumentPart& part = parts[number - 1];
        // Checked before each part, so a token that fires once a part's stream has ended keeps the
        // next request from being sent.
        if (scope.token.is_cancelled()) co_return failure(ProviderError::Cancelled{});
        if (count >= 2) {
            mark_part_start(scope, number, count);
            sink.post_progress();
        }
        ChatRequest chat;
        if (number == 1) {
            chat = request.part_prompter ? request.part_prompter->first_part(part.text) : request.chat;
        } else if (request.part_prompter) {
            chat = request.part_prompter->next_part(part.text, state.tag);
        } else {
            // Without a prompter there is no chat for a later part: of three parts, the first is
            // sent with request.chat and the job fails at the second.
            co_return std::unexpected(JobError::MissingFollowUpRule{});
        }
        FilteredAnswer answer(filter_for(number, count, request.improve));
        // One part: nothing reads its whole text but the sink, which keeps it.
        answer.keep_whole = count >= 2;
        // The cap spans the whole request: if part one starts with a room of 1,000 and leaves
        // answer.room at 600, part two starts with 600.
        answer.room = state.room;
        WeighingSink weighing(sink);
        auto http_request = translate::send_to_provider(entry, config, request.ollama_server_url, key, chat, *adapter);
        if (!http_request) co_return failure(std::move(http_request.error()));

        auto failed = co_await stream_answer(http->get(), hosts, std::move(*http_request), *adapter, entry.dialect,
                                             answer, weighing, scope.token);
        // Comes before the failure checks so that the usage of a cut or failed answer is still
        // recorded.
        account_part(answer, weighing.weight(), chat, request, scope, services, state.total);
        state.room = answer.room;

        // The order picks the error reported: a failed exchange, then an error inside the stream,
        // then a missing end. The length limit is looked at only for a complete answer, and fails
        // the job although its text was already pushed.
        if (failed) co_return failure(std::move(*failed));
        if (answer.error) co_return failure(std::move(*answer.error));
        if (!answer.complete()) co_return std::unexpected(JobError::AnswerInterrupted{});
        if (answer.finish_reason && answer.finish_reason->kind == FinishReason::Kind::Length) {
            co_return failure(ProviderError::Truncated{});
        }
        state.finish_reason = answer.finish_reason.value_or(FinishReason::stop());
        if (auto error = check_complete_part(answer, number, count, request, sink, state)) {
            co_return std::unexpected(std::move(*error));
        }
        // Reached only after the part passed its checks. It bypasses the weighing sink, so
        // separators do not count as answer tokens.
        if (!part.separator.empty()) sink.push_text(part.separator);
    }
    co_return JobSuccess{std::move(state.finish_reason), state.total};
}

}  // namespace vellumary::engine
