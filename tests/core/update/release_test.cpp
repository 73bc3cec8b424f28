/*
 * Checks the parts of the update check that need no network: comparing versions, reading the
 * service's JSON answer, filtering download links and printing errors. The tests share no state
 * and call the functions directly on literals. Doubtful input has one outcome throughout: an odd
 * version is not newer, an odd body gives no release and an odd link gives no address.
 */
#include "core/update/release.h"

#include <gtest/gtest.h>

namespace vellumary::update {
namespace {

// Builds a release with only the two fields that is_newer_than is tested on; the rest keep their
// defaults.
Release offering(std::string version, bool available = true) {
    Release release;
    release.latest_version = std::move(version);
    release.update_available = available;
    return release;
}

TEST(UpdateVersions, NewerThanTheRunningVersion) {
    struct Case {
        std::string_view latest;
        bool newer;
    };
    const Case cases[] = {
        {"2.1.22", true},  {"v2.1.22", true},         {" 2.2 ", true},        {"3", true},
        {"2.1.22+build.5", true}, {"2.1.21", false}, {"2.1.21.0", false},    {"2.1.21+7", false},
        {"2.1.22-beta", false},   {"2.1..22", false}, {"2.1.22.0.1", false}, {"2.1.x", false},
        {"", false},              {"+2", false},      {"2.1.20", false},     {"007", true},
        {"18446744073709551616", false}, {"18446744073709551615", true}, {"V3", true}, {"vv3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(offering(std::string(c.latest)).is_newer_than("2.1.21"), c.newer) << c.latest;
    // The service's flag has to agree: even version 99 is not offered without it.
    EXPECT_FALSE(offering("99", false).is_newer_than("2.1.21"));
    // An unreadable running version also means no update, whatever is on offer.
    EXPECT_FALSE(offering("3").is_newer_than("not a version"));
    EXPECT_EQ(parse_version("007.1"), (std::vector<uint64_t>{7, 1}));
}

TEST(UpdateAnswer, ObjectAndArrayForms) {
    // The two raw strings join into one body. Unknown keys are skipped, both at the top level and
    // inside the changelog.
    const auto full = read_release(
        R"( {"latestVersion":"2.2.0","updateAvailable":true,"changelog":{"version":"2.2.0","text":"Faster","extra":1},)"
        R"("blogPageUrl":"https://orbenfeld.com/blog","downloadUrl":null,"other":[1,2]} )");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->latest_version, "2.2.0");
    EXPECT_TRUE(full->update_available);
    EXPECT_EQ(full->changelog, (Changelog{"2.2.0", "Faster"}));
    EXPECT_EQ(full->blog_page_url, "https://orbenfeld.com/blog");
    EXPECT_EQ(full->download_url, std::nullopt);

    // In the array form the position names the field: version, flag, changelog, blog page,
    // download link. Trailing elements may be left out.
    EXPECT_EQ(read_release(R"(["2.2.0", true])"), read_release(R"({"latestVersion":"2.2.0","updateAvailable":true})"));
    EXPECT_EQ(read_release(R"(["2.2.0",true,["2.2.0","notes"],null,"https://orbenfeld.com/d"])")->changelog,
              (Changelog{"2.2.0", "notes"}));
    const auto empty = read_release("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Release{});
    EXPECT_FALSE(empty->is_newer_than("2.1.21"));
    // A null field reads the same as a missing one.
    EXPECT_EQ(read_release(R"({"latestVersion":null,"updateAvailable":null,"changelog":null})"), Release{});
}

TEST(UpdateAnswer, UnreadableBodies) {
    // Among these are a repeated key, text after the closing brace, values of the wrong type and
    // an array with a sixth element, one more than there are fields.
    const std::string_view bodies[] = {
        "",
        "not json",
        R"({"latestVersion":"2.2.0","latestVersion":"2.3.0"})",
        R"({"latestVersion":"2.2.0"} x)",
        R"({"latestVersion":2.2})",
        R"({"updateAvailable":"yes"})",
        R"({"changelog":"text"})",
        R"({"downloadUrl":5})",
        R"(["2.2.0",true,null,null,null,"sixth"])",
        "42",
    };
    for (const auto body : bodies) EXPECT_FALSE(read_release(body)) << body;
    // The nesting is balanced, but 200 levels of arrays do not form a release.
    EXPECT_FALSE(read_release(std::string(200, '[') + std::string(200, ']')));
}

TEST(UpdateLinks, OnlyHttpsLinksToTheMakersHost) {
    struct Case {
        std::string_view link;
        std::optional<std::string_view> result;
    };
    // An accepted link comes back normalised: trimmed, scheme and host in lower case, port 443
    // dropped and an empty path made "/". The host must be the given one or end in a dot plus it,
    // so "evilorbenfeld.com" fails although it ends in the same letters.
    const Case cases[] = {
        {"https://orbenfeld.com/download", "https://orbenfeld.com/download"},
        {"  HTTPS://Get.Orbenfeld.COM  ", "https://get.orbenfeld.com/"},
        {"https://a.b.orbenfeld.com:443/x", "https://a.b.orbenfeld.com/x"},
        {"http://orbenfeld.com/download", std::nullopt},
        {"https://orbenfeld.com:8443/download", std::nullopt},
        {"https://user@orbenfeld.com/", std::nullopt},
        {"https://user:pw@orbenfeld.com/", std::nullopt},
        {"https://93.184.216.34/", std::nullopt},
        {"https://[::1]/", std::nullopt},
        {"https://evilorbenfeld.com/", std::nullopt},
        {"https://orbenfeld.com.evil.example/", std::nullopt},
        {"not a link", std::nullopt},
        {"https://xn--bcher-kva.orbenfeld.com/", "https://xn--bcher-kva.orbenfeld.com/"},
    };
    for (const auto& c : cases) {
        const auto trusted = is_trusted_download_url(c.link, "orbenfeld.com");
        EXPECT_EQ(trusted.has_value(), c.result.has_value()) << c.link;
        // Both are checked before reading them; a mismatch was already reported above.
        if (trusted && c.result) {
            EXPECT_EQ(*trusted, *c.result);
        }
    }
}

TEST(UpdateErrors, DebugForms) {
    EXPECT_EQ(UpdateError(UpdateError::NoRelease{}).debug(), "NoRelease");
    EXPECT_EQ(UpdateError(UpdateError::Http{503}).debug(), "Http(503)");
    EXPECT_EQ(UpdateError(UpdateError::Timeout{}).debug(), "Timeout");
    // Quotes, backslashes and newlines are escaped, which keeps the debug form on one line.
    EXPECT_EQ(UpdateError(UpdateError::Network{"say \"no\"\\\n"}).debug(), R"(Network("say \"no\"\\\n"))");
    EXPECT_EQ(UpdateError(UpdateError::Unreadable{}).debug(), "Unreadable");
}

}  // namespace
}  // namespace vellumary::update
