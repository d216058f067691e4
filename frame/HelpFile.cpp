/*
 * Finds the help document for a language by building two candidate paths under the program's
 * folder, build folder first and install folder second. It returns the first path that stat
 * reports as a regular file the process may read, or an empty string when neither is.
 */
#include "frame/HelpFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

std::string Join(std::string_view folder, std::string_view sub, std::string_view document)
{
    std::string path(folder);
    // A slash is added only when the folder lacks one, so "bin" and "bin/" give the same path, and
    // an empty folder yields a relative path.
    if (!path.empty() && path.back() != '/') path += '/';
    path += sub;
    path += '/';
    path += document;
    return path;
}

bool IsReadableFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::string_view HelpDocumentFor(Language language)
{
    return language == Language::English ? kHelpDocumentEnglish : kHelpDocument;
}

std::vector<std::string> HelpFileCandidates(std::string_view programFolder, Language language)
{
    const std::string_view document = HelpDocumentFor(language);
    return {Join(programFolder, kHelpBuildFolder, document), Join(programFolder, kHelpInstallFolder, document)};
}

std::string FindHelpFile(std::string_view programFolder, Language language)
{
    for (const std::string& path : HelpFileCandidates(programFolder, language)) {
        if (IsReadableFile(path)) return path;
    }
    return {};
}

}  // namespace kx
