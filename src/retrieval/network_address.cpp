/*
 * Sorts the text of a host into local or public. parse_ip reads any accepted spelling of an IPv4
 * or IPv6 address into one 16-byte form, so that local can judge them all by their leading bytes.
 * Text that is no address is judged as a name, in lower case and without its closing dot. The
 * three public functions differ in what they answer for such text: public_ip says false,
 * local_host looks for localhost, and home_network_host also accepts the names usual on a home
 * network.
 */
#include "retrieval/network_address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"

namespace paperlark {

namespace {

// An IPv6 address; IPv4 as its mapped form ::ffff:a.b.c.d.
using Ip = std::array<std::uint8_t, 16>;

// A number of an IPv4 address as resolvers read it: "0x…" hex, a leading 0 octal, else
// decimal.
std::optional<std::uint32_t> ipv4_number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int base = 10;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() >= 2 && digits[0] == '0') {
        // A lone "0" does not come here and is read as decimal. "010" gives 8, and "08" is refused
        // because 8 is no octal digit.
        base = 8;
        digits.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Tested after every digit, so the 64-bit value cannot overflow however long the text is.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// "127.0.0.1", and the forms a resolver takes for it too ("127.1", "0x7f.1", "2130706433",
// "127.0.0.1.").
std::optional<std::uint32_t> ipv4(std::string_view text) {
    if (text.ends_with('.')) text.remove_suffix(1);
    std::array<std::uint32_t, 4> numbers{};
    std::size_t count = 0;
    for (;;) {
        const std::size_t dot = text.find('.');
        // Tested before a number is stored: a fifth one would be written past the array.
        if (count == numbers.size()) return std::nullopt;
        const auto number = ipv4_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // The last number fills the bytes that the others leave.
    std::uint32_t address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 0xFF) return std::nullopt;
        address |= numbers[i] << (24 - 8 * i);
    }
    const std::uint32_t last = numbers[count - 1];
    if (count > 1 && last >> (8 * (5 - count)) != 0) return std::nullopt;
    return address | last;
}

// Four decimal numbers, as the end of an IPv6 address has them.
std::optional<std::uint32_t> dotted_quad(std::string_view text) {
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        // The first three numbers must have a dot after them and the fourth must not, so "1.2.3"
        // and "1.2.3.4.5" both fail. Leading zeros stay decimal here, unlike in ipv4: "010" is 10.
        if ((dot == std::string_view::npos) != (i == 3)) return std::nullopt;
        const std::string_view digits = text.substr(0, dot);
        if (digits.empty() || digits.size() > 3) return std::nullopt;
        unsigned value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 0xFF) return std::nullopt;
        address = address << 8 | value;
        text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    }
    return address;
}

std::optional<Ip> ipv6(std::string_view text) {
    std::array<std::uint16_t, 8> groups{};
    std::size_t count = 0;
    std::optional<std::size_t> gap;  // where "::" stands
    if (text.starts_with("::")) {
        gap = 0;
        text.remove_prefix(2);
    } else if (text.starts_with(':')) {
        return std::nullopt;
    }
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        const std::string_view piece = text.substr(0, colon);
        if (piece.find('.') != std::string_view::npos) {
            const auto tail = dotted_quad(piece);
            // The dotted part fills two groups, so it must be the last piece and at most six
            // groups may stand before it.
            if (!tail || colon != std::string_view::npos || count > 6) return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>(*tail >> 16);
            groups[count++] = static_cast<std::uint16_t>(*tail & 0xFFFF);
            break;
        }
        if (count == groups.size() || piece.empty() || piece.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (const char c : piece) {
            const int digit = hex_value(c);
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
        if (text.starts_with(':')) {
            // A second "::" would leave it open how many zero groups each one stands for.
            if (gap) return std::nullopt;
            gap = count;
            text.remove_prefix(1);
        } else if (text.empty()) {
            // A single colon at the end is malformed; "1::" does not come here, because its second
            // colon was taken as the gap.
            return std::nullopt;
        }
    }
    // "::" stands for one group at least.
    if (gap ? count == groups.size() : count != groups.size()) return std::nullopt;
    Ip ip{};
    // Groups before the gap keep their place and those after it move to the end, leaving zeros
    // between. "fe80::1" has count 2 and gap 1: fe80 stays at 0, and 1 goes to 1 + 8 - 2 = 7.
    const std::size_t before = gap.value_or(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i < before ? i : i + groups.size() - count;
        ip[2 * at] = static_cast<std::uint8_t>(groups[i] >> 8);
        ip[2 * at + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return ip;
}

std::optional<Ip> parse_ip(std::string_view text) {
    if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
    if (text.find(':') != std::string_view::npos) return ipv6(text.substr(0, text.find('%')));
    const auto address = ipv4(text);
    if (!address) return std::nullopt;
    Ip ip{};
    // The mapped form, which local recognises by these two bytes and hands to local_ipv4.
    ip[10] = ip[11] = 0xFF;
    for (std::size_t i = 0; i < 4; ++i)
        ip[12 + i] = static_cast<std::uint8_t>(*address >> (24 - 8 * i));
    return ip;
}

// Takes the first two bytes of the address, which are enough for every range here. The masks cut
// out parts of a range: 100.64 to 100.127, and 172.16 to 172.31.
bool local_ipv4(std::uint8_t a, std::uint8_t b) {
    return a == 0 || a == 10 || a == 127 || (a == 100 && (b & 0xC0) == 64) ||
           (a == 169 && b == 254) || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168) ||
           (a >= 224 && a <= 239);
}

bool local(const Ip& ip) {
    bool zero_prefix = true;  // the first ten bytes
    for (std::size_t i = 0; i < 10; ++i) zero_prefix = zero_prefix && ip[i] == 0;
    // IPv4-mapped, and the old IPv4-compatible form, which holds :: and ::1 too.
    if (zero_prefix && ip[10] == ip[11] && (ip[10] == 0 || ip[10] == 0xFF))
        return local_ipv4(ip[12], ip[13]);
    return (ip[0] & 0xFE) == 0xFC || (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80) || ip[0] == 0xFF;
}

// The host in lower case without the dot that may end a full name.
std::string host_name(std::string_view host) {
    std::string name = ascii_lower(host);
    if (name.ends_with('.')) name.pop_back();
    return name;
}

bool names_localhost(std::string_view name) {
    // The dot in ".localhost" keeps out a name that merely ends in those letters, such as
    // "mylocalhost".
    return name == "localhost" || name.ends_with(".localhost");
}

}  // namespace

bool public_ip(std::string_view text) {
    const std::optional<Ip> ip = parse_ip(text);
    return ip && !local(*ip);
}

bool local_host(std::string_view host) {
    if (const std::optional<Ip> ip = parse_ip(host)) return local(*ip);
    // Only an IPv6 address has a colon: one that cannot be read is not taken as public.
    if (host.find(':') != std::string_view::npos) return true;
    return names_localhost(host_name(host));
}

bool home_network_host(std::string_view host) {
    if (local_host(host)) return true;
    // An address left at this point is public. Without this return, one written with no dot, such
    // as an IPv6 address, would pass below for a name of one label.
    if (parse_ip(host)) return false;
    const std::string name = host_name(host);
    return !name.empty() &&
           (name.find('.') == std::string::npos || name.ends_with(".local") ||
            name.ends_with(".lan") || name.ends_with(".home.arpa") || name.ends_with(".internal"));
}

}  // namespace paperlark
