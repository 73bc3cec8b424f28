/*
 * Turns a network failure into one line of text by visiting the variant inside it; the two
 * time-out cases share one way of writing seconds.
 */
#include "core/net/net_error.h"

namespace vellumary::errors {

namespace {

// Seconds as the shortest text of their 32-bit floating-point value: 30 s is "30", 1.5 s "1.5".
[[nodiscard]] std::string seconds_text(std::chrono::nanoseconds duration) {
    // The narrowing to float bounds the digits: 1,234,567,891 ns prints as 1.2345679, not
    // 1.234567891.
    return fmt::format("{}", static_cast<float>(std::chrono::duration<double>(duration).count()));
}

// std::visit needs a call that fits each alternative, so a new failure kind does not compile until
// it has an overload here.
struct TextOf {
    std::string operator()(const NetError::InvalidUrl&) const { return "invalid URL"; }
    std::string operator()(const NetError::UnsupportedScheme& e) const {
        return fmt::format("unsupported URL scheme {}", e.scheme);
    }
    std::string operator()(const NetError::HostNotAllowed& e) const {
        return fmt::format("host {} is not allowed", e.host);
    }
    std::string operator()(const NetError::CredentialsOverHttp& e) const {
        return fmt::format("refusing to send credentials to {} over plain http", e.host);
    }
    std::string operator()(const NetError::ClientUnavailable& e) const {
        return fmt::format("HTTP client unavailable: {}", e.text);
    }
    std::string operator()(const NetError::Network& e) const { return fmt::format("network error: {}", e.text); }
    std::string operator()(const NetError::NoAnswer& e) const {
        return fmt::format("no answer within {} s", seconds_text(e.after));
    }
    std::string operator()(const NetError::Stalled& e) const {
        return fmt::format("the answer stalled for {} s", seconds_text(e.after));
    }
    std::string operator()(const NetError::Cancelled&) const { return "cancelled"; }
    std::string operator()(const NetError::Status& e) const {
        // The size is that of the kept bytes, so an answer cut at 65,536 reports 65536 whatever
        // its full length.
        return fmt::format("HTTP status {} ({} bytes of body)", e.status, e.body.size());
    }
};

}  // namespace

std::string net_error_text(const NetError& error) { return std::visit(TextOf{}, error.value); }

}  // namespace vellumary::errors
