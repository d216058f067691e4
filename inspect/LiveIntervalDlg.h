#pragma once

#include <chrono>
#include <string>

#include "dumpview/AddressDlg.h"  // DialogOk
#include "ui/DialogTemplate.h"

namespace kx {

// The live view's interval dialog: an edit box of milliseconds, 250 to 10000.
inline constexpr int kLiveIntervalEditId = 1101;
[[nodiscard]] const DialogTemplate& LiveIntervalDialog();

class CLiveIntervalDlg {
public:
    explicit CLiveIntervalDlg(std::chrono::milliseconds interval);

    [[nodiscard]] const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    // OK: a whole number of milliseconds in range closes the dialog; anything else is refused
    // with the classic "不正な入力値です" and the dialog stays open.
    [[nodiscard]] DialogOk OnOk();
    [[nodiscard]] std::chrono::milliseconds Interval() const { return interval_; }

private:
    std::chrono::milliseconds interval_;
    std::string text_;
};

}  // namespace kx
