/*
 * Holds the search command's user-facing text and its entry point. The one-line usage is what
 * Parse returns when the PID or pattern is missing. The two-line entry is meant for the tool's
 * general help. The full help is printed by RunSearchCommand for "search --help" or "search -h".
 * The flags, encodings, types and alignments listed here are the ones Parse in CliSearch.cpp
 * accepts.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/CliSupport.h"

namespace kx::cli {

// Returned as the error message when search gets fewer than the PID and the pattern.
inline constexpr std::string_view kSearchUsageLine =
    "usage: search PID PATTERN [--hex|--text cp932|utf8|utf16|--value TYPE|--regex] [--ignore-case] [--align N] "
    "[--module NAME] [--writable] [--exec] [--max N] [--json]";

// The lines of the tool's --help.
inline constexpr std::string_view kSearchUsage =
    "  search PID PATTERN [OPTIONS]  where in the process PATTERN lies: one line per hit,\n"
    "                                address and module+offset (search --help)\n";

// Written to standard output only when --help or -h is the only argument after "search"; its exit
// statuses match the ones RunSearchCommand returns.
inline constexpr std::string_view kSearchHelp =
    "Usage: kestrelux-cli search PID PATTERN [OPTIONS]\n"
    "Searches the memory of process PID and prints one line per hit in address order:\n"
    "the address and MODULE+OFFSET, or REGIONBASE+OFFSET outside modules.\n"
    "\n"
    "Pattern kinds (one of them):\n"
    "  --hex                  bytes in order, hexadecimal, spaces allowed, ?? for any\n"
    "                         byte: 'DE AD ?? EF' (the default)\n"
    "  --text ENCODING        text in cp932, utf8 or utf16 (UTF-16LE)\n"
    "  --value TYPE           a number: int8, uint8, int16, uint16, int32, uint32, int64,\n"
    "                         uint64, float or double; add be for big-endian (int32be).\n"
    "                         Decimal, or 0x... for the bits; a float matches within half\n"
    "                         a unit of its last typed digit (3.14: 3.135 to 3.145)\n"
    "  --regex                a PCRE2 regular expression over bytes; ^ and $ are a\n"
    "                         region's first byte and its end\n"
    "Options:\n"
    "  --ignore-case          ASCII letters of either case (--text, --regex)\n"
    "  --align N              hits only at addresses that are multiples of N (1, 2, 4, 8)\n"
    "  --module NAME          only the module NAME (its file name, or its path)\n"
    "  --writable, --exec     only writable, or only executable regions\n"
    "  --max N                stop after N hits (100000 unless given)\n"
    "  --json                 one JSON object per hit, with the bytes around it\n"
    "\n"
    "Regions that cannot be read and a reached --max are said on stderr.\n"
    "Exit status: 0 something was found, 1 nothing was, 2 bad usage, a pattern that\n"
    "does not compile, or a search that could not run.\n";

// kestrelux-cli search; args start with "search".
[[nodiscard]] int RunSearchCommand(const std::vector<std::string>& args, CommandContext& context);

}  // namespace kx::cli
