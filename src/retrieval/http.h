// HTTP GET through libcurl. Only http and https, also after redirects; a fresh
// connection for every request and no cookies; the body is returned whatever the
// status. Failures of the transfer come back as a Chinese reason, not an exception.
#pragma once

#include <string>

namespace paperlark::http {

inline constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Paperlark/1.40)";
inline constexpr long long kMaxBodyBytes = 64LL * 1024 * 1024;
inline constexpr double kPageTimeout = 120;  // the table-of-contents request

struct Response {
    bool ok = false;
    long status = 0;
    std::string body;   // raw bytes, undecoded
    std::string error;  // why the transfer failed, in Chinese, when !ok
};

// timeout_seconds bounds the whole transfer (fractions allowed).
Response get(const std::string& url, double timeout_seconds);

}  // namespace paperlark::http
