/*
 * Tests the client's pure decisions, those made before a request is sent and on the heads and
 * errors that come back. Before sending, the target is checked for scheme, allowed host and
 * credentials over plain HTTP, and gets a route. Afterwards come the helpers that read header
 * values, classify content types, resolve redirects and turn curl's messages into errors. Most
 * cases are table rows of input and expected result, so a new rule is usually a new row.
 */
#include "core/net/client.h"

#include <gtest/gtest.h>

namespace vellumary::client {
namespace {

// Throws on a URL that does not parse, so a mistyped row stops the test instead of dereferencing
// an empty result.
HttpRequest request_to(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return HttpRequest(HttpMethod::Get, std::move(*parsed));
}

// The route follows the host, not the scheme: loopback is Direct even over https, and other
// allowed hosts are Proxied. Credentials are refused only over http to a host that is not
// loopback.
TEST(ClientCheckTarget, SchemesHostsAndCredentials) {
    const HostSet hosts{"127.0.0.1", "api.example.test", "::1"};
    struct Case {
        const char* url;
        std::optional<const char*> header;  // a header name with a dummy value
        std::expected<Route, NetError> expected;
    };
    // Query names are decoded and compared whole, in any case: access%5Ftoken becomes access_token
    // and counts, while keys and monkey do not. Empty pairs, as in ?&&Token, do not hide the name
    // after them.
    const Case cases[] = {
        {"ftp://api.example.test/x", {}, std::unexpected(NetError::UnsupportedScheme{"ftp"})},
        {"file:///etc/passwd", {}, std::unexpected(NetError::UnsupportedScheme{"file"})},
        {"https://other.example.test/v1", {}, std::unexpected(NetError::HostNotAllowed{"other.example.test"})},
        {"https://API.Example.Test./v1", {}, Route::Proxied},
        {"https://api.example.test/v1", "authorization", Route::Proxied},
        {"http://127.0.0.1:11434/api/tags", "authorization", Route::Direct},
        {"https://127.0.0.1/x", {}, Route::Direct},
        {"http://[::1]:8080/x", "x-api-key", Route::Direct},
        {"http://api.example.test/v1", {}, Route::Proxied},
        {"http://api.example.test/v1", "x-api-key", std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://user@api.example.test/v1", {}, std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://:pw@api.example.test/v1", {}, std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://api.example.test/v1?API_KEY=1", {}, std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://api.example.test/v1?a=1&access%5Ftoken=2", {}, std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://api.example.test/v1?&&Token", {}, std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://api.example.test/v1?keys=1&monkey=2&api+key=3", {}, Route::Proxied},
        // Header names count in any case.
        {"http://api.example.test/v1", "Authorization", std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://api.example.test/v1", "X-Api-Key", std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://api.example.test/v1", "X-GOOG-API-KEY", std::unexpected(NetError::CredentialsOverHttp{"api.example.test"})},
        {"http://api.example.test/v1", "Content-Type", Route::Proxied},
    };
    for (const auto& c : cases) {
        auto request = request_to(c.url);
        // The value is a dummy, as the expected results differ by header name alone.
        if (c.header) request.headers.emplace_back(*c.header, "secret");
        EXPECT_EQ(check_target(request, hosts), c.expected) << c.url;
    }
    EXPECT_EQ(check_target(request_to("https://api.example.test/"), HostSet{}),
              std::unexpected(NetError::HostNotAllowed{"api.example.test"}))
        << "an empty set refuses every request";
}

TEST(ClientCarriesCredentials, KeyHeadersUserInfoAndQueryNames) {
    for (const char* name : {"authorization", "x-api-key", "x-goog-api-key", "Authorization", "X-Api-Key", "X-GOOG-API-KEY"}) {
        auto request = request_to("https://h.test/");
        request.headers.emplace_back(name, "k");
        EXPECT_TRUE(carries_credentials(request)) << name;
    }
    auto plain = request_to("https://h.test/");
    plain.headers.emplace_back("content-type", "application/json");
    EXPECT_FALSE(carries_credentials(plain));
    // A name counts without a value or an equals sign, and %5f is decoded to an underscore before
    // the comparison.
    for (const char* url : {"https://h.test/?key=1", "https://h.test/?Key", "https://h.test/?ApiKey=", "https://h.test/?api%5fkey=x",
                            "https://h.test/?x=1&token=2"}) {
        EXPECT_TRUE(carries_credentials(request_to(url))) << url;
    }
    // A longer name, a value equal to key and a path segment called key are not credentials: only
    // whole query names are compared.
    for (const char* url : {"https://h.test/?keyx=1", "https://h.test/?x=key", "https://h.test/key?x"}) {
        EXPECT_FALSE(carries_credentials(request_to(url))) << url;
    }
}

TEST(ClientHeaderText, PrintableShortTrimmed) {
    // 64 characters pass and 65 do not. A control character, DEL or a non-ASCII byte refuses the
    // whole value rather than being cut out, and a value of spaces alone counts as absent.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"20", "20"},
        {"  20  ", "20"},
        {"Wed, 21 Oct 2025 07:28:00 GMT", "Wed, 21 Oct 2025 07:28:00 GMT"},
        {std::string(64, '1'), std::string(64, '1')},
        {std::string(65, '1'), std::nullopt},
        {"2\t0", std::nullopt},
        {"2\x7f", std::nullopt},
        {"\xc3\xa9", std::nullopt},
        {"    ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(header_text(value), expected) << value;
}

TEST(ClientContentKind, Table) {
    // Parameters after the semicolon and letter case do not matter. The +json suffix is enough by
    // itself, but a bare json without a slash is not a JSON type, and an empty type equals a
    // missing header.
    const std::pair<std::optional<std::string_view>, ContentKind> cases[] = {
        {"Application/JSON; charset=utf-8", ContentKind::Json},
        {"text/json", ContentKind::Json},
        {"application/problem+json", ContentKind::Json},
        {"audio/mpeg", ContentKind::Other},
        {"json", ContentKind::Other},
        {"+json", ContentKind::Json},
        {"", ContentKind::None},
        {"; charset=utf-8", ContentKind::None},
        {std::nullopt, ContentKind::None},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(content_kind(value), expected) << value.value_or("(none)");
}

TEST(ClientRedirectTarget, ResolvesAgainstTheRequest) {
    // The base has a path of two segments and a query, so a relative target shows what is kept:
    // other replaces chat, keeps v1 and loses x=1.
    const auto base = *url::parse("https://api.example.test/v1/chat?x=1");
    EXPECT_EQ(redirect_target("/next", base)->text(), "https://api.example.test/next");
    EXPECT_EQ(redirect_target("other", base)->text(), "https://api.example.test/v1/other");
    EXPECT_EQ(redirect_target("https://elsewhere.test/a", base)->text(), "https://elsewhere.test/a");
    EXPECT_FALSE(redirect_target(std::nullopt, base).has_value());
    EXPECT_FALSE(redirect_target("http://[bad", base).has_value());
}

TEST(ClientDescribeError, ChainsCausesAndDropsTheUrl) {
    const std::string url = "https://api.example.test/v1/chat?key=secret";
    // The outer message comes first and its cause follows after a colon. Cutting the URL out of
    // the cause leaves the two spaces around it, hence the double space expected below; the key in
    // the query goes with it.
    const auto error = describe_error({"Couldn't connect to server", {"Failed to connect to " + url + " port 443"}}, url);
    EXPECT_EQ(errors::net_error_text(error), "network error: Couldn't connect to server: Failed to connect to  port 443");
    EXPECT_EQ(describe_error({"Timeout was reached", {}}, url), NetError(NetError::Network{"Timeout was reached"}));
}

}  // namespace
}  // namespace vellumary::client
