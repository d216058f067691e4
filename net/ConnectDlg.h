#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/DialogTemplate.h"
#include "ui/StringTable.h"

namespace kx {

inline constexpr int kConnectDialogId = 146;
inline constexpr int kHostEditId = 1013;
inline constexpr int kMaxHostChars = 255;

// Dialog 146, "接続開始": the host to connect to.
[[nodiscard]] const DialogTemplate& ConnectDialog();

// What OK does with the edit's text: closes the dialog with the host, or keeps it open with the
// "not entered" message when the text is empty, or with the "not valid" message for an ssh:// or
// unix: text that names no target. The host starts empty every time. Besides a host name the
// edit takes ssh://[USER@]HOST[:PORT][/PATH] and unix:PATH.
struct ConnectOkOutcome {
    std::optional<std::string> host;
    std::optional<MessageBoxText> message;
};
[[nodiscard]] ConnectOkOutcome ConnectDialogOk(std::string_view text);

}  // namespace kx
