/*
 * Checks how addresses and host names are sorted into public ones and those of the user's own
 * machine or network. public_ip judges the text of an IP address and says no to whatever it cannot
 * read. local_host and home_network_host judge the host of a web address, where names and
 * bracketed IPv6 forms occur too, and the second takes in more than the first. The tests are plain
 * tables and share no state.
 */
#include "retrieval/network_address.h"

#include <gtest/gtest.h>

namespace paperlark {
namespace {

// The text of the address connected to, as libcurl gives it, and IP hosts of addresses.
TEST(NetworkAddress, PublicIpOnlyOutsideTheOwnMachineAndNetwork) {
    struct Case {
        const char* text;
        bool public_address;
    } cases[] = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"192.168.1.1", false},
        {"192.169.1.1", true},
        {"169.254.169.254", false},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.63.255.255", true},
        {"100.128.0.0", true},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"223.255.255.255", true},
        {"240.0.0.1", true},
        // The forms resolvers read as 127.0.0.1, and a full name's dot.
        {"2130706433", false},
        {"127.1", false},
        {"0x7f.0.0.1", false},
        {"0177.0.0.1", false},
        {"127.0.0.1.", false},
        {"3627733280", true},
        {"::1", false},
        {"[::1]", false},
        {"::", false},
        {"0:0:0:0:0:0:0:1", false},
        {"fc00::1", false},
        {"fdff:ffff::1", false},
        {"fe80::1", false},
        {"fe80::1%eth0", false},
        {"febf::1", false},
        {"fec0::1", true},
        {"ff02::1", false},
        {"2001:4860:4860::8888", true},
        {"2606:2800:220:1:248:1893:25c8:1946", true},
        {"::ffff:127.0.0.1", false},
        {"::ffff:7f00:1", false},
        {"[::FFFF:192.168.0.1]", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
        // No address: never public.
        {"", false},
        {"example.com", false},
        {"256.0.0.1", false},
        {"1.2.3.4.5", false},
        {"08.1.1.1", false},
        {"1::2::3", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1::2:3:4:5:6:7:8", false},
        {"12345::1", false},
        {":1::", false},
        {"1::2:", false},
        {"::ffff:1.2.3", false},
    };
    for (const Case& c : cases) EXPECT_EQ(public_ip(c.text), c.public_address) << c.text;
}

// A hop's host through a proxy, and a contents page's host.
TEST(NetworkAddress, HostsOfTheOwnMachineAndHomeNetwork) {
    // Whatever is local is also home here, but not the reverse: a name without dots, or one ending
    // in .local or .lan, is home only. Endings count as whole labels, so book.locall and
    // localhost.example.com are neither. Case and a final dot make no difference, and an empty
    // host is neither.
    struct Case {
        const char* host;
        bool local;  // the own machine or network by its letters
        bool home;   // a contents page at home
    } cases[] = {
        {"127.0.0.1", true, true},
        {"[::1]", true, true},
        {"[::ffff:10.0.0.1]", true, true},
        {"192.168.1.20", true, true},
        {"localhost", true, true},
        {"LocalHost.", true, true},
        {"shop.localhost", true, true},
        {"[fe80::1:2:3:4:5:6:7:8]", true, true},  // unreadable: not taken as public
        {"nas", false, true},
        {"nas.", false, true},
        {"nas.local", false, true},
        {"router.lan", false, true},
        {"box.home.arpa", false, true},
        {"wiki.corp.internal", false, true},
        {"www.example.com", false, false},
        {"localhost.example.com", false, false},
        {"mylocal.com", false, false},
        {"book.locall", false, false},
        {"8.8.8.8", false, false},
        {"[2001:db8::1]", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_host(c.host), c.local) << c.host;
        EXPECT_EQ(home_network_host(c.host), c.home) << c.host;
    }
}

}  // namespace
}  // namespace paperlark
