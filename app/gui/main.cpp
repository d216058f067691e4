#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/qt/KestreluxApp.h"
#include "net/PeerAccess.h"
#include "platform/Allocator.h"
#include "ui/Language.h"
#include "ui/qt/Fonts.h"
#include "ui/qt/QtTranslations.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrelux [OPTIONS] [Qt options]\n"
    "Shows and edits the memory of running processes, and serves them to other instances\n"
    "(by default only to your own user on this machine, at 127.0.0.1:49500).\n"
    "\n"
    "  --help                 this text\n"
    "  --version              the version\n";
constexpr const char* kUsageTail =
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
    // Every text follows the locale; nothing may be shown before this.
    kx::SetLanguage(kx::LanguageFromEnvironment());
    // A refused setting leaves the allocator's own policy, which only costs speed.
    static_cast<void>(kx::KeepFreedMemoryForReuse());
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fwrite(kx::ServeOptionsUsage().data(), 1, kx::ServeOptionsUsage().size(), stdout);
            std::fputs(kUsageTail, stdout);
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
    // Qt's own dialogs and buttons in the program's language, set above; English needs no file,
    // and without the Japanese file they stay English.
    static_cast<void>(kx::InstallQtTranslator(kx::CurrentLanguage()));
    // Qt took its own options out; what is left are the serving options.
    const std::vector<std::string> args(argv + 1, argv + argc);
    kx::ServeConfig config;
    for (std::size_t i = 0; i < args.size();) {
        std::string error;
        switch (kx::ParseServeOption(args, i, config, error)) {
            case kx::OptionParse::Taken:
                continue;
            case kx::OptionParse::Error:
                std::fprintf(stderr, "kestrelux: %s\n", error.c_str());
                return 2;
            case kx::OptionParse::NotMine:
                std::fprintf(stderr, "kestrelux: unknown argument '%s'; try --help\n", args[i].c_str());
                return 2;
        }
    }
    for (const std::string& note : kx::ServeNotes(config)) std::fprintf(stderr, "kestrelux: %s\n", note.c_str());
    kx::RegisterFontSubstitutes();
    kx::DocLinkOptions link;
    link.serve = config;
    link.log = [](const std::string& line) { std::fprintf(stderr, "kestrelux: %s\n", line.c_str()); };
    kx::CKestreluxApp app(link);
    if (!app.InitInstance()) {
        std::fputs("kestrelux: start-up failed\n", stderr);
        return 1;
    }
    const int status = QApplication::exec();
    app.ExitInstance();
    return status;
}
