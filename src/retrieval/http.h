// HTTP GET through libcurl. Only http and https, also after redirects; connections,
// DNS answers and TLS sessions kept for the run and shared by every request, no cookies
// kept; the body is returned whatever the status. Failures of the transfer come back as a Chinese
// reason, not an exception. A cookie, user agent or proxy comes from the caller's Request, never
// from a server.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "version.h"

namespace paperlark::http {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (compatible; Paperlark/" PAPERLARK_VERSION ")";
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;
// A server that sends nothing for this long is given up, also where no time-out applies.
inline constexpr double kStallSeconds = 120;
// The most that a user agent or a cookie of the settings may hold: servers refuse
// requests with far smaller headers, and libcurl gives up on larger ones.
inline constexpr std::size_t kMaxSettingBytes = 64 * 1024;

struct Request {
    // Bounds the whole transfer, redirects included; nothing: no limit but the stall limit.
    std::optional<double> timeout_seconds;
    double stall_seconds = kStallSeconds;
    std::string user_agent;            // empty: kUserAgent
    std::string cookie;                // sent only to cookie_host, hop by hop
    std::string cookie_host;           // as host_of gives it
    bool cookie_https_only = false;    // and then only over https
    std::optional<std::string> proxy;  // nothing: the environment's proxy variables
    // Set from another thread to end the transfer at once (the window is closing).
    const std::atomic<bool>* cancel = nullptr;
    std::size_t max_bytes = kMaxBodyBytes;  // a larger body is given up (at most kMaxBodyBytes)
    // The full address of the page that asks for it (an image's chapter page: sites refuse
    // images without it). Each hop is sent the address without its fragment when it is on
    // the page's site, only the page's origin ("https://site/") when it is on another,
    // nothing from an https page to a plain http address.
    std::string referer;
    // Every hop must connect to a public address, never to the user's own machine or
    // network (network_address.h): refused hops fail with `lasting` and `own_network`.
    // Through a proxy only the hop's host as written is judged.
    bool public_network_only = false;
};

struct Response {
    bool ok = false;
    long status = 0;
    std::string body;          // raw bytes, undecoded
    std::string address;       // the final address, after redirects
    std::string content_type;  // the final answer's Content-Type header, if any
    std::string error;         // why the transfer failed, in Chinese, when !ok
    bool cancelled = false;    // ended by Request::cancel
    bool overloaded = false;   // timed out or refused: what a site under load does
    bool too_large = false;    // over Request::max_bytes
    // Failed for what the address is, which another try does not change: an unknown host,
    // too many redirects, a redirect to another scheme, the user's own network.
    bool lasting = false;
    bool own_network = false;           // refused by Request::public_network_only
    std::optional<double> retry_after;  // seconds from now, from a Retry-After header
};

Response get(const std::string& url, const Request& request);

// timeout_seconds bounds the whole transfer (fractions allowed).
Response get(const std::string& url, double timeout_seconds);

// Whether the address begins with "https://" (in any case).
bool has_https_scheme(std::string_view url);

// The reference resolved against the base address as browsers resolve links (RFC 3986),
// without its fragment; nothing unless the result is an http or https address.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// The host of a web address in lower case, without port; empty when there is none.
std::string host_of(std::string_view url);

// The site of an address: its host in lower case, with the port when it is not the
// scheme's default ("example.com", "example.com:8080"), so that http and https of one host
// are one site; empty when the address has no host.
std::string site_of(std::string_view url);

// Why a PROXY value cannot be used, or nothing when it can.
std::optional<std::string> proxy_problem(std::string_view proxy);

// Why the settings in a request make every request fail (an unusable proxy, a user agent
// or cookie too long to send), or nothing.
std::optional<std::string> setting_problem(const Request& request);

// The seconds that a Retry-After value asks for (a count or an HTTP date), never
// negative; nothing when malformed.
std::optional<double> parse_retry_after(std::string_view value, long long now_unix);

}  // namespace paperlark::http
