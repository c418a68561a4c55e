#include "base/shorten.h"

#include "base/text.h"

namespace paperlark {

namespace {

bool continues(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The byte offset of the character with this index, counted from the start.
std::size_t offset_of(std::string_view utf8, std::size_t characters) {
    return first_characters(utf8, characters).size();
}

}  // namespace

std::string shorten(std::string_view utf8, std::size_t max_characters) {
    std::size_t characters = 0;
    for (char byte : utf8) characters += !continues(byte);
    if (characters <= max_characters) return std::string(utf8);
    // The end of a path or address names the file; keep more of the start for context.
    const std::size_t tail = (max_characters - 1) * 2 / 5;
    const std::size_t head = max_characters - 1 - tail;
    return std::string(utf8.substr(0, offset_of(utf8, head))) + "…" +
           std::string(utf8.substr(offset_of(utf8, characters - tail)));
}

}  // namespace paperlark
