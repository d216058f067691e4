#include "frame/HelpFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

std::string Join(std::string_view folder, std::string_view sub)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += sub;
    path += '/';
    path += kHelpDocument;
    return path;
}

bool IsReadableFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::vector<std::string> HelpFileCandidates(std::string_view programFolder)
{
    return {Join(programFolder, kHelpBuildFolder), Join(programFolder, kHelpInstallFolder)};
}

std::string FindHelpFile(std::string_view programFolder)
{
    for (const std::string& path : HelpFileCandidates(programFolder)) {
        if (IsReadableFile(path)) return path;
    }
    return {};
}

}  // namespace kx
