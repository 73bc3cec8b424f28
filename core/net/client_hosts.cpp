/*
 * Brings hosts to one text form, so that the allowed set can be searched by plain comparison, and
 * recognises the local machine from that form. add_host stores what normalize_host returns, and
 * is_local_host expects the same form; no name is looked up on the network.
 */
#include "core/net/client.h"

#include "core/net/ip_address.h"

#include <algorithm>

namespace vellumary::client {

namespace {

constexpr std::string_view loopback_name = "localhost";

}  // namespace

std::string normalize_host(std::string_view host) {
    if (host.size() > 1 && host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    while (host.ends_with('.')) host.remove_suffix(1);
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    if (const auto v4 = ip::parse_ipv4_dotted(lower)) return ip::format_ipv4(*v4);
    if (const auto v6 = ip::parse_ipv6(lower)) return ip::format_ipv6_canonical(*v6);
    return lower;
}

bool is_local_host(std::string_view normalized_host) {
    if (normalized_host == loopback_name) return true;
    if (const auto v4 = ip::parse_ipv4_dotted(normalized_host)) return (*v4 >> 24) == 127;
    const auto v6 = ip::parse_ipv6(normalized_host);
    if (!v6) return false;
    if (*v6 == ip::Ipv6{0, 0, 0, 0, 0, 0, 0, 1}) return true;
    return ip::is_ipv4_mapped(*v6) && ((*v6)[6] >> 8) == 127;
}

bool url_is_local(std::string_view url_text) {
    const auto parsed = url::parse(url_text);
    if (!parsed || !parsed->host()) return false;
    return is_local_host(normalize_host(*parsed->host()));
}

std::expected<void, NetError> add_host(HostSet& hosts, std::string_view url_text) {
    const auto parsed = url::parse(url_text);
    if (!parsed || !parsed->host()) return std::unexpected(NetError::InvalidUrl{});
    std::string host = *parsed->host();
    // An IPv6 host needs its brackets back, or its colons would fail the port test below.
    if (ip::parse_ipv6(host)) host = "[" + host + "]";
    const std::size_t bracket = host.find(']');
    const std::string_view after = bracket == std::string::npos ? std::string_view(host)
                                                                : std::string_view(host).substr(bracket + 1);
    if (after.find(':') != std::string_view::npos) return std::unexpected(NetError::InvalidUrl{});
    const auto rebuilt = url::parse("http://" + host + "/");
    // The host must survive a second parse as nothing but a host; text that turns into a user
    // name, path, query or fragment is refused before the set is touched.
    if (!rebuilt || !rebuilt->username().empty() || !rebuilt->password().empty() || rebuilt->path() != "/" ||
        rebuilt->query() || rebuilt->fragment() || !rebuilt->host() || rebuilt->host()->empty()) {
        return std::unexpected(NetError::InvalidUrl{});
    }
    hosts.insert(normalize_host(*rebuilt->host()));
    return {};
}

}  // namespace vellumary::client
