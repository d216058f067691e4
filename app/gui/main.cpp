#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ui/qt/Fonts.h"
#include "app/qt/KestreluxApp.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrelux [Qt options]\n"
    "Shows and edits the memory of running processes.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Needs a display (DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM).\n";

bool HasEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool HasDisplay(int argc, char** argv)
{
    if (HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY") || HasEnv("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kestrelux %s\n", KX_VERSION);
            return 0;
        }
    }
    if (!HasDisplay(argc, argv)) {
        std::fputs("kestrelux: no display (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM)\n", stderr);
        return 1;
    }
    QApplication application(argc, argv);
    // Qt took its own options out; the program has none of its own.
    if (argc > 1) {
        std::fprintf(stderr, "kestrelux: unknown argument '%s'; try --help\n", argv[1]);
        return 2;
    }
    kx::RegisterFontSubstitutes();
    kx::CKestreluxApp app;
    if (!app.InitInstance()) {
        std::fputs("kestrelux: start-up failed\n", stderr);
        return 1;
    }
    const int status = QApplication::exec();
    app.ExitInstance();
    return status;
}
