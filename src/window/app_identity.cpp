#include "window/app_identity.h"

#include <QApplication>
#include <QIcon>

#include "version.h"

namespace paperlark {

void set_application_identity() {
    QApplication::setApplicationVersion(PAPERLARK_VERSION);
    QGuiApplication::setDesktopFileName(PAPERLARK_APP_ID);
    // The installed icon's renderings, built in, so that a program run from its build
    // directory shows it too.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/icons/paperlark-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
}

}  // namespace paperlark
