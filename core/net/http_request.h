// The record in which every request travels to the HTTP client.
#pragma once

#include "core/net/url.h"
#include "core/base/secret_string.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary {

enum class HttpMethod : uint8_t { Get, Head, Post };

// A header value may be a credential, so every value lives in wiped memory.
struct Header {
    Header(std::string_view name_, std::string_view value_) : name(name_), value(value_) {}

    std::string name;  // lower case
    SecretString value;

    friend bool operator==(const Header&, const Header&) = default;
};

struct HttpRequest {
    HttpRequest(HttpMethod method_, url::Url url_) : url(std::move(url_)), method(method_) {}

    url::Url url;
    std::vector<Header> headers;  // sent in this order; never a key header from an adapter
    std::optional<std::string> body;
    HttpMethod method;
    // Only for a chat request to the keyless local server: selects the longer answer deadline.
    bool keyless_local = false;
    std::optional<std::chrono::nanoseconds> answer_deadline;
    std::optional<std::chrono::nanoseconds> stall_limit;

    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

}  // namespace vellumary
