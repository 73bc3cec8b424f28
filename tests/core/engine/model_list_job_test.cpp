// The model list from Engine::send to its ModelsListed event, against a loopback server that
// answers in each dialect's format: the listing, the 8 MiB cap, the rate-limit delay, an address
// that cannot be used, and a listing that its token or a newer listing stops.
#include "core/engine/model_list_job.h"
#include "side_job_fixture.h"

#include <fmt/format.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// A test builds a request with request(), sends it and waits for its event with list(), then
// reduces that event to model ids with models_of(). The scripted replies must be queued before
// list() is called, because the server answers a route with an empty queue with a 500.
class ModelList : public test::SideJobFixture {
protected:
    std::unique_ptr<ModelListRequest> request(std::string_view provider, uint64_t number) {
        auto r = std::make_unique<ModelListRequest>();
        // entry() rewrites only a fixed base address, so the loopback address is given as
        // local_server too.
        r->entry = entry(provider);
        r->local_server = base_;
        r->api_key = SecretString(std::string_view("sk-test-key"));
        r->request = number;
        return r;
    }

    AppEvent::ModelsListed list(std::unique_ptr<ModelListRequest> r) {
        // The number is read before the request is moved into the command, since r is null from
        // then on.
        const uint64_t number = r->request;
        engine_->send(EngineCommand::ListModels{std::move(r)});
        // The search covers all events recorded since the fixture started, so each listing in a
        // test needs a number of its own: a reused one would match the earlier event at once.
        auto found = wait_for([number](const AppEvent& e) {
            const auto* listed = e.get_if<AppEvent::ModelsListed>();
            return listed != nullptr && listed->request == number;
        });
        if (found.empty()) {
            ADD_FAILURE() << "no ModelsListed for " << number;
            return {};
        }
        return *found.front().get_if<AppEvent::ModelsListed>();
    }

    [[nodiscard]] std::vector<std::string> models_of(const AppEvent::ModelsListed& listed) {
        std::vector<std::string> ids;
        // Two layers are checked: whether there is a result, and whether it is a list or an error.
        // Both failures give an empty vector, so tests that care about the difference look at the
        // result itself.
        if (!listed.result || !*listed.result) return ids;
        for (const auto& model : **listed.result) ids.push_back(model.id);
        return ids;
    }
};

TEST_F(ModelList, EachDialectsListIsReadByItsAdapter) {
    struct Case {
        std::string_view provider;
        std::string_view route;
        std::string_view body;
        std::vector<std::string> ids;
    };
    // The expected ids differ from the bodies on purpose: dall-e-3 is dropped from the OpenAI
    // list, and Gemini's "models/" prefix is cut off. One reply is scripted per case, so a request
    // for Gemini's next page would meet a 500.
    const Case cases[] = {
        {"OpenAI", "GET /v1/models",
         R"({"object":"list","data":[{"id":"gpt-5.1","object":"model","created":1700000000,"owned_by":"system"},)"
         R"({"id":"dall-e-3","object":"model","created":1698785189,"owned_by":"system"}]})",
         {"gpt-5.1"}},
        {"Claude", "GET /v1/models",
         R"({"data":[{"type":"model","id":"claude-haiku-5-5","display_name":"Claude Haiku 5.5","created_at":"2026-10-01T00:00:00Z"}],)"
         R"("has_more":false,"first_id":"claude-haiku-5-5","last_id":"claude-haiku-5-5"})",
         {"claude-haiku-5-5"}},
        {"Gemini", "GET /v1beta/models",
         R"({"models":[{"name":"models/gemini-3.5-flash-lite","displayName":"Gemini 3.5 Flash-Lite",)"
         R"("supportedGenerationMethods":["generateContent","countTokens"]}],"nextPageToken":"x"})",
         {"gemini-3.5-flash-lite"}},
    };
    uint64_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        script(std::string(c.route), Reply{200, std::string(c.body)});
        const auto listed = list(request(c.provider, ++number));
        EXPECT_EQ(listed.provider, c.provider);
        ASSERT_TRUE(listed.result && *listed.result) << errors::provider_error_text(listed.result->error());
        EXPECT_EQ(models_of(listed), c.ids);
    }
    // Three requests were recorded but one Authorization value is expected, the one from OpenAI:
    // the Claude and Gemini requests must not carry this header.
    EXPECT_EQ(headers_of("Authorization"), std::vector<std::string>{"Bearer sk-test-key"});
}

// Sent uncompressed: the loopback server's gzip of 8 MiB would only slow the test down.
TEST_F(ModelList, ABodyOfExactlyTheCapIsReadAndOneByteMoreIsTooLarge) {
    const std::string listing = R"({"object":"list","data":[{"id":"gpt-5.1","object":"model"}]})";
    // Trailing spaces keep the JSON valid while setting its size exactly: the listing has 60
    // bytes, so an 8 MiB cap (8,388,608 bytes) takes 8,388,548 spaces.
    std::string body = listing + std::string(engine::model_list_cap - listing.size(), ' ');
    script("GET /v1/models", Reply{200, body, "application/octet-stream"});
    EXPECT_EQ(models_of(list(request("OpenAI", 1))), std::vector<std::string>{"gpt-5.1"});

    // Now 8,388,609 bytes, the smallest body that must be refused.
    body.push_back(' ');
    script("GET /v1/models", Reply{200, body, "application/octet-stream"});
    const auto listed = list(request("OpenAI", 2));
    ASSERT_TRUE(listed.result);
    ASSERT_FALSE(*listed.result);
    EXPECT_EQ(listed.result->error(), ProviderError(ProviderError::Unreadable{std::string(engine::model_list_too_large)}));

    // A JSON list, which the server sends compressed, is capped as it is read, not as it came.
    script("GET /v1/models", Reply{200, body + std::string(1 << 20, ' ')});
    // The body is 9,437,185 bytes once unpacked, but spaces compress to a small fraction of that.
    // A cap that counted the bytes on the wire would let it through.
    const auto compressed = list(request("OpenAI", 3));
    ASSERT_TRUE(compressed.result);
    ASSERT_FALSE(*compressed.result);
    EXPECT_EQ(compressed.result->error(),
              ProviderError(ProviderError::Unreadable{std::string(engine::model_list_too_large)}));
}

// A list sent in pieces without its length passes the cap while it is read: it is too large, as a
// list whose length was given; the server was reached.
TEST_F(ModelList, AListWithoutItsLengthIsCappedAsItIsRead) {
    struct Case {
        std::string_view provider;
        std::string_view route;
        std::string listing;
    };
    const Case cases[] = {
        {"OpenAI", "GET /v1/models", R"({"object":"list","data":[{"id":"gpt-5.1","object":"model"}]})"},
        {"Ollama", "GET /api/tags", R"({"models":[{"name":"qwen3:8b","model":"qwen3:8b"}]})"},
    };
    uint64_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        // Padded to exactly the cap, so the first listing of each case shows that the limit itself
        // is still accepted when no length was announced.
        Reply whole{200, c.listing + std::string(engine::model_list_cap - c.listing.size(), ' '), "application/octet-stream"};
        // Without a Content-Length the client cannot refuse the body from its head. The server
        // sends pieces of 65,536 bytes, so the cap is reached after 128 of them.
        whole.chunked = true;
        script(std::string(c.route), whole);
        const auto read = list(request(c.provider, ++number));
        ASSERT_TRUE(read.result);
        ASSERT_TRUE(*read.result) << errors::provider_error_text(read.result->error());
        EXPECT_EQ(read.result->value().size(), 1u);

        // script() was given a copy, so whole still has its body here. The extra 1 MiB makes 144
        // pieces, 16 of them past the cap.
        Reply over = whole;
        over.body.append(std::size_t{1} << 20, ' ');
        script(std::string(c.route), over);
        const auto listed = list(request(c.provider, ++number));
        ASSERT_TRUE(listed.result);
        ASSERT_FALSE(*listed.result);
        EXPECT_EQ(listed.result->error(), ProviderError(ProviderError::Unreadable{std::string(engine::model_list_too_large)}));
    }
}

TEST_F(ModelList, FailedExchangesBecomeTheResult) {
    // The last argument becomes the Retry-After header, and its 7 is the delay expected in the
    // RateLimited error below.
    script("GET /v1/models", Reply{429,
                                   R"({"error":{"message":"Rate limit reached for requests","type":"requests","code":"rate_limit_exceeded"}})",
                                   "application/json", "7"});
    auto listed = list(request("OpenAI", 1));
    ASSERT_FALSE(*listed.result);
    EXPECT_EQ(listed.result->error(), ProviderError(ProviderError::RateLimited{std::chrono::seconds(7)}));

    // OpenAI and Claude share this route. Replies are taken from its queue in order, one per
    // request, so each must be scripted and used up before the next listing.
    script("GET /v1/models", Reply{401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"});
    listed = list(request("Claude", 2));
    ASSERT_FALSE(*listed.result);
    EXPECT_EQ(listed.result->error().kind(), ProviderError::Kind::KeyRejected);

    // The status is a success, so it is the body alone that makes this listing fail.
    script("GET /v1/models", Reply{200, "<html>not a list</html>", "text/html"});
    listed = list(request("OpenAI", 3));
    ASSERT_FALSE(*listed.result);
    EXPECT_EQ(listed.result->error().kind(), ProviderError::Kind::Unreadable);

    // A user-supplied endpoint whose address cannot be used fails before anything is sent.
    auto unusable = request("OpenAICompatible", 4);
    unusable->settings.base_url = "ftp://127.0.0.1/v1";
    listed = list(std::move(unusable));
    ASSERT_FALSE(*listed.result);
    EXPECT_EQ(listed.result->error().kind(), ProviderError::Kind::Net);
    // Three requests for four listings: the one with the ftp address never reached the server.
    EXPECT_EQ(seen().size(), 3U);
}

TEST_F(ModelList, ANewerListingOfTheSameProviderWinsAndOthersRunBesideIt) {
    script("GET /v1/models", Reply::held());
    engine_->send(EngineCommand::ListModels{request("OpenAI", 1)});
    // The first request must have taken the held reply before the second listing starts. Otherwise
    // the newer listing could take it and wait until the server stops.
    ASSERT_TRUE(wait_requests(1));
    script("GET /v1/models", Reply{200, R"({"object":"list","data":[{"id":"gpt-5.1","object":"model"}]})"});
    EXPECT_EQ(models_of(list(request("OpenAI", 2))), std::vector<std::string>{"gpt-5.1"});
    script("GET /v1beta/models", Reply{200, R"({"models":[]})"});
    EXPECT_TRUE(models_of(list(request("Gemini", 3))).empty());
    // The replaced listing must stay silent: neither a list nor an error may have been posted
    // under number 1.
    for (const auto& e : events()) {
        const auto* listed = e.get_if<AppEvent::ModelsListed>();
        if (listed != nullptr) {
            EXPECT_NE(listed->request, 1U);
        }
    }
}

TEST_F(ModelList, AListingWhoseTokenFiresEndsWithNothing) {
    // These listings run straight on the run time, not through the engine, because an ending with
    // nothing is visible only in the return value. The closure hands them the network's client.
    const auto client = [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
        return std::ref(*network_.client);
    };
    script("GET /v1/models", Reply::held());
    net::CancellationToken token;
    auto job = network_.runtime->spawn(engine::list_models("OpenAI", request("OpenAI", 1), token, client));
    // Waiting for the request makes the cancel hit an exchange that is already under way.
    ASSERT_TRUE(wait_requests(1));
    token.cancel();
    auto ended = job.wait();
    // The outer value tells that the job itself ran to its end, the inner one that it produced no
    // listing.
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);

    // The token has already fired here, so the job ends before it sends anything and the request
    // count stays at 1.
    auto before = network_.runtime->block_on(engine::list_models("OpenAI", request("OpenAI", 2), token, client));
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);
    EXPECT_EQ(seen().size(), 1U);
}

}  // namespace
}  // namespace vellumary
