/*
 * Runs one table of network errors and their expected wording through both ways of getting the
 * text, the direct function and the fmt formatter, so that the two can't drift apart.
 */
#include "core/net/net_error.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

TEST(NetErrorText, EveryVariant) {
    // Whole durations print without a fraction (120s gives "120 s") and others keep it (1500ms
    // gives "1.5 s"). The two statuses differ in body and flag, but only the body's size reaches
    // the text: 0 and 65536 bytes.
    const std::pair<NetError, std::string_view> cases[] = {
        {NetError::InvalidUrl{}, "invalid URL"},
        {NetError::UnsupportedScheme{"ftp"}, "unsupported URL scheme ftp"},
        {NetError::HostNotAllowed{"evil.example"}, "host evil.example is not allowed"},
        {NetError::CredentialsOverHttp{"10.0.0.2"}, "refusing to send credentials to 10.0.0.2 over plain http"},
        {NetError::ClientUnavailable{"no TLS"}, "HTTP client unavailable: no TLS"},
        {NetError::Network{"connection refused"}, "network error: connection refused"},
        {NetError::NoAnswer{30s}, "no answer within 30 s"},
        {NetError::NoAnswer{120s}, "no answer within 120 s"},
        {NetError::NoAnswer{1500ms}, "no answer within 1.5 s"},
        {NetError::Stalled{600s}, "the answer stalled for 600 s"},
        {NetError::Cancelled{}, "cancelled"},
        {NetError::Status{404, "", false, std::nullopt}, "HTTP status 404 (0 bytes of body)"},
        {NetError::Status{404, std::string(65536, 'x'), true, std::nullopt}, "HTTP status 404 (65536 bytes of body)"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(errors::net_error_text(error), text);
        EXPECT_EQ(fmt::format("{}", error), text);
    }
}

}  // namespace
}  // namespace vellumary
