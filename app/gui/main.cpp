#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <vector>

#include "app/qt/KestreluxApp.h"
#include "frame/qt/MainFrame.h"
#include "net/ConnectDlg.h"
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
    "  --version              the version\n"
    "  --connect TARGET       links to the instance at TARGET at start, as 接続開始 does (a host,\n"
    "                         host:port or unix:PATH, e.g. unix:/run/kestrelux.sock)\n";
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

// A locale the machine lacks (LANG=ja_JP.UTF-8 without it generated) leaves the C library in
// ASCII, and Xlib then writes the window titles' WM_NAME as mojibake that window lists and tools
// match against. The texts' language comes from the environment regardless; only the character
// type falls back to UTF-8.
void UseUtf8CharacterType()
{
    if (std::setlocale(LC_ALL, "") != nullptr && std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0) return;
    static_cast<void>(std::setlocale(LC_CTYPE, "C.UTF-8"));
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
    UseUtf8CharacterType();
    QApplication application(argc, argv);
    // Qt's own dialogs and buttons in the program's language, set above; English needs no file,
    // and without the Japanese file they stay English.
    static_cast<void>(kx::InstallQtTranslator(kx::CurrentLanguage()));
    // Qt took its own options out; what is left are ours and the serving options.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string connectTo;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--connect" && args[i].rfind("--connect=", 0) != 0) continue;
        const bool joined = args[i] != "--connect";
        if (!joined && i + 1 >= args.size()) {
            std::fputs("kestrelux: --connect needs a target; try --help\n", stderr);
            return 2;
        }
        connectTo = joined ? args[i].substr(std::strlen("--connect=")) : args[i + 1];
        const kx::ConnectOkOutcome outcome = kx::ConnectDialogOk(connectTo);
        if (!outcome.host) {
            std::fputs("kestrelux: --connect needs a target; try --help\n", stderr);
            return 2;
        }
        connectTo = *outcome.host;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + (joined ? 1 : 2));
        break;
    }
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
    if (!connectTo.empty()) app.MainFrame()->ConnectTo(connectTo);
    const int status = QApplication::exec();
    app.ExitInstance();
    return status;
}
