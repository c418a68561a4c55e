#include "window/fonts.h"

#include <QApplication>
#include <QStringList>

namespace paperlark {

namespace {

constexpr const char* kHeiti = "黑体";

// 12 px: the size of the usual 9 pt desktop font, and the largest at which
// "① 请输入网址：" still fits its 90 px label.
constexpr int kPixelSize = 12;

}  // namespace

void set_application_font() {
    QFont::insertSubstitution(kHeiti, kChineseFamily);
    QFont font = QApplication::font();
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    families.removeAll(kChineseFamily);
    families.prepend(kChineseFamily);
    font.setFamilies(families);
    font.setPixelSize(kPixelSize);
    QApplication::setFont(font);
}

QFont heiti_font(int point_size) {
    QFont font;
    font.setFamilies({kHeiti, kChineseFamily});
    font.setPointSize(point_size);
    return font;
}

}  // namespace paperlark
