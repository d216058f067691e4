/*
 * Gives the process search's dialog, dock and status texts their row numbers in the string table,
 * and defines three warning message boxes. Filled looks up a row and substitutes one value into
 * it. Each number here must match its row in the table, because texts are looked up only by these
 * numbers.
 */
#pragma once

#include <string>
#include <string_view>

#include "ui/StringTable.h"

namespace kx {

// The process search's rows of the string table (41000 on).
namespace sid::search {
inline constexpr int kDialogTitle = 41000;
inline constexpr int kKindGroup = 41001;
inline constexpr int kKindHex = 41002;
inline constexpr int kKindText = 41003;
inline constexpr int kKindValue = 41004;
inline constexpr int kKindExpression = 41005;
inline constexpr int kPattern = 41006;
inline constexpr int kEncoding = 41007;
inline constexpr int kType = 41008;
inline constexpr int kBigEndian = 41009;
inline constexpr int kAlignment = 41010;
inline constexpr int kTolerance = 41011;
inline constexpr int kIgnoreCase = 41012;
inline constexpr int kScopeGroup = 41013;
inline constexpr int kWholeProcess = 41014;
inline constexpr int kSelectedNode = 41015;
inline constexpr int kWritableOnly = 41016;
inline constexpr int kExecutableOnly = 41017;
inline constexpr int kMaxHits = 41018;
inline constexpr int kOk = 41019;
inline constexpr int kCancel = 41020;
inline constexpr int kNoNode = 41021;
inline constexpr int kDefaultTolerance = 41022;
inline constexpr int kDockTitle = 41030;
inline constexpr int kColumnAddress = 41031;
inline constexpr int kColumnPlace = 41032;
inline constexpr int kColumnBytes = 41033;
inline constexpr int kStop = 41034;
inline constexpr int kCopy = 41035;
inline constexpr int kSave = 41036;
inline constexpr int kSaveTitle = 41037;
inline constexpr int kSearching = 41040;
inline constexpr int kHits = 41041;
inline constexpr int kCapped = 41042;
inline constexpr int kUnreadable = 41043;
inline constexpr int kStopped = 41044;
inline constexpr int kFailed = 41045;
inline constexpr int kUnreadableLine = 41046;
}  // namespace sid::search

// Each box pairs a table row with its icon and buttons. All three warn with an exclamation icon
// and offer only an OK button.
inline constexpr MessageBoxText kMsgBadPattern{41100, MessageIcon::Exclamation, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgBadTolerance{41102, MessageIcon::Exclamation, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgBadMaxHits{41104, MessageIcon::Exclamation, MessageButtons::Ok};

// A text of the table with %1 replaced.
[[nodiscard]] inline std::string Filled(int id, std::string_view value)
{
    // Only the first %1 is replaced. A second %1 stays as written, and a text without one comes
    // back unchanged.
    std::string text(StringOrEmpty(id));
    const auto at = text.find("%1");
    // The value is inserted verbatim and the search is not repeated, so a %1 inside the value is
    // never expanded.
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace kx
