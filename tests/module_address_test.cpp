// Module-relative addresses in the display-address dialog, and the search text's code page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dumpview/AddressDlg.h"
#include "dumpview/Cp932.h"

namespace kx {
namespace {

// Of the two libc.so.6 entries, the one at 0x7F0000000000 comes first, so resolving that name must
// pick it over 0x7F0000200000.
std::vector<ModuleEntry> Modules()
{
    // The loop reads rows by this vector's size, so the count here must match the row table.
    std::vector<ModuleEntry> modules(4);
    const struct {
        Address start;
        const char* path;
    } rows[] = {{0x400000, "/opt/app/demo"},
                {0x7F0000000000, "/usr/lib/x86_64-linux-gnu/libc.so.6"},
                {0x7F0000100000, "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"},
                {0x7F0000200000, "/other/libc.so.6"}};
    for (std::size_t i = 0; i < modules.size(); ++i) {
        modules[i].start = rows[i].start;
        // The whole path is stored, yet lookups below match only the part after the last slash:
        // "demo" resolves and "/opt/app/demo" does not.
        modules[i].path = NameField(rows[i].path);
    }
    return modules;
}

TEST(ModuleAddressTest, SplitsAtTheLastPlusUnlessTheNameIsANumber)
{
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::string>> split;
    };
    // Only the last plus splits, so libstdc++ keeps its own; a trailing plus splits with an empty
    // offset, while an empty name or one that reads as a hex number, with or without 0x, gives no
    // split.
    const Case cases[] = {
        {"libc.so.6+1F0A0", std::pair<std::string, std::string>{"libc.so.6", "1F0A0"}},
        {" libc.so.6 +10", std::pair<std::string, std::string>{"libc.so.6", "10"}},
        {"libstdc++.so.6+20", std::pair<std::string, std::string>{"libstdc++.so.6", "20"}},
        {"libc.so.6+", std::pair<std::string, std::string>{"libc.so.6", ""}},
        {"12AB+5", std::nullopt},  // "%X" reads 12AB, as the classic dialog does
        {"0x12AB+5", std::nullopt},
        {"+5", std::nullopt},
        {"libc.so.6", std::nullopt},
        {"7F0000000000", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ModuleAddressText> split = SplitModuleAddress(c.text);
        // ASSERT ends the test on a mismatch, so the dereferences below never touch an empty
        // optional.
        ASSERT_EQ(split.has_value(), c.split.has_value()) << c.text;
        if (!split) continue;
        EXPECT_EQ(split->module, c.split->first) << c.text;
        EXPECT_EQ(split->offset, c.split->second) << c.text;
    }
}

TEST(ModuleAddressTest, ResolvesAgainstTheFirstModuleOfThatBaseName)
{
    const std::vector<ModuleEntry> modules = Modules();
    struct Case {
        const char* module;
        const char* offset;
        std::optional<Address> address;
    };
    // The result is the module's start plus the offset read as hexadecimal: demo at 0x400000 plus
    // "0x10" gives 0x400010, libstdc++.so.6 at 0x7F0000100000 plus "ff" gives 0x7F00001000FF;
    // surrounding spaces are allowed, inner spaces, signs and bare 0x are not.
    const Case cases[] = {
        {"libc.so.6", "1F0A0", 0x7F000001F0A0},  // the first of two libc.so.6
        {"demo", "0x10", 0x400010},
        {"demo", " 0 ", 0x400000},
        {"libstdc++.so.6", "ff", 0x7F00001000FF},
        {"libc.so", "10", std::nullopt},    // base names match whole
        {"LIBC.SO.6", "10", std::nullopt},  // and with their case
        {"/opt/app/demo", "10", std::nullopt},
        {"demo", "", std::nullopt},
        {"demo", "0x", std::nullopt},
        {"demo", "1 0", std::nullopt},
        {"demo", "-10", std::nullopt},
        {"demo", "10000000000000000", std::nullopt},      // beyond 64 bits
        {"libc.so.6", "FFFFFFFFFFFFFFFF", std::nullopt},  // the sum wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveModuleAddress({c.module, c.offset}, modules), c.address) << c.module << " + " << c.offset;
    }
    EXPECT_EQ(ResolveModuleAddress({"demo", "10"}, {}), std::nullopt);
}

TEST(ModuleAddressTest, DialogTakesAModuleAddressInsideTheWindowOnly)
{
    const std::vector<ModuleEntry> modules = Modules();
    struct Case {
        const char* text;
        DialogOk result;
        Address value;
    };
    // The window runs from 0x400000 up to 0x401000 with the upper end excluded: demo+FFF gives
    // 0x400FFF and closes, while demo+1000 gives exactly 0x401000, which is taken as the value yet
    // refused.
    const Case cases[] = {
        {"demo+FFF", DialogOk::Close, 0x400FFF},
        // Read, then refused by the bounds, as a typed number is.
        {"demo+1000", DialogOk::Refuse, 0x401000},
        {"libc.so.6+0", DialogOk::Refuse, 0x7F0000000000},
        // Not read at all: the value stays.
        {"nosuch+0", DialogOk::Refuse, 0x400800},
        {"demo+", DialogOk::Refuse, 0x400800},
        {"400010", DialogOk::Close, 0x400010},
    };
    for (const Case& c : cases) {
        // A fresh dialog per case, so each case starts from 0x400800, the value the unread cases
        // expect to see unchanged.
        CAddressDlg dialog(0x400000, 0x401000, 0x400800, 12);
        dialog.SetModules(modules);
        dialog.SetText(c.text);
        EXPECT_EQ(dialog.OnOk(), c.result) << c.text;
        EXPECT_EQ(dialog.Value(), c.value) << c.text;
    }
}

TEST(Utf8ToCp932Test, EncodesWhatCodePage932HoldsAndRefusesTheRest)
{
    struct Case {
        const char* utf8;
        std::optional<std::string> cp932;
    };
    // The literal for 表 is split so the \x5C escape ends before b, which would otherwise be read
    // as one more hex digit of that escape.
    const Case cases[] = {
        {"", std::string()},
        {"abc\x1A\x7F", std::string("abc\x1A\x7F")},
        {"テスト", std::string("\x83\x65\x83\x58\x83\x67")},
        {"ｶﾅ", std::string("\xB6\xC5")},
        {"a表b", std::string("a\x95\x5C"
                             "b")},
        {"\xF0\x9F\x98\x80", std::nullopt},  // no code page 932 form
        {"\xC3", std::nullopt},              // cut UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToCp932(c.utf8), c.cp932) << c.utf8;
        // The way back is checked only where the forward encoding succeeded.
        if (c.cp932) {
            EXPECT_EQ(Cp932ToUtf8(*c.cp932), c.utf8);
        }
    }
}

}  // namespace
}  // namespace kx
