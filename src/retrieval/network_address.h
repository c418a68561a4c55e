// Addresses of the user's own machine and network, told from their text alone: no name
// is looked up and no system call made. What keeps a book's pictures away from the
// user's router, printer or local services; it does not say where a name leads.
#pragma once

#include <string_view>

namespace paperlark {

// Whether the text is an IPv4 or IPv6 address (brackets and a zone allowed, IPv4 also in
// the short, octal and hex forms that resolvers accept) outside the user's own machine
// and network, which are: loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7),
// link-local (169.254/16, fe80::/10), the zero address (0/8, ::), shared 100.64/10,
// multicast (224/4, ff00::/8), and the IPv4-mapped IPv6 forms of these. False for text
// that is no address.
bool public_ip(std::string_view text);

// Whether an address's host names the user's own machine or network by its letters:
// an IP address that is not public, "localhost" or a name under ".localhost".
bool local_host(std::string_view host);

// Whether a contents page's host is on the user's own network, so that its pictures may
// be too: what local_host says, a name of one label, or one under .local, .lan,
// .home.arpa or .internal (a NAS at home).
bool home_network_host(std::string_view host);

}  // namespace paperlark
