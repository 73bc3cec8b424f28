// The HTTP client's rules on hosts: normalisation, the local-machine test and allowed-host sets.
#pragma once

#include "core/net/http_request.h"
#include "core/net/net_error.h"
#include "core/net/url.h"

#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vellumary::client {

// Normalised host texts (client::normalize_host); a member allows its host on every port.
using HostSet = std::unordered_set<std::string>;

// Brackets and trailing dots removed, ASCII lower-cased, an IP literal in canonical form.
[[nodiscard]] std::string normalize_host(std::string_view host);

// Only the loopback name and loopback addresses; never a name that merely resolves locally.
[[nodiscard]] bool is_local_host(std::string_view normalized_host);

[[nodiscard]] bool url_is_local(std::string_view url_text);

// Adds the URL's host; the set stays unchanged on failure.
[[nodiscard]] std::expected<void, NetError> add_host(HostSet& hosts, std::string_view url_text);

}  // namespace vellumary::client
