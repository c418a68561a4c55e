#include "retrieval/request_options.h"

#include "retrieval/network_address.h"

namespace paperlark {

http::Request web_request(const Settings& settings, std::string_view toc_address,
                          std::optional<double> timeout_seconds) {
    http::Request request;
    request.timeout_seconds = timeout_seconds;
    request.user_agent = settings.user_agent;
    request.proxy = settings.proxy;
    if (!settings.cookie.empty()) {
        request.cookie_host = http::host_of(toc_address);
        // Without a host to tie it to, the cookie goes nowhere.
        if (!request.cookie_host.empty()) request.cookie = settings.cookie;
        // A login cookie of an https site never goes over plain http, not even to its host.
        request.cookie_https_only = http::has_https_scheme(toc_address);
    }
    return request;
}

http::Request picture_request(const Settings& settings, std::string_view toc_address,
                              std::optional<double> timeout_seconds) {
    http::Request request = web_request(settings, toc_address, timeout_seconds);
    request.public_network_only = !home_network_host(http::host_of(toc_address));
    return request;
}

}  // namespace paperlark
