/*
 * Checks which addresses a request may go to and when it receives the key. One function joins a
 * provider's base and a path, another collects the permitted host names, and authorize compares
 * the exact origin before adding at most one header. The built-in entries have fixed origins,
 * while the custom server and the local server come from addresses passed in by the caller. The
 * tests only build and compare values, so none of the hosts is contacted.
 */
#include "core/providers/targets.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view local_server = "http://localhost:11434";

const ProviderInfo& entry(std::string_view id) { return *catalog::find(id); }

// Sets body, header, flag and stall limit so that a later comparison of whole requests notices if
// authorize loses or alters one of them.
HttpRequest request_to(std::string_view address) {
    HttpRequest request(HttpMethod::Post, *url::parse(address));
    request.headers.emplace_back("content-type", "application/json");
    request.body = "{}";
    request.keyless_local = true;
    request.stall_limit = 600s;
    return request;
}

TEST(ProviderUrl, JoinsTheBaseAndThePath) {
    // An entry with a fixed address needs no base from the user, so an empty one is fine here.
    const auto models = client::provider_url(entry("OpenRouter"), "", "/api/v1/models");
    ASSERT_TRUE(models);
    EXPECT_EQ(models->text(), "https://openrouter.ai/api/v1/models");
    // The path replaces that of the base instead of being appended: "/v1/" and "/v1" give "/v1",
    // not "/v1/v1".
    const auto custom = client::provider_url(entry("OpenAICompatible"), "https://llm.example.com/v1/", "/v1");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->text(), "https://llm.example.com/v1");
    const auto ollama = client::provider_url(entry("Ollama"), "http://[::1]:11434/", "/api/tags");
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->text(), "http://[::1]:11434/api/tags");
    // Plain http is accepted for the loopback address above but refused for a custom server on
    // another machine, even in a private range. The error names the scheme, not the host.
    const auto refused = client::provider_url(entry("OpenAICompatible"), "http://10.1.1.1/", "/v1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), NetError{NetError::UnsupportedScheme{"http"}});
}

TEST(AllowedHosts, CatalogueHostsPlusTheUsersServer) {
    const client::HostSet catalogue = client::catalog_hosts(local_server);
    // "localhost" comes from the local server's address. The custom entry adds nothing, as it has
    // no host of its own.
    EXPECT_EQ(catalogue, (client::HostSet{"api.openai.com", "api.anthropic.com", "generativelanguage.googleapis.com",
                                          "api.x.ai", "localhost", "ollama.com", "openrouter.ai",
                                          "router.huggingface.co"}));
    // A local-server address that does not resolve contributes nothing.
    EXPECT_EQ(client::catalog_hosts("localhost:11434").size(), 7u);

    const auto& custom = entry("OpenAICompatible");
    EXPECT_EQ(client::allowed_hosts_for(custom, "", local_server), catalogue);
    EXPECT_EQ(client::allowed_hosts_for(custom, std::nullopt, local_server), catalogue);
    auto with_server = catalogue;
    with_server.insert("llm.example.com");
    // The host is stored in lower case, without port or path. The set is therefore coarser than
    // the check in authorize, which compares ports as well.
    EXPECT_EQ(client::allowed_hosts_for(custom, "https://LLM.example.com:8443/v1", local_server), with_server);
    // A server address that is refused for plain http adds no host, and this is no error: the set
    // simply stays as it was.
    EXPECT_EQ(client::allowed_hosts_for(custom, "http://192.168.1.5:8080", local_server), catalogue);
    // Another entry never adds the custom server's host.
    EXPECT_EQ(client::allowed_hosts_for(entry("OpenAI"), "https://llm.example.com", local_server), catalogue);
}

// A row with neither header nor error expects the request to come back unchanged.
struct AuthorizeCase {
    std::string_view id;
    std::string_view target;
    std::optional<std::string_view> key;
    std::optional<std::pair<std::string_view, std::string_view>> header;  // the header added, if any
    std::optional<ProviderError> error;
};

TEST(Authorize, KeyOnlyForTheExactOriginInEveryStyle) {
    const auto host_refused = [](std::string host) {
        return ProviderError{ProviderError::Net{NetError::HostNotAllowed{std::move(host)}}};
    };
    const ProviderError no_key = ProviderError::NoKey{};
    const ProviderError bad_key = ProviderError::Unreadable{"an API key not valid in a header"};
    // The origin is checked first, so a wrong host is reported even when the key is missing too.
    // Port 443 written out equals the https default. The key is trimmed, including no-break
    // spaces; a blank one counts as missing. Inside the key a tab may stay, but a no-break space
    // or a control such as 0x01 makes it invalid. The header name depends on the entry, and
    // "Bearer " goes in front just for the authorization header.
    const AuthorizeCase cases[] = {
        {"OpenAI", "https://api.openai.com/v1/chat/completions", "sk-1", {{"authorization", "Bearer sk-1"}}, {}},
        {"OpenAI", "https://api.openai.com/v1/x", "  sk-1\u00A0\n", {{"authorization", "Bearer sk-1"}}, {}},
        {"OpenAI", "https://api.openai.com:443/v1/x", "sk-1", {{"authorization", "Bearer sk-1"}}, {}},
        {"OpenAI", "https://api.openai.com/v1/x", "   ", {}, no_key},
        {"OpenAI", "https://api.openai.com/v1/x", std::nullopt, {}, no_key},
        {"OpenAI", "https://api.openai.com/v1/x", "sk\u00A0inside", {}, bad_key},
        {"OpenAI", "https://api.openai.com/v1/x", "sk-\x01", {}, bad_key},
        {"OpenAI", "https://api.openai.com/v1/x", "sk-\tx", {{"authorization", "Bearer sk-\tx"}}, {}},
        // Another port, plain http or another host is refused before the key is looked at.
        {"OpenAI", "https://api.openai.com:8443/v1/x", "sk-1", {}, host_refused("api.openai.com")},
        {"OpenAI", "http://api.openai.com/v1/x", "sk-1", {}, host_refused("api.openai.com")},
        {"OpenAI", "https://api.openai.com.evil.example/v1", std::nullopt, {}, host_refused("api.openai.com.evil.example")},
        {"OpenAI", "https://api.anthropic.com/v1/x", "sk-1", {}, host_refused("api.anthropic.com")},
        {"Claude", "https://api.anthropic.com/v1/messages", "ant-1", {{"x-api-key", "ant-1"}}, {}},
        {"Claude", "https://api.anthropic.com/v1/messages", "", {}, no_key},
        {"Gemini", "https://generativelanguage.googleapis.com/v1beta/models", "g-1", {{"x-goog-api-key", "g-1"}}, {}},
        {"OllamaCloud", "https://ollama.com/v1/chat/completions", "oc", {{"authorization", "Bearer oc"}}, {}},
        // The keyless local server never gets a key, even when one is given.
        {"Ollama", "http://localhost:11434/v1/chat/completions", "stray", {}, {}},
        {"Ollama", "http://localhost:11435/v1/chat/completions", std::nullopt, {}, host_refused("localhost")},
        {"Ollama", "http://127.0.0.1:11434/v1/chat/completions", std::nullopt, {}, host_refused("127.0.0.1")},
        // The user's server: a key is optional.
        {"OpenAICompatible", "https://llm.example.com/v1/chat/completions", std::nullopt, {}, {}},
        {"OpenAICompatible", "https://llm.example.com/v1/chat/completions", "k", {{"authorization", "Bearer k"}}, {}},
        {"OpenAICompatible", "https://llm.example.com:444/v1/chat", "k", {}, host_refused("llm.example.com")},
        {"OpenAICompatible", "mailto:a@llm.example.com", "k", {}, host_refused("")},
    };
    for (const auto& c : cases) {
        const HttpRequest original = request_to(c.target);
        // The same custom base goes to every row, which also shows that the built-in entries keep
        // their own origins and ignore it.
        const std::optional<std::string_view> base_url = "https://llm.example.com/v1";
        const auto got = client::authorize(original, entry(c.id), base_url, local_server, c.key);
        if (c.error) {
            ASSERT_FALSE(got) << c.id << " " << c.target;
            EXPECT_EQ(got.error(), *c.error) << c.id << " " << c.target << ": " << errors::provider_error_text(got.error());
            continue;
        }
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a success.
        ASSERT_TRUE(got) << c.id << " " << c.target << ": " << errors::provider_error_text(got.error());
        // Starting from the original and adding just the expected header proves that nothing else
        // was touched.
        HttpRequest expected = original;
        if (c.header) expected.headers.emplace_back(std::string(c.header->first), c.header->second);
        EXPECT_EQ(*got, expected) << c.id << " " << c.target;
    }
}

TEST(Authorize, AnUnresolvableBaseIsASettingError) {
    // Without a base there is no origin to compare with, so the error is an invalid URL and not a
    // refused host.
    const auto got = client::authorize(request_to("https://llm.example.com/v1"), entry("OpenAICompatible"),
                                       std::nullopt, local_server, "k");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ProviderError{ProviderError::Net{NetError::InvalidUrl{}}});
}

}  // namespace
}  // namespace vellumary
