/*
 * Provides the parsers and output helpers that the subcommands share. Each parser returns nullopt
 * unless std::from_chars consumes the whole text, so a trailing character, a sign or a space
 * rejects the argument instead of yielding a partial value.
 */
#include "app/CliSupport.h"

#include <charconv>
#include <ostream>

#include <nlohmann/json.hpp>

#include "ui/TerminalText.h"

namespace kx::cli {

namespace {

std::string_view WithoutHexPrefix(std::string_view text)
{
    // The prefix is removed only when something follows it: "0x" alone stays as it is and then
    // fails as hex, because 'x' is not a hex digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    return text;
}

}  // namespace

std::optional<Address> ParseAddress(std::string_view text)
{
    text = WithoutHexPrefix(text);
    // "0x" plus 16 digits is the longest accepted text; 17 digits fail here before from_chars
    // runs.
    if (text.empty() || text.size() > 16) return std::nullopt;
    Address value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<ProcessId> ParsePid(std::string_view text)
{
    ProcessId value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Zero is rejected, while leading zeros are allowed: "007" gives 7.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint16_t>> ParseHexBytes(std::string_view text)
{
    text = WithoutHexPrefix(text);
    // An odd digit count fails; for example, "0xABC" leaves "ABC", which is three digits.
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint16_t> values;
    values.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        // Each byte comes from exactly two characters parsed into a uint8_t, so the stored
        // uint16_t values stay within 0 to 255.
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
        values.push_back(byte);
    }
    return values;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t low, std::uint64_t high)
{
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Both bounds are inclusive.
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

int Fail(std::ostream& err, int status, std::string_view message)
{
    err << "kestrelux-cli: " << message << '\n';
    return status;
}

std::string Shown(std::string_view text)
{
    return ShownArgument(text);
}

int FlushedStatus(std::ostream& out, std::ostream& err)
{
    out.flush();
    // Any earlier failed write also leaves the stream failed, so it is reported here too, not only
    // a failed flush.
    if (out) return kExitOk;
    return Fail(err, kExitFailure, "cannot write the output");
}

// dump(-1) adds no indentation or line breaks, so each object is exactly one output line.
void WriteJsonLine(std::ostream& out, const nlohmann::json& object)
{
    // Names from a process are bytes, not always UTF-8: invalid sequences are replaced, never
    // thrown over.
    out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace kx::cli
