#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "memory/Records.h"

namespace kx {

class CKestreluxDoc;

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "0x1F0A0" or "1F0A0": hexadecimal, at most 16 digits.
[[nodiscard]] std::optional<Address> ParseAddress(std::string_view text);
// A decimal process id above 0.
[[nodiscard]] std::optional<ProcessId> ParsePid(std::string_view text);
// An even number of hex digits, optionally after 0x, as byte values in order.
[[nodiscard]] std::optional<std::vector<std::uint16_t>> ParseHexBytes(std::string_view text);
// A decimal number within [low, high].
[[nodiscard]] std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t low, std::uint64_t high);

// One line on err, prefixed with the tool's name; returns status.
int Fail(std::ostream& err, int status, std::string_view message);
// An argument repeated in an error line: escaped for the terminal and cut to a sane length.
[[nodiscard]] std::string Shown(std::string_view text);
// Output the user asked for counts as given only once it reached its file: a full disk or a
// closed pipe is a failure, not a success with nothing written.
[[nodiscard]] int FlushedStatus(std::ostream& out, std::ostream& err);
// One JSON object as one line (the --json form of every list).
void WriteJsonLine(std::ostream& out, const nlohmann::json& object);

// What a subcommand runs with: its streams, whether stdout is a terminal, and the document it
// reads through (local, or linked to the machine of --remote).
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    bool colourTerminal = false;
    CKestreluxDoc& doc;
    bool remote = false;
};

// A subcommand; args start with the command word. Returns the exit status.
using CommandHandler = int (*)(const std::vector<std::string>& args, CommandContext& context);

struct Subcommand {
    std::string_view name;
    std::string_view usage;  // its lines of the tool's --help, each ending in a line break
    CommandHandler run = nullptr;
};

// The subcommands of our own features, each in a file of its own (CliCommands.cpp lists them).
[[nodiscard]] std::span<const Subcommand> FeatureCommands();

}  // namespace cli
}  // namespace kx
