#include "core/net/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumary {
namespace {

struct ParseCase {
    std::string_view input;
    std::optional<std::string_view> href;  // none: the text is not a URL
};

TEST(UrlParse, TableOfAbsoluteAddresses) {
    const ParseCase cases[] = {
        // Scheme and host lower-cased, an empty special path becoming "/", default ports dropped.
        {"HTTPS://Example.COM", "https://example.com/"},
        {"http://localhost:11434", "http://localhost:11434/"},
        {"https://example.com:443/x", "https://example.com/x"},
        {"http://example.com:80", "http://example.com/"},
        {"http://example.com:/", "http://example.com/"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"  https://example.com/\t\n ", "https://example.com/"},
        // A host name before a port without scheme is itself a scheme; an address is nothing.
        {"localhost:11434", "localhost:11434"},
        {"127.0.0.1:11434", std::nullopt},
        // IPv4 in its decimal, octal, hexadecimal and short forms.
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://127.000.0.1/", "http://127.0.0.1/"},
        {"http://192.168.1.10./", "http://192.168.1.10/"},
        {"http://256.0.0.1/", std::nullopt},
        {"http://1.2.3.4.5/", std::nullopt},
        {"http://1.2.3.09/", std::nullopt},
        // IPv6 literals.
        {"http://[::1]:11434/", "http://[::1]:11434/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://[::1/", std::nullopt},
        {"http://[1::2::3]/", std::nullopt},
        {"http://[::1.2.3]/", std::nullopt},
        // International names through UTS 46.
        {"https://B\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/"},
        {"https://XN--BCHER-KVA.de", "https://xn--bcher-kva.de/"},
        {"https://\xEF\xBC\xA5xample.com/", "https://example.com/"},
        {"https://a\xE2\x80\x8D" "b.com/", std::nullopt},
        {"http://%41.com/", "http://a.com/"},
        {"https://ex ample.com", std::nullopt},
        {"https://exa<mple.com", std::nullopt},
        // Credentials, query and fragment.
        {"https://user:pa:ss@host/", "https://user:pa%3Ass@host/"},
        {"https://a@b@host/", "https://a%40b@host/"},
        {"https://host/?", "https://host/?"},
        {"https://host/#", "https://host/#"},
        {"https://host/a b?c d'#e f", "https://host/a%20b?c%20d%27#e%20f"},
        {"https://host/a/./b/../c/%2e%2E/d", "https://host/a/d"},
        {"https://host/a/..", "https://host/"},
        // Other schemes.
        {"ftp://files.example/", "ftp://files.example/"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"file://localhost/tmp", "file:///tmp"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"foo://Host:99/p?q", "foo://Host:99/p?q"},
        {"foo:/a/b", "foo:/a/b"},
        // Not URLs.
        {"", std::nullopt},
        {"example.com", std::nullopt},
        {"http://", std::nullopt},
        {"http://user@/", std::nullopt},
        {"https://example.com:65536/", std::nullopt},
        {"https://example.com:8o/", std::nullopt},
        {"1http://example.com/", std::nullopt},
    };
    for (const auto& [input, href] : cases) {
        const auto parsed = url::parse(input);
        if (!href) {
            EXPECT_FALSE(parsed.has_value()) << input << " gave " << parsed->text();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << input;
        EXPECT_EQ(parsed->text(), *href) << input;
        // The written form reads back as itself.
        const auto again = url::parse(parsed->text());
        ASSERT_TRUE(again.has_value()) << input;
        EXPECT_EQ(again->text(), parsed->text()) << input;
    }
}

TEST(UrlParse, ComponentsAndOrigin) {
    const auto url = url::parse("https://User:Secret@Example.com:8443/v1/models?a=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "User");
    EXPECT_EQ(url->password(), "Secret");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/v1/models");
    EXPECT_EQ(url->query(), "a=1");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_EQ(url->origin(), "https://example.com:8443");

    const auto plain = url::parse("http://localhost:80/x");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port(), std::nullopt);
    EXPECT_EQ(plain->port_or_default(), 80);
    EXPECT_FALSE(plain->query().has_value());
    EXPECT_FALSE(plain->fragment().has_value());
    EXPECT_EQ(plain->origin(), "http://localhost");

    const auto opaque = url::parse("localhost:11434");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->scheme(), "localhost");
    EXPECT_FALSE(opaque->host().has_value());
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(opaque->origin(), "null");

    const auto v6 = url::parse("http://[::1]:11434/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "[::1]");
    EXPECT_EQ(v6->origin(), "http://[::1]:11434");
}

TEST(UrlParse, RelativeReferencesResolveAgainstTheBase) {
    const auto base = url::parse("https://host:8443/a/b?q#f");
    ASSERT_TRUE(base);
    const ParseCase cases[] = {
        {"c", "https://host:8443/a/c"},
        {"/next", "https://host:8443/next"},
        {"?x", "https://host:8443/a/b?x"},
        {"#y", "https://host:8443/a/b?q#y"},
        {"", "https://host:8443/a/b?q"},
        {"../up", "https://host:8443/up"},
        {"//other/p", "https://other/p"},
        {"https:rel", "https://host:8443/a/rel"},
        {"http://elsewhere/", "http://elsewhere/"},
        {"http://[bad/", std::nullopt},
    };
    for (const auto& [input, href] : cases) {
        const auto parsed = url::parse(input, &*base);
        if (!href) {
            EXPECT_FALSE(parsed.has_value()) << input;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << input;
        EXPECT_EQ(parsed->text(), *href) << input;
    }

    const auto opaque = url::parse("mailto:x");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(url::parse("#f", &*opaque)->text(), "mailto:x#f");
    EXPECT_FALSE(url::parse("y", &*opaque).has_value());
    EXPECT_FALSE(url::parse("y").has_value());
}

TEST(UrlEdit, QuerySegmentsAndFragment) {
    auto url = *url::parse("https://h.example/v1beta/?a=b#frag");
    url.set_query(std::nullopt);
    url.clear_fragment();
    ASSERT_TRUE(url.push_segment("models"));
    ASSERT_TRUE(url.push_segment("tuned/x y%:gen"));
    url.set_query("alt=sse");
    EXPECT_EQ(url.text(), "https://h.example/v1beta/models/tuned%2Fx%20y%25:gen?alt=sse");
    EXPECT_EQ(url.path(), "/v1beta/models/tuned%2Fx%20y%25:gen");
    auto opaque = *url::parse("mailto:someone");
    EXPECT_FALSE(opaque.push_segment("x"));
    url.set_query("q=\"x\"");
    EXPECT_EQ(url.query(), "q=%22x%22");
}

}  // namespace
}  // namespace vellumary
