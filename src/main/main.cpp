// Paperlark: reads the settings, shows the main window and runs the event loop.
#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/user_folder.h"
#include "settings/settings.h"
#include "version.h"
#include "window/app_identity.h"
#include "window/fonts.h"
#include "window/main_window.h"

namespace {

constexpr const char* kUsage =
    "用法：paperlark [--desktop | --version | --help]\n"
    "  不带选项      在当前目录中工作（设置文件setup.ini和相对路径的保存目录都在这里）\n"
    "  --desktop     在用户文件夹~/Paperlark中工作（不存在时自动创建），供桌面菜单启动时使用\n"
    "  --version     显示版本号后退出\n"
    "  --help        显示本说明后退出\n";

// Whether a message box would be seen: a platform that draws on a display that is there.
// Without one the toolkit aborts, and offscreen a box would wait for a click forever.
bool can_show_message_box() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform &&
        (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0))
        return false;
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    // A TLS write to a connection the server closed raises SIGPIPE, which would end the
    // program (libcurl with CURLOPT_NOSIGNAL does not block it): the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Other arguments are ignored, the toolkit's included, as they always were.
    bool desktop = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Paperlark %s\n", PAPERLARK_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        desktop = desktop || std::strcmp(argv[i], "--desktop") == 0;
    }
    int qt_argc = 1;
    if (desktop) {
        if (const auto problem = paperlark::enter_user_folder(paperlark::home_directory())) {
            std::fprintf(stderr, "%s\n", problem->c_str());
            if (!can_show_message_box()) return 1;
            QApplication application(qt_argc, argv);
            paperlark::set_application_identity();
            paperlark::set_application_font();
            QMessageBox::critical(nullptr, "Paperlark", QString::fromStdString(*problem));
            return 1;
        }
    }

    // The run state starts empty inside the window's App; settings come before the window.
    const paperlark::Settings settings = paperlark::read_settings(paperlark::kSettingsFileName);

    QApplication application(qt_argc, argv);
    paperlark::set_application_identity();
    paperlark::set_application_font();

    paperlark::MainWindow window(settings, paperlark::kSettingsFileName);
    window.show();
    return application.exec();
}
