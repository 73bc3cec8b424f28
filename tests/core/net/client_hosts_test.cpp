/*
 * Checks how a host is brought to one normal form, how a normalised host is judged local, and how
 * a URL goes through parsing before either step. Allowed hosts are kept and compared as text, so
 * two spellings of one host must come out equal. The tests need no network, since each works on
 * strings alone.
 */
#include "core/net/client.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(NormalizeHost, Table) {
    // Brackets and trailing dots go, and ASCII letters are lowered while other bytes stay. IPv6 is
    // shortened at the first of two equally long zero runs, and 7F00:1 in a mapped address becomes
    // its dotted form.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[::1]", "::1"},
        {"LocalHost.", "localhost"},
        {"localhost...", "localhost"},
        {"[0:0:0:0:0:0:0:1]", "::1"},
        {"127.000.0.1", "127.000.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"[::FFFF:7F00:1]", "::ffff:127.0.0.1"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"[2001:db8::]", "2001:db8::"},
        {"Example.COM", "example.com"},
        {"B\xC3\x9C" "CHER.de", "b\xC3\x9C" "cher.de"},
        {"[", "["},
        {"", ""},
    };
    for (const auto& [host, normalised] : cases) EXPECT_EQ(client::normalize_host(host), normalised) << host;
}

TEST(IsLocalHost, OnlyTheLoopbackNameAndAddresses) {
    for (std::string_view host : {"localhost", "127.0.0.1", "127.255.255.254", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(client::is_local_host(host)) << host;
    }
    // The input must already be normalised: brackets or capitals make even a loopback host count
    // as remote.
    for (std::string_view host : {"0.0.0.0", "10.0.0.1", "::", "localhost.example", "localhostx", "a.localhost",
                                  "::ffff:10.0.0.1", "::2", "128.0.0.1", "[::1]", "LOCALHOST"}) {
        EXPECT_FALSE(client::is_local_host(host)) << host;
    }
}

TEST(UrlIsLocal, ParsesThenNormalises) {
    EXPECT_TRUE(client::url_is_local("http://LOCALHOST.:11434/"));
    EXPECT_TRUE(client::url_is_local("http://[::1]:11434"));
    // The URL parser reads the hexadecimal number as an IPv4 address: 7f is 127 and the last byte
    // is 1.
    EXPECT_TRUE(client::url_is_local("https://0x7f000001/"));
    EXPECT_TRUE(client::url_is_local("http://[::ffff:127.0.0.1]/"));
    EXPECT_FALSE(client::url_is_local("http://192.168.1.20:11434"));
    EXPECT_FALSE(client::url_is_local("localhost:11434"));  // a scheme "localhost", no host
    EXPECT_FALSE(client::url_is_local("127.0.0.1:11434"));  // not a URL
}

TEST(AddHost, AddsTheNormalisedHostWithoutPort) {
    client::HostSet hosts;
    ASSERT_TRUE(client::add_host(hosts, "https://API.Example.com:8443/v1"));
    ASSERT_TRUE(client::add_host(hosts, "http://[::1]:11434/"));
    // Differs from the first URL in case, port and path only, so the set stays at two hosts.
    ASSERT_TRUE(client::add_host(hosts, "https://api.example.com/other"));
    EXPECT_EQ(hosts, (client::HostSet{"api.example.com", "::1"}));

    const auto refused = client::add_host(hosts, "not a url");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), NetError{NetError::InvalidUrl{}});
    EXPECT_FALSE(client::add_host(hosts, "mailto:someone@example.com"));
    EXPECT_EQ(hosts.size(), 2u);
}

}  // namespace
}  // namespace vellumary
