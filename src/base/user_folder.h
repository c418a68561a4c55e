// The per-user folder in which the program works when the desktop entry starts it:
// a menu starts programs in the home directory or in "/", where the settings file and
// relative save paths must not land.
#pragma once

#include <optional>
#include <string>

namespace paperlark {

inline constexpr const char* kUserFolderName = "Paperlark";

// The home directory: $HOME when it is an absolute path, else the user database's.
// Empty when neither is known.
std::string home_directory();

// Creates `<home>/Paperlark` when it is missing and makes it the working directory.
// Returns the message to show when that fails; the working directory is then unchanged.
std::optional<std::string> enter_user_folder(const std::string& home);

}  // namespace paperlark
