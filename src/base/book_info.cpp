/*
 * Cuts a book's texts to their character limits and empties an address longer than its byte limit;
 * one of exactly 2000 bytes stays.
 */
#include "base/book_info.h"

#include "base/text.h"

namespace paperlark {

BookInfo bounded(BookInfo info) {
    info.author = std::string(first_characters(info.author, kMaxAuthorChars));
    info.description = std::string(first_characters(info.description, kMaxDescriptionChars));
    if (info.cover.size() > kMaxBookAddressBytes) info.cover.clear();
    if (info.source.size() > kMaxBookAddressBytes) info.source.clear();
    return info;
}

}  // namespace paperlark
