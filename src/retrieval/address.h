// Addresses: a row's href joined to the table of contents as written or resolved as
// browsers resolve it, their parts, and the list's own addresses for comparing links.
// Text only; parsing and resolving go through http::.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/list_mode.h"

namespace paperlark {

// Plain concatenation, not URL resolution: "/x" goes after the page's scheme and host,
// anything else after the page address and one "/". Empty when "/x" meets a page
// address without an http or https scheme.
std::string join_address(std::string_view page, std::string_view chapter);

// The address of a row, normalised as resolved links are; empty when it is none.
std::string chapter_address(std::string_view toc_address, std::string_view href, ListMode mode);

// The address without its scheme and host: a site that redirects to https or to its
// mobile host links its rows under another origin than the list names.
std::string_view on_the_site(std::string_view address);

// The chapter list's own addresses, as a link to them resolves: another chapter, never
// a continuation (the "下一章" that looks like "下一页"). Compared without scheme and
// host, which a redirect may change.
class ChapterAddresses {
  public:
    ChapterAddresses() = default;
    ChapterAddresses(std::string_view toc_address, const std::vector<std::string>& hrefs,
                     ListMode mode);
    bool contains(std::string_view address) const;

  private:
    std::unordered_set<std::string> m_addresses;
};

// An absolute address in parts, as written.
struct AddressParts {
    std::string_view origin;  // scheme and host (and port)
    std::string_view path;    // from the first "/" on, without query
    std::string_view query;   // without "?"
};
AddressParts split_address(std::string_view address);

// The directory of an address: up to and with the path's last "/".
std::string directory_of(std::string_view address);

// The last path segment's extension, with its dot: one to five letters ("chapter-12.5"
// has none); empty for none.
std::string extension_of(std::string_view address);

}  // namespace paperlark
