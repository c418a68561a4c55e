// The request options that setup.ini asks for: user agent, cookie and proxy. The
// cookie belongs to the host of the table-of-contents address in use and goes to no
// other host.
#pragma once

#include <optional>
#include <string_view>

#include "retrieval/http.h"
#include "settings/settings.h"

namespace paperlark {

http::Request web_request(const Settings& settings, std::string_view toc_address,
                          std::optional<double> timeout_seconds);

// The same for a book's pictures (its cover, illustrations), which a page may point
// anywhere: kept off the user's own machine and network unless the contents page is
// there itself.
http::Request picture_request(const Settings& settings, std::string_view toc_address,
                              std::optional<double> timeout_seconds);

}  // namespace paperlark
