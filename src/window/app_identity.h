// How the desktop knows the program: its icon (on every window and message box) and
// its desktop entry's name, which the task bar uses to find the entry and its icon.
#pragma once

namespace paperlark {

// Call once after the QApplication exists.
void set_application_identity();

}  // namespace paperlark
