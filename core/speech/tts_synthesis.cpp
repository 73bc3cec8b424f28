/*
 * Sends a read-aloud request and passes the answer's audio to a sink. synthesize picks a Branch
 * for the engine's style, gives it the content type and each body piece, and asks its finish for
 * the verdict once the exchange is over. Streaming styles push samples as pieces arrive, while
 * JSON answers are buffered up to a cap and handed over by finish, then delivered in slices. The
 * sink sets the pace in both cases: its ready is awaited between pieces and before each slice, and
 * a refusal ends the work as Cancelled.
 */
#include "core/speech/tts_synthesis.h"

#include <algorithm>
#include <string>

#include "core/speech/tts_request.h"
#include "core/speech/wav.h"

namespace vellumary::tts {

namespace {

using Outcome = std::expected<void, SynthesisError>;
// What is left to hand over once the body ended: the samples of a whole answer (none for the
// styles that stream), or the failure.
using Ending = std::expected<std::vector<float>, SynthesisError>;

std::unexpected<SynthesisError> failure(ProviderError error) {
    return std::unexpected(SynthesisError{SynthesisError::Provider{std::move(error)}});
}

ProviderError unreadable(std::string_view reason) { return ProviderError::Unreadable{std::string(reason)}; }

// The bytes must be unsigned: where char is signed, a low byte such as 0x80 would be negative and
// fill the sample's high byte with ones when the two are combined.
std::span<const unsigned char> bytes_of(std::string_view piece) {
    return {reinterpret_cast<const unsigned char*>(piece.data()), piece.size()};
}

// A piece handler and its judgement of the end, for one answer style.
class Branch {
public:
    virtual ~Branch() = default;
    virtual void on_content_type(std::optional<std::string_view>) {}
    // Stop ends the reading but gives no reason, so a branch has to remember why for its finish.
    [[nodiscard]] virtual client::Flow on_piece(std::string_view piece) = 0;
    // `read` is the exchange's failure, if any.
    [[nodiscard]] virtual Ending finish(std::optional<NetError> read) = 0;
};

// A buffer that refuses to pass the body cap.
struct CappedBuffer {
    std::string bytes;
    bool too_long = false;

    [[nodiscard]] client::Flow append(std::string_view piece) {
        // A piece that would pass the cap is left out whole, while a body of exactly 33,554,432
        // bytes still fits.
        if (bytes.size() + piece.size() > BODY_CAP) {
            too_long = true;
            return client::Flow::Stop;
        }
        bytes.append(piece);
        return client::Flow::Continue;
    }
};

// The body is raw PCM from its first byte, so samples reach the sink as they arrive and finish has
// none left to return.
class SpeechBranch final : public Branch {
public:
    explicit SpeechBranch(SampleSink& sink) : feed_(sink) {}
    client::Flow on_piece(std::string_view piece) override {
        if (feed_.push_bytes(bytes_of(piece))) return client::Flow::Continue;
        sink_refused_ = true;
        return client::Flow::Stop;
    }
    Ending finish(std::optional<NetError> read) override {
        // Checked before `read`, so that a listener who wants no more audio gets Cancelled and not
        // a network error.
        if (sink_refused_) return failure(ProviderError::Cancelled{});
        if (read) return failure(errors::from_net_error(std::move(*read)));
        return {};
    }

private:
    PcmFeed feed_;
    bool sink_refused_ = false;
};

class ChatBranch final : public Branch {
public:
    explicit ChatBranch(SampleSink& sink) : progress_(sink) {}
    client::Flow on_piece(std::string_view piece) override {
        // The list is reused for each piece and must be emptied first, or events already handled
        // would be played again.
        items_.clear();
        decoder_.feed(piece, items_);
        for (const sse::Item& item : items_) {
            if (parse_stream(progress_, item)) {
                // Later events of the same piece are dropped. The flag also keeps stream_outcome
                // from asking the decoder about leftovers, which are to be expected after an early
                // stop.
                stopped_ = true;
                return client::Flow::Stop;
            }
        }
        return client::Flow::Continue;
    }
    Ending finish(std::optional<NetError> read) override {
        if (auto error = stream_outcome(progress_, std::move(decoder_), read, stopped_)) return failure(std::move(*error));
        return {};
    }

private:
    StreamProgress progress_;
    sse::Decoder decoder_{STREAM_LINE_LIMIT, STREAM_DATA_LIMIT};
    std::vector<sse::Item> items_;
    bool stopped_ = false;
};

// JSON with base64 audio or raw PCM, told apart by the Content-Type or, without one, by the
// first byte that is not white space.
class TtsBranch final : public Branch {
public:
    explicit TtsBranch(SampleSink& sink) : feed_(sink) {}
    void on_content_type(std::optional<std::string_view> type) override { kind_ = client::content_kind(type); }
    client::Flow on_piece(std::string_view piece) override {
        if (kind_ == client::ContentKind::Json) return buffer_.append(piece);
        if (kind_ == client::ContentKind::Other) return feed(bytes_of(piece));
        // While the kind is unknown, pieces are collected, because the first ones may hold nothing
        // but white space.
        if (buffer_.append(piece) == client::Flow::Stop) return client::Flow::Stop;
        const auto first = buffer_.bytes.find_first_not_of("\t\n\r ");
        if (first == std::string::npos) return client::Flow::Continue;
        if (buffer_.bytes[first] == '{') {
            // The piece is already in the buffer, so it must not be appended again; later pieces
            // take the Json path above.
            kind_ = client::ContentKind::Json;
            return client::Flow::Continue;
        }
        kind_ = client::ContentKind::Other;
        // Everything held goes to the feed, leading white space included: in raw PCM a byte such
        // as 0x20 is half a sample, and dropping it would shift all that follow.
        const std::string held = std::exchange(buffer_.bytes, {});
        return feed(bytes_of(held));
    }
    Ending finish(std::optional<NetError> read) override {
        if (sink_refused_) return failure(ProviderError::Cancelled{});
        if (read) return failure(errors::from_net_error(std::move(*read)));
        // Comes before the parsing, since a buffer that hit the cap is incomplete and would be
        // reported as bad JSON instead.
        if (buffer_.too_long) return failure(unreadable("the read-aloud answer is too long"));
        if (kind_ != client::ContentKind::Json) return {};
        auto samples = parse_json_answer(buffer_.bytes);
        // Frees the base64 text, which may take up to 32 MiB, before the samples are delivered.
        buffer_.bytes = {};
        if (!samples) return failure(std::move(samples.error()));
        return std::move(*samples);
    }

private:
    client::Flow feed(std::span<const unsigned char> bytes) {
        if (feed_.push_bytes(bytes)) return client::Flow::Continue;
        sink_refused_ = true;
        return client::Flow::Stop;
    }

    client::ContentKind kind_ = client::ContentKind::None;
    CappedBuffer buffer_;
    PcmFeed feed_;
    bool sink_refused_ = false;
};

// Needs no sink: the whole answer is collected, and its samples leave through finish, so nothing
// is heard before the body has ended.
class InteractionsBranch final : public Branch {
public:
    client::Flow on_piece(std::string_view piece) override { return buffer_.append(piece); }
    Ending finish(std::optional<NetError> read) override {
        if (read) return failure(errors::from_net_error(std::move(*read)));
        if (buffer_.too_long) return failure(unreadable("the read-aloud answer is too long"));
        auto samples = interactions_audio(buffer_.bytes);
        buffer_.bytes = {};
        if (!samples) return failure(std::move(samples.error()));
        return std::move(*samples);
    }

private:
    CappedBuffer buffer_;
};

std::unique_ptr<Branch> branch_for(RequestStyle style, SampleSink& sink) {
    switch (style) {
        case RequestStyle::Speech: return std::make_unique<SpeechBranch>(sink);
        case RequestStyle::ChatCompletions: return std::make_unique<ChatBranch>(sink);
        case RequestStyle::Tts: return std::make_unique<TtsBranch>(sink);
        case RequestStyle::Interactions: return std::make_unique<InteractionsBranch>();
        default: return nullptr;
    }
}

}  // namespace

// An empty span succeeds without asking the sink. The samples are only borrowed, so their owner
// must stay alive until the operation ends.
asio::awaitable<std::expected<void, ProviderError>> deliver_in_slices(std::span<const float> samples, SampleSink& sink,
                                                                      net::CancellationToken token) {
    while (!samples.empty()) {
        // Asked again before each slice, so a cancellation during a long answer takes effect at
        // the next slice and not at the end.
        if (token.is_cancelled() || !co_await sink.ready()) co_return std::unexpected(ProviderError::Cancelled{});
        const size_t count = std::min(SLICE, samples.size());
        if (!sink.push(samples.first(count))) co_return std::unexpected(ProviderError::Cancelled{});
        samples = samples.subspan(count);
    }
    co_return std::expected<void, ProviderError>{};
}

asio::awaitable<Outcome> synthesize(HttpRequest request, HttpClient& client, const client::HostSet& allowed_hosts,
                                    net::CancellationToken token, SampleSink& sink, RequestStyle style) {
    // Owned by this coroutine, so the handlers below can hold references to it across each wait.
    const std::unique_ptr<Branch> branch = branch_for(style, sink);
    if (!branch) co_return std::unexpected(SynthesisError{SynthesisError::Unsupported{}});
    // The host is checked before anything is sent, and before the cancellation, so a refused
    // target is reported even when the token is already cancelled.
    if (const auto route = client::check_target(request, allowed_hosts); !route)
        co_return failure(errors::from_net_error(route.error()));
    if (token.is_cancelled()) co_return failure(ProviderError::Cancelled{});

    client::ExchangeOptions options;
    options.on_content_type = [&branch](std::optional<std::string_view> type) { branch->on_content_type(type); };
    auto sent = co_await client::send(client, allowed_hosts, std::move(request), std::move(options), token);
    std::optional<NetError> read;
    if (!sent) {
        read = std::move(sent.error());
    } else if (*sent) {
        // Between pieces the reading waits for the sink's room, so a slow consumer holds back
        // the transfer instead of a thread of the run time.
        bool sink_gone = false;
        client::PacedPieceHandler on_piece = [&](std::string_view piece) -> asio::awaitable<client::Flow> {
            // The branch goes first: once it has stopped, the sink is not waited for, and finish
            // knows the reason.
            if (branch->on_piece(piece) == client::Flow::Stop) co_return client::Flow::Stop;
            if (co_await sink.ready()) co_return client::Flow::Continue;
            sink_gone = true;
            co_return client::Flow::Stop;
        };
        auto body = co_await client::read_body_paced(**sent, std::move(on_piece), token);
        if (!body) read = std::move(body.error());
        // The branch never saw this refusal and might call the shortened answer a success or a
        // cut, so the result is settled here without finish.
        if (sink_gone) co_return failure(ProviderError::Cancelled{});
    }
    // Also reached when sending failed or no body was read; the branch then judges from `read` and
    // what it has gathered, possibly nothing.
    auto rest = branch->finish(std::move(read));
    if (!rest) co_return std::unexpected(std::move(rest.error()));
    // `rest` stays in this coroutine until delivery is over. For the streaming styles it is empty,
    // and the call returns at once.
    if (auto done = co_await deliver_in_slices(*rest, sink, token); !done) co_return failure(std::move(done.error()));
    co_return Outcome{};
}

}  // namespace vellumary::tts
