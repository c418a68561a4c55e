// What a book's contents page tells about the book besides its chapters, for the EPUB.
#pragma once

#include <string>

namespace paperlark {

struct BookInfo {
    std::string author;
    std::string description;  // lines joined with "\n"
    std::string cover;        // the cover image's http or https address; empty: none
    std::string source;       // the contents page's address

    bool empty() const { return author.empty() && description.empty() && cover.empty(); }
    bool operator==(const BookInfo&) const = default;
};

}  // namespace paperlark
