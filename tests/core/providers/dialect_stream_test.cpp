// Each dialect's streamed answer in its real wire format, decoded and read by the shared rules:
// split in two at every byte boundary, and replayed one byte per chunk by a loopback server.
#include "core/net/client.h"
#include "core/net/runtime.h"
#include "core/providers/adapter.h"
#include "core/translate/stream_reader.h"
#include "support/own_network.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// What a finished reading leaves behind. The defaulted comparison covers all four fields, so one
// EXPECT_EQ also catches a stray usage or a failure that shouldn't be there.
struct Answer {
    std::string text;
    std::optional<TokenUsage> usage;
    std::optional<FinishReason> finish;
    std::optional<ProviderError> failure;

    friend bool operator==(const Answer&, const Answer&) = default;
};

// Body pieces through the decoder and the engine's reading rules.
class AnswerReader {
public:
    // end_check_ is set for the Anthropic dialect alone and handed unchanged to every
    // read_stream_event call.
    explicit AnswerReader(const ProviderInfo& entry)
        : adapter_(providers::adapter_for(entry)), end_check_(entry.dialect == WireDialect::Anthropic) {}

    // False once the reading has ended.
    bool feed(std::string_view piece) {
        // One piece may complete no event, one or several. When an item ends the reading, the
        // items after it are dropped, which is how text that follows [DONE] or message_stop stays
        // out of the answer.
        for (const sse::Item& item : decoder_.feed(piece)) {
            if (engine::read_stream_event(item, *adapter_, state_, end_check_, reading_)) return false;
        }
        return true;
    }

    // Callable on an rvalue only, because it moves the text and the error out and leaves the
    // reader spent.
    Answer finish() && {
        return {std::move(reading_.text), reading_.usage, reading_.finish_reason, std::move(reading_.error)};
    }

private:
    std::unique_ptr<ProviderAdapter> adapter_;
    bool end_check_;
    // decoder_ and state_ live as long as the reader, so an event cut by a piece boundary is
    // completed by the next feed, and facts from earlier events are still known.
    sse::Decoder decoder_;
    StreamState state_;
    engine::StreamReading reading_;
};

struct Transcript {
    std::string_view provider;
    std::string wire;
    Answer expected;
};

// Built once on first use and never changed, so references into the vector stay valid while the
// server replays a row.
const std::vector<Transcript>& transcripts() {
    // The rows mix \n and \r\n endings, comment lines and data after the end. Usage is combined
    // across events: Claude's output count 9 replaces the earlier 1, giving {25, 9, 5}, and Gemini
    // adds thoughts to candidates, 2 + 4 = 6. Gemini parts marked as thought add no text. A
    // provider error keeps the text read so far ("Half"), and in the Claude error row the input
    // count seen before it isn't reported. The last row breaks off inside an event: the fragment
    // is ignored, and neither a finish nor a failure is set.
    static const std::vector<Transcript> all{
        {"OpenAI",
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Bon\"},\"finish_reason\":null}]}\n\n"
         ": keep-alive\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"jour é\"},\"finish_reason\":null}]}\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
         "data: {\"id\":\"c1\",\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3,\"total_tokens\":15}}\n\n"
         "data: [DONE]\n\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n\n",
         {"Bonjour é", TokenUsage{12, 3, std::nullopt}, FinishReason::stop(), std::nullopt}},
        {"OpenAI",
         "data: {\"choices\":[{\"delta\":{\"content\":\"Half\"}}]}\n\n"
         "data: {\"error\":{\"message\":\"Rate limit reached\",\"code\":\"rate_limit_exceeded\"}}\n\n",
         {"Half", std::nullopt, std::nullopt, ProviderError::RateLimited{}}},
        {"Claude",
         "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":25,"
         "\"cache_read_input_tokens\":5,\"output_tokens\":1}}}\n\n"
         "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
         "event: ping\ndata: {\"type\": \"ping\"}\n\n"
         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hallo\"}}\n\n"
         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\" Welt\"}}\n\n"
         "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
         "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\",\"stop_sequence\":null},"
         "\"usage\":{\"output_tokens\":9}}\n\n"
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"
         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"late\"}}\n\n",
         {"Hallo Welt", TokenUsage{25, 9, 5}, FinishReason::length(), std::nullopt}},
        {"Claude",
         "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":2}}}\n\n"
         "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n",
         {"", std::nullopt, std::nullopt, ProviderError::ProviderFailed{529}}},
        {"Gemini",
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"thinking\",\"thought\":true},{\"text\":\"Ciao\"}],\"role\":\"model\"}}],"
         "\"usageMetadata\":{\"promptTokenCount\":8,\"totalTokenCount\":8},\"modelVersion\":\"g\"}\r\n\r\n"
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\" mondo\"}],\"role\":\"model\"},\"finishReason\":\"STOP\"}],"
         "\"usageMetadata\":{\"promptTokenCount\":8,\"candidatesTokenCount\":2,\"thoughtsTokenCount\":4}}\r\n\r\n",
         {"Ciao mondo", TokenUsage{8, 6, 0}, FinishReason::stop(), std::nullopt}},
        {"Gemini",
         "data: {\"error\":{\"code\":429,\"status\":\"RESOURCE_EXHAUSTED\",\"details\":[{\"@type\":"
         "\"type.googleapis.com/google.rpc.RetryInfo\",\"retryDelay\":\"4s\"}]}}\n\n",
         {"", std::nullopt, std::nullopt, ProviderError::RateLimited{4s}}},
        {"Gemini", "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"cut\"}]}}]}\n\ndata: {\"candi",
         {"cut", std::nullopt, std::nullopt, std::nullopt}},
    };
    return all;
}

Answer read_pieces(const Transcript& transcript, const std::vector<std::string_view>& pieces) {
    AnswerReader reader(*catalog::find(transcript.provider));
    for (auto piece : pieces) {
        // After feed returns false no further piece may be fed, just as the network path stops on
        // Flow::Stop.
        if (!reader.feed(piece)) break;
    }
    return std::move(reader).finish();
}

TEST(DialectStream, SameAnswerForEverySplit) {
    for (const auto& transcript : transcripts()) {
        const std::string_view wire = transcript.wire;
        // Runs up to and including wire.size(), so the first and the second piece are each empty
        // once. In between, the cut falls inside the two bytes of "é", between \r and \n, and
        // inside field names and JSON.
        for (size_t split = 0; split <= wire.size(); ++split) {
            // Fatal so that one broken rule doesn't report a failure for hundreds of splits.
            ASSERT_EQ(read_pieces(transcript, {wire.substr(0, split), wire.substr(split)}), transcript.expected)
                << transcript.provider << " split at " << split;
        }
    }
}

const client::HostSet loopback{"127.0.0.1"};

// The coroutine holds http and entry by reference, so both must outlive it; exchange() ensures
// this by blocking until it finishes. The request is taken by value and moved on.
asio::awaitable<Answer> read_exchange(HttpClient& http, HttpRequest request, const ProviderInfo& entry) {
    auto sent = co_await client::send(http, loopback, std::move(request), {}, {});
    if (!sent) {
        // An HTTP error status brings its body along, and the provider's adapter turns the two
        // into an error. Other failures, such as a refused connection, have no body and take the
        // general mapping.
        const auto* status = sent.error().get_if<NetError::Status>();
        Answer failed;
        failed.failure = status == nullptr ? errors::from_net_error(sent.error())
                                           : providers::adapter_for(entry)->map_error(status->status, status->body);
        co_return failed;
    }
    AnswerReader reader(entry);
    // Captures reader by reference, which holds because reader stays in the coroutine frame until
    // read_body has been awaited.
    const client::PieceHandler on_piece = [&reader](std::string_view piece) {
        return reader.feed(piece) ? client::Flow::Continue : client::Flow::Stop;
    };
    auto read = co_await client::read_body(**sent, on_piece, {});
    // Stopping early through Flow::Stop has to count as success too, since several transcripts end
    // before their last byte. An ASSERT can't be used: it contains a plain return, which a
    // coroutine doesn't allow.
    EXPECT_TRUE(read);
    co_return std::move(reader).finish();
}

// Each test gets its own server and network. Members are destroyed in reverse order, so the client
// goes away before the server it talked to.
class DialectLoopbackTest : public testing::Test {
protected:
    void SetUp() override {
        network_ = test::own_network(client::ClientSettings{});
        // A fatal failure in SetUp makes the framework skip the test body, so exchange() can
        // dereference the client without a check.
        ASSERT_TRUE(network_.client);
    }

    // Sends the adapter's chat request to the server and reads the answer as the engine does.
    Answer exchange(std::string_view provider, const std::string& base) {
        const ProviderInfo& entry = *catalog::find(provider);
        ChatRequest chat;
        // The name is part of the Gemini path, so the routes registered by the tests must contain
        // the same "model-1".
        chat.model = "model-1";
        chat.messages = {{ChatRole::User, "Hello"}};
        // The given base takes the place of the catalog's origin, which sends the request to the
        // loopback server. The config is empty, so no key is involved.
        auto request = providers::adapter_for(entry)->build_request(entry, *url::parse(base), ProviderConfig{}, chat);
        EXPECT_TRUE(request);
        return *network_.runtime->block_on(read_exchange(*network_.client, std::move(*request), entry));
    }

    test::LoopbackServer server_;
    test::OwnNetwork network_;
};

TEST_F(DialectLoopbackTest, AnswersReplayedOneBytePerChunk) {
    size_t index = 0;
    std::string body;
    // Runs on a server thread and shares index and body with the test by reference. That works
    // because exchange() returns only after the answer was read, so index moves between requests,
    // not during one.
    const auto replay = [&](const httplib::Request& req, httplib::Response& res) {
        body = req.body;
        // Copied into the provider lambda by value, because that lambda is still running after
        // this handler has returned.
        const std::string wire = transcripts()[index].wire;
        res.set_chunked_content_provider("application/octet-stream", [wire](size_t, httplib::DataSink& sink) {
            for (const char& byte : wire) {
                // The write fails once the client has hung up, which happens when the reading
                // stops before the transcript's end; returning false ends the replay.
                if (!sink.write(&byte, 1)) return false;
            }
            // Sends the closing chunk; without it the client would keep waiting for more of the
            // body.
            sink.done();
            return true;
        });
    };
    server_.server().Post("/v1/chat/completions", replay);
    server_.server().Post("/v1/messages", replay);
    server_.server().Post(R"(/v1beta/models/model-1:streamGenerateContent)", replay);
    server_.start();
    for (; index < transcripts().size(); ++index) {
        const auto& transcript = transcripts()[index];
        const std::string base = server_.url(transcript.provider == "Gemini" ? "/v1beta" : "/v1");
        EXPECT_EQ(exchange(transcript.provider, base), transcript.expected) << index;
        // Shows that the chat message really reached the server, which the replayed answer alone
        // wouldn't prove.
        EXPECT_NE(body.find("Hello"), std::string::npos);
    }
}

// An error status never reaches the stream reader: read_exchange maps it and returns with just
// failure set, so that is the field compared.
TEST_F(DialectLoopbackTest, ErrorStatusesGoThroughTheDialectsMapping) {
    server_.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"error":{"message":"The model `model-1` does not exist","code":"model_not_found"}})",
                        "application/json");
    });
    server_.server().Post("/v1/messages", [](const httplib::Request&, httplib::Response& res) {
        res.status = 529;
        res.set_content(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "application/json");
    });
    // A 403 alone would read as denied access; the message about a leaked key is what turns it
    // into KeyRejected.
    server_.server().Post("/v1beta/models/model-1:streamGenerateContent", [](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_content(R"({"error":{"code":403,"message":"Your API key was reported as leaked.","status":"PERMISSION_DENIED"}})",
                        "application/json");
    });
    server_.start();
    EXPECT_EQ(exchange("OpenAI", server_.url("/v1")).failure, ProviderError{ProviderError::NotFound{}});
    EXPECT_EQ(exchange("Claude", server_.url("/v1")).failure, ProviderError{ProviderError::ProviderFailed{529}});
    EXPECT_EQ(exchange("Gemini", server_.url("/v1beta")).failure, ProviderError{ProviderError::KeyRejected{403}});
}

}  // namespace
}  // namespace vellumary
