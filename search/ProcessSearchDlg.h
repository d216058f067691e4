#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "search/ProcessSearch.h"
#include "ui/DialogTemplate.h"
#include "ui/StringTable.h"

namespace kx {
class MemorySource;
struct TreeNode;
}  // namespace kx

namespace kx::search {

// The process search dialog's controls.
inline constexpr int kPsHexRadioId = 1101;
inline constexpr int kPsTextRadioId = 1102;
inline constexpr int kPsValueRadioId = 1103;
inline constexpr int kPsExpressionRadioId = 1104;
inline constexpr int kPsPatternEditId = 1105;
inline constexpr int kPsEncodingComboId = 1106;
inline constexpr int kPsTypeComboId = 1107;
inline constexpr int kPsBigEndianCheckId = 1108;
inline constexpr int kPsAlignmentComboId = 1109;
inline constexpr int kPsToleranceEditId = 1110;
inline constexpr int kPsIgnoreCaseCheckId = 1111;
inline constexpr int kPsWholeRadioId = 1112;
inline constexpr int kPsNodeRadioId = 1113;
inline constexpr int kPsNodeTextId = 1114;
inline constexpr int kPsWritableCheckId = 1115;
inline constexpr int kPsExecutableCheckId = 1116;
inline constexpr int kPsMaxHitsEditId = 1117;

// The dialog in the current language.
[[nodiscard]] const DialogTemplate& ProcessSearchDialog();

// The tree node the dialog offers as the scope, with the text it shows for it.
struct ScopeNode {
    std::string text;
    SearchScope scope;
};
// A module's or a region's addresses, or the regions outside modules for the group node;
// nullopt for the root (the whole process) and for what is gone.
[[nodiscard]] std::optional<ScopeNode> ScopeOfNode(const TreeNode& node, const MemorySource& source);

// What the dialog shows and what OK makes of it. Opens with the last search; the node scope is
// ticked when the last search used a node's scope and a node is offered now.
class CProcessSearchDlg {
public:
    CProcessSearchDlg(const ProcessSearchRequest& last, std::optional<ScopeNode> node);

    [[nodiscard]] PatternKind Kind() const { return kind_; }
    void SetKind(PatternKind kind) { kind_ = kind; }
    [[nodiscard]] const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    [[nodiscard]] int EncodingIndex() const { return encoding_; }
    void SetEncodingIndex(int index) { encoding_ = index; }
    [[nodiscard]] int TypeIndex() const { return type_; }
    void SetTypeIndex(int index) { type_ = index; }
    [[nodiscard]] bool BigEndian() const { return bigEndian_; }
    void SetBigEndian(bool on) { bigEndian_ = on; }
    [[nodiscard]] int AlignmentIndex() const { return alignment_; }
    void SetAlignmentIndex(int index) { alignment_ = index; }
    [[nodiscard]] const std::string& ToleranceText() const { return tolerance_; }
    void SetToleranceText(std::string text) { tolerance_ = std::move(text); }
    [[nodiscard]] bool IgnoreCase() const { return ignoreCase_; }
    void SetIgnoreCase(bool on) { ignoreCase_ = on; }
    [[nodiscard]] bool NodeScope() const { return nodeScope_; }
    void SetNodeScope(bool on) { nodeScope_ = on && node_.has_value(); }
    [[nodiscard]] bool WritableOnly() const { return writable_; }
    void SetWritableOnly(bool on) { writable_ = on; }
    [[nodiscard]] bool ExecutableOnly() const { return executable_; }
    void SetExecutableOnly(bool on) { executable_ = on; }
    [[nodiscard]] const std::string& MaxHitsText() const { return maxHits_; }
    void SetMaxHitsText(std::string text) { maxHits_ = std::move(text); }
    // The node's text, or "(none)".
    [[nodiscard]] std::string NodeText() const;

    // Which controls take input with the kind (and type) chosen now.
    [[nodiscard]] bool Enabled(int controlId) const;

    // OK. Refused with the message to show, its second line (what is wrong and where) and the
    // control to go back to; otherwise the request the search runs.
    struct Outcome {
        std::optional<MessageBoxText> message;
        std::string detail;
        int focus = 0;
        std::size_t position = 0;  // in the pattern's text, for the caret
    };
    [[nodiscard]] Outcome OnOk();
    [[nodiscard]] const ProcessSearchRequest& Request() const { return request_; }

private:
    PatternKind kind_;
    std::string text_;
    int encoding_;
    int type_;
    bool bigEndian_;
    int alignment_;
    std::string tolerance_;
    bool ignoreCase_;
    std::optional<ScopeNode> node_;
    bool nodeScope_;
    bool writable_;
    bool executable_;
    std::string maxHits_;
    ProcessSearchRequest request_;
};

}  // namespace kx::search
