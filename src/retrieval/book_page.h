// The author, a short description and the cover of a book, found on its contents page:
// in the page's metadata first (og:novel:author and meta author; og:description and meta
// description; og:image), else near the book's heading (a "作者：" text, an introduction
// block, the book's image). A site's logo or an advertisement is never the cover.
#pragma once

#include <string_view>

#include "base/book_info.h"

namespace paperlark {

// Only the page's first part is read: the metadata and the heading stand there, and a
// contents page of ten thousand rows costs no more than a short one.
inline constexpr std::size_t kBookInfoBytes = 256 * 1024;

// From a decoded page at `page_address` (its final address); `book_name` as the contents
// found it, which the cover's alternative text may repeat.
BookInfo find_book_info(std::string_view utf8_page, std::string_view page_address,
                        std::string_view book_name);

}  // namespace paperlark
