#pragma once

#include <optional>

#include "dumpview/CharEncoding.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "ui/DialogTemplate.h"

namespace kx {

// The 文字コード選択 dialog: one radio button per encoding of the Character column, in the order
// of kTextEncodings (ids from kCharEncodingRadioFirst), then OK and Cancel.
inline constexpr int kCharEncodingRadioFirst = 1040;
[[nodiscard]] const DialogTemplate& CharEncodingDialog();

// The command runs its dialog only while there is a document, with the encoding in force.
[[nodiscard]] std::optional<TextEncoding> OpenCharEncodingDialog(bool haveDocument, const ViewState& state);
// OK with an encoding: the column reads the bytes so from now on. Only a new encoding repaints;
// the column keeps its place and width, so nothing scrolls.
[[nodiscard]] ViewResult SetCharEncoding(ViewState& state, TextEncoding encoding);

}  // namespace kx
