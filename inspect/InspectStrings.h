#pragma once

// String ids of the inspector and the live view (the 40000 range of the string table). A
// message box's text is id N and its caption id N + 1.
namespace kx::inspect_sid {
inline constexpr int kInvalidBytes = 40000;   // a value row's bytes are no character
inline constexpr int kLoneSurrogate = 40001;  // a UTF-16 surrogate without its partner
inline constexpr int kNothingMapped = 40002;  // a pointer into no region
inline constexpr int kRegion = 40003;         // "region BASE rw-"
inline constexpr int kEditNotANumber = 40010;
inline constexpr int kEditOutOfRange = 40012;
inline constexpr int kEditNotOneCharacter = 40014;
inline constexpr int kEditNoCp932Form = 40016;
inline constexpr int kEditNotATime = 40018;
inline constexpr int kEditPastWindow = 40020;
inline constexpr int kLiveProcessEnded = 40030;
inline constexpr int kLiveRegionGone = 40032;
inline constexpr int kDockTitle = 40040;
inline constexpr int kTypeColumn = 40041;
inline constexpr int kValueColumn = 40042;
inline constexpr int kLittleEndian = 40043;
inline constexpr int kBigEndian = 40044;
inline constexpr int kNoCursor = 40045;
}  // namespace kx::inspect_sid
