// Outside text (a path, an address, a title, an encoding name) as a message box shows
// it: a text of a few hundred characters at most, cut in the middle with "…".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace paperlark {

inline constexpr std::size_t kShownCharacters = 200;

std::string shorten(std::string_view utf8, std::size_t max_characters = kShownCharacters);

}  // namespace paperlark
