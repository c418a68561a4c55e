// What a book's contents page tells about the book besides its chapters, for the EPUB.
#pragma once

#include <cstddef>
#include <string>

namespace paperlark {

// Far more than a real book's values hold; what is kept beside the chapters always reads
// back whole.
inline constexpr std::size_t kMaxAuthorChars = 200;
inline constexpr std::size_t kMaxDescriptionChars = 1000;
// An address is dropped, not cut: a part of one leads elsewhere.
inline constexpr std::size_t kMaxBookAddressBytes = 2000;

struct BookInfo {
    std::string author;
    std::string description;  // lines joined with "\n"
    std::string cover;        // the cover image's http or https address; empty: none
    std::string source;       // the contents page's address

    bool empty() const { return author.empty() && description.empty() && cover.empty(); }
    bool operator==(const BookInfo&) const = default;
};

// The information within the limits above.
BookInfo bounded(BookInfo info);

}  // namespace paperlark
