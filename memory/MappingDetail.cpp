/*
 * Turns one mapping's kernel facts into the maps file's text fields: the four-letter rights, the
 * bracketed pseudo-path label and the device as hexadecimal digits.
 */
#include "memory/MappingDetail.h"

#include <cstdio>

namespace kx {

std::string_view PseudoPathLabel(std::string_view path)
{
    return !path.empty() && path.front() == '[' ? path : std::string_view();
}

std::string MappingFacts::Permissions() const
{
    std::string text(4, '-');
    if (read) text[0] = 'r';
    if (write) text[1] = 'w';
    if (execute) text[2] = 'x';
    text[3] = shared ? 's' : 'p';
    return text;
}

std::string_view MappingFacts::Label() const
{
    return PseudoPathLabel(path);
}

std::string MappingFacts::Device() const
{
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%02x:%02x", devMajor, devMinor);
    // A failed snprintf gives an empty string instead of a negative length.
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace kx
