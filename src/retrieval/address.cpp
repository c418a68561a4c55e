/*
 * Turns the links of a chapter list into addresses that can be fetched and compared, by slicing
 * text and leaving real URL resolution to http::resolve. chapter_address takes one of two routes
 * by ListMode, and both end in a resolved form, so equal addresses compare equal. ChapterAddresses
 * runs each row through it and keeps only the part after the host, and a lookup cuts its argument
 * the same way. The views from split_address and on_the_site point into the caller's string, which
 * must outlive them.
 */
#include "retrieval/address.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "retrieval/http.h"

namespace paperlark {

namespace {

// "http://host:port" or "https://host" at the start of the page address, any case.
std::string_view scheme_and_host(std::string_view page) {
    std::size_t after;
    if (starts_with_any_case(page, "http://")) {
        after = 7;
    } else if (starts_with_any_case(page, "https://")) {
        after = 8;
    } else {
        return {};
    }
    return page.substr(0, page.find('/', after));
}

// The address as resolved links are written, so that equal addresses compare equal.
std::string normalised(std::string_view address) {
    // An absolute address resolved against itself keeps its target and takes the resolver's
    // spelling; one that does not resolve stays as it was.
    return http::resolve(address, address).value_or(std::string(address));
}

}  // namespace

AddressParts split_address(std::string_view address) {
    AddressParts parts;
    const std::size_t scheme_end = address.find("://");
    const std::size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t path_start = address.find_first_of("/?", host_start);
    parts.origin = address.substr(0, path_start);
    if (path_start == std::string_view::npos) return parts;
    const std::size_t query_start = address.find('?', path_start);
    // Without a query the length is npos less path_start, which substr clamps to the rest of the
    // address.
    parts.path = address.substr(path_start, query_start - path_start);
    if (query_start != std::string_view::npos) parts.query = address.substr(query_start + 1);
    return parts;
}

std::string directory_of(std::string_view address) {
    const AddressParts parts = split_address(address);
    const std::size_t slash = parts.path.rfind('/');
    return std::string(parts.origin) +
           std::string(slash == std::string_view::npos ? "/" : parts.path.substr(0, slash + 1));
}

std::string extension_of(std::string_view address) {
    const std::string_view path = split_address(address).path;
    // For an empty path rfind gives npos, and adding 1 wraps to 0, so substr stays in range.
    const std::string_view last = path.substr(path.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view extension = last.substr(dot + 1);
    const bool letters = !extension.empty() && extension.size() <= 5 &&
                         std::all_of(extension.begin(), extension.end(), [](char c) {
                             return std::isalpha(static_cast<unsigned char>(c)) != 0;
                         });
    if (!letters) return {};
    std::string out(".");
    out += extension;
    return out;
}

std::string join_address(std::string_view page, std::string_view chapter) {
    if (chapter.starts_with("/")) {
        std::string_view host = scheme_and_host(page);
        return host.empty() ? std::string() : std::string(host) + std::string(chapter);
    }
    std::string joined(page);
    if (!joined.empty() && !joined.ends_with("/")) joined += '/';
    return joined + std::string(chapter);
}

std::string_view on_the_site(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return address;
    const std::size_t path = address.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string_view("/") : address.substr(path);
}

ChapterAddresses::ChapterAddresses(std::string_view toc_address,
                                   const std::vector<std::string>& hrefs, ListMode mode) {
    m_addresses.reserve(hrefs.size());
    for (const std::string& href : hrefs) {
        // Rows without a usable address are skipped, and duplicates fall together in the set.
        const std::string address = chapter_address(toc_address, href, mode);
        if (!address.empty()) m_addresses.emplace(on_the_site(address));
    }
}

bool ChapterAddresses::contains(std::string_view address) const {
    // The argument is not resolved here: pass an address that already is, or a relative link will
    // miss its row.
    return m_addresses.count(std::string(on_the_site(address))) > 0;
}

std::string chapter_address(std::string_view toc_address, std::string_view href, ListMode mode) {
    if (href.empty()) return {};
    if (mode == ListMode::Detected) return http::resolve(toc_address, href).value_or(std::string());
    const std::string joined = join_address(toc_address, href);
    return joined.empty() ? joined : normalised(joined);
}

}  // namespace paperlark
