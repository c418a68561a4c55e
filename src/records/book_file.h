// "@ book.ini" in the save directory: what the contents page told about the book (author,
// description, cover, address), kept beside the chapters so that an EPUB made after a
// restart has it. Never merged into the text book. UTF-8, one "key=value" line each, a
// line break in a value written as "\n" and a backslash as "\\".
#pragma once

#include <string>

#include "base/book_info.h"

namespace paperlark {

inline constexpr const char* kBookFileName = "@ book.ini";

std::string book_file_text(const BookInfo& info);
BookInfo parse_book_file(std::string_view text);

// Nothing found when the file is missing, unreadable or not a regular file.
BookInfo read_book_file(const std::string& directory);
// Throws WriteError.
void write_book_file(const std::string& directory, const BookInfo& info);

}  // namespace paperlark
