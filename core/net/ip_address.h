// IP address texts: parsing and the two written forms the program needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::ip {

using Ipv6 = std::array<uint16_t, 8>;

// Four decimal numbers 0 to 255 joined by ".", without leading zeros.
[[nodiscard]] std::optional<uint32_t> parse_ipv4_dotted(std::string_view text);
[[nodiscard]] std::string format_ipv4(uint32_t address);

// The IPv6 text form (hexadecimal groups, "::", a trailing dotted IPv4 part), without brackets.
[[nodiscard]] std::optional<Ipv6> parse_ipv6(std::string_view text);

// Lower-case groups with the first longest run of two or more zero groups written "::".
[[nodiscard]] std::string format_ipv6(const Ipv6& address);

// As format_ipv6, except that an IPv4-mapped address ends in its dotted IPv4 address.
[[nodiscard]] std::string format_ipv6_canonical(const Ipv6& address);

[[nodiscard]] bool is_ipv4_mapped(const Ipv6& address);

}  // namespace vellumary::ip
