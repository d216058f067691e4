/*
 * Tests the process picker's type-ahead and the command-line text shown for a process. Each
 * type-ahead case feeds its keys to one fresh TypeAhead and carries every row it finds forward as
 * the current row, so each answer depends on the keys and timings before it. The command-line
 * cases use fixed byte strings and then a live fixture process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/ProcessSelect.h"
#include "support/FixtureProcess.h"
#include "support/TestPaths.h"

namespace kx {
namespace {

// Row i gets process id 100 + i, so "systemd" at row 3 has id 103, which is the id the
// digit-by-digit case types.
ProcessSelectLogic ListOf(const std::vector<std::string>& names)
{
    std::vector<ProcessEntry> entries(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        entries[i].processId = static_cast<ProcessId>(100 + i);
        entries[i].name.Set(names[i]);
    }
    ProcessSelectLogic list;
    list.Initialise(entries, 8);
    return list;
}

TEST(ProcessTypeAhead, LettersJumpToTheNextNameThatStartsWithThem)
{
    // Rows:                         0        1       2        3        4
    const ProcessSelectLogic list = ListOf({"bash", "Sshd", "sleep", "systemd", "bc"});
    // Only the gaps between a case's key times matter. A gap of exactly kBurstMs already ends the
    // burst: "s" then "b" finds "bc" at row 4 rather than searching for "sb".
    struct Key {
        const char* text;
        std::int64_t ms;
    };
    const struct {
        const char* name;
        std::vector<Key> keys;
        std::optional<std::size_t> current;
        std::optional<std::size_t> row;
    } cases[] = {
        {"a letter from no row: the first match", {{"s", 0}}, std::nullopt, 1},
        {"a letter moves past the current row", {{"s", 0}}, 1, 2},
        {"case does not matter", {{"S", 0}}, 2, 3},
        {"the search wraps round", {{"b", 0}}, 4, 0},
        {"the same letter again steps on", {{"s", 0}, {"s", 100}}, 0, 2},
        {"a quick burst is one prefix", {{"s", 0}, {"y", 100}}, 0, 3},
        {"a longer prefix may stay on the current row", {{"s", 0}, {"l", 100}}, 1, 2},
        {"a pause starts afresh", {{"s", 0}, {"b", TypeAhead::kBurstMs}}, 0, 4},
        {"no name starts with it", {{"q", 0}}, 0, std::nullopt},
        {"a process id typed digit by digit", {{"1", 0}, {"0", 100}, {"3", 200}}, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TypeAhead typing;
        std::optional<std::size_t> current = c.current;
        std::optional<std::size_t> row;
        for (const Key& key : c.keys) {
            row = typing.Type(list, key.text, key.ms, current);
            // A miss keeps the old current row, and a hit becomes the row the next key searches
            // past. For example, "s" then "s" from row 0 lands on row 1 and then on row 2.
            if (row) current = row;
        }
        EXPECT_EQ(row, c.row);
    }
}

TEST(ProcessCommandLine, NulsBecomeSpacesAndControlBytesAreEscaped)
{
    // The first raw string is 15 bytes: "/bin/sleep", NUL, "100", NUL. The inner NUL becomes a
    // space and the final one leaves nothing. The text gains "..." only when the raw text is
    // longer than kMaxCommandLine.
    const struct {
        const char* name;
        std::string raw;
        std::string text;
    } cases[] = {
        {"arguments",
         std::string("/bin/sleep\0"
                     "100\0",
                     15),
         "/bin/sleep 100"},
        {"empty (a kernel thread)", "", ""},
        {"an escape sequence", std::string("a\x1b[2J\0", 6), "a\\x1B[2J"},
        {"markup stays text here", std::string("<b>x</b>\0", 9), "<b>x</b>"},
        {"cut when longer than the limit", std::string(kMaxCommandLine + 1, 'a'),
         std::string(kMaxCommandLine, 'a') + "..."},
        {"exactly the limit is whole", std::string(kMaxCommandLine, 'a'), std::string(kMaxCommandLine, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommandLineText(c.raw), c.text);
    }
}

TEST(ProcessCommandLine, ReadsTheFixturesCommandLine)
{
    test::FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    EXPECT_EQ(ReadProcessCommandLine(fixture.Pid()), std::string(test::kFixturePath) + " --lifetime 120");
    // 4194305 is above the kernel's largest process id, so no process has it and the result is
    // empty.
    EXPECT_EQ(ReadProcessCommandLine(4194305), "") << "no such process";
}

}  // namespace
}  // namespace kx
