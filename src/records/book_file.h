// "@ book.ini" in the save directory: what the contents page told about the book (author,
// description, cover, address), kept beside the chapters so that an EPUB made after a
// restart has it. Never merged into the text book. UTF-8, one "key=value" line each, a
// line break in a value written as "\n" and a backslash as "\\".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/book_info.h"
#include "settings/settings.h"

namespace paperlark {

inline constexpr const char* kBookFileName = "@ book.ini";
// Beside the chapter files: the cover as "cover.<ext>".
inline constexpr const char* kImagesFolder = "@ images";
inline constexpr const char* kCoverExtensions[] = {"jpg", "png", "gif", "webp"};

std::string book_file_text(const BookInfo& info);
BookInfo parse_book_file(std::string_view text);

// Nothing found when the file is missing, unreadable or not a regular file.
BookInfo read_book_file(const std::string& directory);
// The line that tells why the cover at the address was not taken; readers of the
// information pass it by.
inline constexpr std::string_view kCoverProblemKey = "cover_problem";
// Throws WriteError.
void write_book_file(const std::string& directory, const BookInfo& info,
                     std::string_view cover_problem = {});
// Failures are left alone: a file that stays is rewritten by the next crawl.
void remove_book_file(const std::string& directory);

// The k-th illustration (from 1) of the chapter with the number, with the first 12
// hexadecimal digits of the SHA-1 of its bytes: "0005-1-2fd4e1c67a2d.jpg", in kImagesFolder.
// Rows close up when one is deleted, and a chapter is then saved under the number of
// another whose file stays: a name that always means the same bytes writes over no picture
// of that file. The chapter file's line "[插图 0005-1-2fd4e1c67a2d.jpg]" (illustration_line)
// marks its place.
std::string illustration_file_name(const Settings& settings, long long number, int k,
                                   std::string_view extension, std::string_view bytes);
// After a chapter is saved with these (the k-th at k - 1) in the encoding: the pictures of
// its number that neither they nor any chapter file of that number (under this title or
// another) name go, so that no book takes them in. Failures are left alone.
void remove_stale_illustrations(const std::string& directory, const Settings& settings,
                                long long number, const std::vector<std::string>& kept,
                                std::string_view encoding);
inline constexpr std::string_view kIllustrationLineStart = "[插图 ";
// The same in letters that every encoding holds, for chapter files in one without the
// words (Big5, Shift_JIS, EUC-KR, windows-1252), where they would become "[插? ".
inline constexpr std::string_view kLatinIllustrationLineStart = "[img ";
// The line that marks the picture in a chapter file of the encoding: "[插图 0005-1.jpg]"
// where the encoding holds these words as they are, "[img 0005-1.jpg]" elsewhere.
std::string illustration_line(std::string_view name, std::string_view encoding);
// Whether the name is one the crawl gives an illustration: digits, "-", digits, "-" and 12
// lower-case hexadecimal digits (absent in names of earlier versions) and an image
// extension; never a path.
bool is_illustration_name(std::string_view name);
// The file that a chapter line of either form marks, when it is such a line with such a
// name.
std::optional<std::string> illustration_in_line(std::string_view line);

// Puts the bytes into kImagesFolder of the directory as `name`, the folder made when
// missing; why it could not, or nothing.
std::optional<std::string> write_image_file(const std::string& directory, std::string_view name,
                                            std::string_view bytes);

// The path of the directory's cover file, if it has one.
std::optional<std::string> cover_file(const std::string& directory);

}  // namespace paperlark
