// SHA-1 (FIPS 180-4) and the name-based UUIDs made with it (RFC 4122 version 5), for
// identifiers that stay the same for the same book and names that stay the same for the
// same bytes. Not for anything secret.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace paperlark {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Uuid = std::array<std::uint8_t, 16>;

Sha1Digest sha1(std::string_view bytes);
// The digest as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

// The URL namespace of RFC 4122: names that are addresses.
inline constexpr Uuid kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// Lower-case "xxxxxxxx-xxxx-5xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v5(const Uuid& name_space, std::string_view name);

}  // namespace paperlark
