// Finding the chapter list of any novel site without rules. The chapters of a book are
// the links that share one address shape (the book's directory, digits as "#", the same
// extension and query keys), gathered in the part of the page that holds most of them
// and few other links; a short "latest chapters" block before the list, navigation,
// other books and page links are no rows.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/toc.h"

namespace paperlark {

namespace html {
class Selector;
}

struct DetectedToc {
    std::string book_name;
    std::vector<TocRow> rows;  // href: the absolute address, without fragment
    std::string shape;         // the address shape of the rows
    // Further pages of the table of contents, with the page number each link gave.
    struct Page {
        std::string address;
        int number = 0;
    };
    std::vector<Page> pages;
    bool too_large = false;
    bool too_deep = false;
};

// The rows of a decoded page at `page_address` (its final address, after redirects).
// With `shape`, the rows are the links of that shape (a later page of the contents).
// With `rows`, the rows are the links it selects (or the first link in each selected
// element) instead; none once `cancel` is set.
DetectedToc detect_toc(std::string_view utf8_page, std::string_view page_address,
                       const std::optional<std::string>& shape = std::nullopt,
                       const html::Selector* rows = nullptr,
                       const std::atomic<bool>* cancel = nullptr);

// A later page of the contents, fetched and decoded; nothing when it could not be had.
struct FetchedPage {
    std::string text;     // decoded
    std::string address;  // the final address, after redirects
};
using FetchPage = std::function<std::optional<FetchedPage>(const std::string& address)>;

// The rows of every page of a table of contents, from the first: later pages followed by
// their numbers, each address once, at most kMaxTocPages pages, rows joined in order and
// each address kept once. A later page that cannot be fetched ends it: `failed_page`.
struct DetectedBook {
    DetectedToc first;  // the first page's findings, its rows replaced by the whole book's
    std::optional<std::string> failed_page;
    bool stopped_at_cap = false;  // pages were left unread after kMaxTocPages
};
DetectedBook detect_book(std::string_view first_page, std::string_view first_address,
                         const FetchPage& fetch, const html::Selector* rows = nullptr,
                         const std::atomic<bool>* cancel = nullptr);

// The address shape of an absolute address, as the rows' shape is made.
std::string address_shape(std::string_view address);

// Whether a link's text names a page of a list ("下一页", "2", "»") rather than an entry;
// the page number it gives, 0 for "next", or nothing.
std::optional<int> page_link_number(std::string_view text);

// At most this many pages of one table of contents are read.
inline constexpr int kMaxTocPages = 100;

}  // namespace paperlark
