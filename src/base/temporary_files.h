// Our temporary files: ".paperlark-<pid><ending>" (or ".paperlark-<pid>-<n><ending>")
// beside what they become, renamed into place when whole. A run killed before it renamed or removed
// its own leaves them behind; the next run that writes in the directory removes them.
#pragma once

#include <string>
#include <string_view>

namespace paperlark {

// The endings in use: a chapter file, a record, a text book, an EPUB book.
inline constexpr std::string_view kTemporaryEndings[] = {".part", ".record", ".book", ".epub"};

// This process's temporary name in the directory for one of the endings above.
std::string temporary_path(std::string_view directory, std::string_view ending);
// A name of its own for each call: for files that several threads write at once.
std::string unique_temporary_path(std::string_view directory, std::string_view ending);

// Removes from the directory (not its subdirectories) our temporaries left by processes
// no longer running, and any older than a day whoever left them; what cannot be
// removed stays. Nothing else is touched.
void remove_stale_temporaries(const std::string& directory);

}  // namespace paperlark
