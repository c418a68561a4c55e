// Paperlark: reads the settings, shows the main window and runs the event loop.
#include <QApplication>

#include "settings/settings.h"
#include "window/fonts.h"
#include "window/main_window.h"

int main(int argc, char** argv) {
    (void)argc;
    // The run state starts empty inside the window's App; settings come before the window.
    const paperlark::Settings settings = paperlark::read_settings(paperlark::kSettingsFileName);

    // The program takes no command-line options, the toolkit's included.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    paperlark::set_application_font();

    paperlark::MainWindow window(settings, paperlark::kSettingsFileName);
    window.show();
    return application.exec();
}
