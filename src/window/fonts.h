// Fonts of the window: a Simplified Chinese face for every text, whatever the locale,
// at a size at which every text fits its fixed widget.
#pragma once

#include <QFont>

namespace paperlark {

// Named explicitly: under a non-Chinese locale fontconfig would pick the Japanese
// glyph forms, and "黑体" would resolve to a Latin face.
inline constexpr const char* kChineseFamily = "Noto Sans CJK SC";

// Sets the application font. Call once after the QApplication exists.
void set_application_font();

// "黑体" at the given point size, resolving to the Chinese face where no such family
// is installed.
QFont heiti_font(int point_size);

}  // namespace paperlark
