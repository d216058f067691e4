#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/Cli.h"
#include "platform/Allocator.h"
#include "ui/Language.h"

int main(int argc, char** argv)
{
    // The tool's own output is English; the texts it shares with the desktop follow the locale.
    kx::SetLanguage(kx::LanguageFromEnvironment());
    // A refused setting leaves the allocator's own policy, which only costs speed.
    static_cast<void>(kx::KeepFreedMemoryForReuse());
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kx::RunCli(args, std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, STDOUT_FILENO);
}
