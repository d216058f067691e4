/*
 * Builds the process search dialog's template for each language and keeps the dialog's state in an
 * object that turns it into a ProcessSearchRequest. The control table is built once per language
 * in function statics, and the current language picks one on each call. CProcessSearchDlg is
 * seeded from the last request and reports which controls take input for the chosen kind and type.
 * OnOk checks the fields in a fixed order and returns the first problem with its message and
 * focus, or else stores the new request. ScopeOfNode maps a tree node to the scope the dialog can
 * offer.
 */
#include "search/ProcessSearchDlg.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "memory/MemorySource.h"
#include "search/SearchTexts.h"
#include "tree/TreeModel.h"

namespace kx::search {

namespace {

using enum ControlKind;
namespace cs = control_style;
namespace ts = sid::search;

// A list's position is the index the dialog keeps. Encoding and type indexes are cast directly to
// and from TextEncoding and ValueType, so these lists must follow those enums' orders.
constexpr std::array<std::string_view, kEncodingCount> kEncodings{"CP932", "UTF-8", "UTF-16LE"};
constexpr std::array<std::string_view, kValueTypeCount> kTypes{"int8",  "uint8", "int16", "uint16", "int32",
                                                               "uint32", "int64", "uint64", "float", "double"};
// kAlignments and kAlignmentValues are parallel: index 2 shows "4" and means an alignment of 4.
constexpr std::array<std::string_view, 4> kAlignments{"1", "2", "4", "8"};
constexpr std::array<std::uint32_t, 4> kAlignmentValues{1, 2, 4, 8};

// Must match ControlsIn's list: more entries fail to compile, and fewer leave value-initialized
// controls at the end.
constexpr int kControlCount = 27;

// Texts come from the string table for the given language; a missing string leaves the control's
// text empty. Each group's first radio carries cs::kGroup.
std::array<DialogControl, kControlCount> ControlsIn(Language language)
{
    const auto t = [language](int id) { return LoadString(id, language).value_or(std::string_view{}); };
    return {{
        {-1, GroupBox, t(ts::kKindGroup), 7, 4, 246, 90},
        {kPsHexRadioId, RadioButton, t(ts::kKindHex), 15, 16, 45, 10, cs::kGroup},
        {kPsTextRadioId, RadioButton, t(ts::kKindText), 62, 16, 45, 10},
        {kPsValueRadioId, RadioButton, t(ts::kKindValue), 109, 16, 50, 10},
        {kPsExpressionRadioId, RadioButton, t(ts::kKindExpression), 161, 16, 85, 10},
        {-1, Static, t(ts::kPattern), 15, 33, 48, 8},
        {kPsPatternEditId, Edit, "", 66, 31, 180, 12, cs::kNone, static_cast<int>(kMaxPatternText)},
        {-1, Static, t(ts::kEncoding), 15, 50, 48, 8},
        {kPsEncodingComboId, ComboBox, "", 66, 48, 60, 60, cs::kNone, 0, {}, kEncodings},
        {-1, Static, t(ts::kType), 134, 50, 22, 8},
        {kPsTypeComboId, ComboBox, "", 158, 48, 56, 120, cs::kVScroll, 0, {}, kTypes},
        {kPsBigEndianCheckId, CheckBox, t(ts::kBigEndian), 15, 65, 80, 10},
        {-1, Static, t(ts::kAlignment), 100, 66, 28, 8},
        {kPsAlignmentComboId, ComboBox, "", 130, 64, 30, 60, cs::kNone, 0, {}, kAlignments},
        {-1, Static, t(ts::kTolerance), 166, 66, 36, 8},
        {kPsToleranceEditId, Edit, "", 204, 64, 42, 12, cs::kNone, 32},
        {kPsIgnoreCaseCheckId, CheckBox, t(ts::kIgnoreCase), 15, 80, 150, 10},
        {-1, GroupBox, t(ts::kScopeGroup), 7, 98, 246, 72},
        {kPsWholeRadioId, RadioButton, t(ts::kWholeProcess), 15, 110, 100, 10, cs::kGroup},
        {kPsNodeRadioId, RadioButton, t(ts::kSelectedNode), 15, 123, 80, 10},
        {kPsNodeTextId, Static, "", 98, 124, 150, 8},
        {kPsWritableCheckId, CheckBox, t(ts::kWritableOnly), 15, 138, 110, 10},
        {kPsExecutableCheckId, CheckBox, t(ts::kExecutableOnly), 130, 138, 116, 10},
        {-1, Static, t(ts::kMaxHits), 15, 155, 48, 8},
        {kPsMaxHitsEditId, Edit, "", 66, 153, 60, 12, cs::kNone, 20},
        {kIdOk, DefaultButton, t(ts::kOk), 147, 177, 50, 14},
        {kIdCancel, Button, t(ts::kCancel), 203, 177, 50, 14},
    }};
}

// controls is declared before dialog, so it is built first and is ready when dialog is made from
// it.
struct LanguageDialog {
    std::array<DialogControl, kControlCount> controls;
    DialogTemplate dialog;
    explicit LanguageDialog(Language language)
        : controls(ControlsIn(language)),
          dialog{LoadString(ts::kDialogTitle, language).value_or(""), kPGothicFace, 9, 260, 198,
                 controls}
    {
    }
};

// An alignment not in the list, such as 16, maps to index 0, which shows and means 1.
int AlignmentIndexOf(std::uint32_t alignment)
{
    for (std::size_t i = 0; i < kAlignmentValues.size(); ++i) {
        if (kAlignmentValues[i] == alignment) return static_cast<int>(i);
    }
    return 0;
}

// With %g, 0.001 gives "0.001" and 1234567 gives "1.23457e+06". An absent tolerance leaves the
// field empty.
std::string ToleranceTextOf(const std::optional<double>& tolerance)
{
    if (!tolerance) return {};
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%g", *tolerance);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// An index in [0, count) is cast to T; anything else gives the fallback. For example, -1 with
// count 10 gives the fallback.
template <typename T>
T Clamped(int index, int count, T fallback)
{
    return index >= 0 && index < count ? static_cast<T>(index) : fallback;
}

}  // namespace

// Both templates are built on the first call and live for the program; any language but English
// gets the Japanese one.
const DialogTemplate& ProcessSearchDialog()
{
    static const LanguageDialog japanese(Language::Japanese);
    static const LanguageDialog english(Language::English);
    return CurrentLanguage() == Language::English ? english.dialog : japanese.dialog;
}

// A module is found by its exact start address. A region must start at the node's address, so a
// node pointing inside a region is not offered. Root and gone nodes give no scope.
std::optional<ScopeNode> ScopeOfNode(const TreeNode& node, const MemorySource& source)
{
    SearchScope scope;
    switch (node.kind) {
        case TreeNodeKind::Module: {
            for (const ModuleEntry& module : source.modules) {
                if (module.start != node.address) continue;
                scope.kind = ScopeKind::kRange;
                scope.start = module.start;
                scope.size = module.size;
                return ScopeNode{node.text, scope};
            }
            return std::nullopt;
        }
        case TreeNodeKind::Region: {
            const RegionEntry* region = source.RegionHolding(node.address);
            if (region == nullptr || region->baseAddress != node.address) return std::nullopt;
            scope.kind = ScopeKind::kRange;
            scope.start = region->baseAddress;
            scope.size = region->size;
            return ScopeNode{node.text, scope};
        }
        case TreeNodeKind::Group:
            if (node.text.empty()) return std::nullopt;  // no region lies outside the modules
            scope.kind = ScopeKind::kOutsideModules;
            return ScopeNode{node.text, scope};
        case TreeNodeKind::Root:
        case TreeNodeKind::GoneModule:
        case TreeNodeKind::GoneRegion:
            return std::nullopt;
    }
    return std::nullopt;
}

// The node scope is ticked only when a node is offered now and the last scope was not the whole
// process. For example, last time a module and now a region node: ticked, with the region's scope.
// request_ starts as last, so Request() has a value before OK.
CProcessSearchDlg::CProcessSearchDlg(const ProcessSearchRequest& last, std::optional<ScopeNode> node)
    : kind_(last.pattern.kind), text_(last.pattern.text), encoding_(static_cast<int>(last.pattern.encoding)),
      type_(static_cast<int>(last.pattern.type)), bigEndian_(last.pattern.bigEndian),
      alignment_(AlignmentIndexOf(last.pattern.alignment)), tolerance_(ToleranceTextOf(last.pattern.tolerance)),
      ignoreCase_(last.pattern.ignoreCase), node_(std::move(node)),
      nodeScope_(node_.has_value() && last.scope.kind != ScopeKind::kWholeProcess),
      writable_(last.scope.writableOnly), executable_(last.scope.executableOnly),
      maxHits_(std::to_string(last.maxHits)), request_(last)
{
}

std::string CProcessSearchDlg::NodeText() const
{
    return node_ ? node_->text : std::string(StringOrEmpty(ts::kNoNode));
}

// Tolerance takes input only for a float type. An out-of-range type index counts as int32, which
// leaves tolerance disabled.
bool CProcessSearchDlg::Enabled(int controlId) const
{
    switch (controlId) {
        case kPsEncodingComboId:
            return kind_ == PatternKind::kText;
        case kPsTypeComboId:
        case kPsBigEndianCheckId:
            return kind_ == PatternKind::kValue;
        case kPsToleranceEditId:
            return kind_ == PatternKind::kValue && IsFloatType(Clamped(type_, kValueTypeCount, ValueType::kInt32));
        case kPsIgnoreCaseCheckId:
            return kind_ == PatternKind::kText || kind_ == PatternKind::kExpression;
        case kPsNodeRadioId:
            return node_.has_value();
        default:
            return true;
    }
}

// Checks run in order: max hits, tolerance, empty text, then compile; the first failure is
// returned. Options whose controls are disabled are forced off, so a hidden tick does not carry
// over.
CProcessSearchDlg::Outcome CProcessSearchDlg::OnOk()
{
    Outcome refused;
    ProcessSearchRequest r;
    PatternQuery& p = r.pattern;
    p.kind = kind_;
    p.text = text_;
    p.encoding = Clamped(encoding_, kEncodingCount, TextEncoding::kUtf8);
    p.type = Clamped(type_, kValueTypeCount, ValueType::kInt32);
    p.bigEndian = bigEndian_ && Enabled(kPsBigEndianCheckId);
    p.ignoreCase = ignoreCase_ && Enabled(kPsIgnoreCaseCheckId);
    // An alignment index outside 0..3 falls back to index 0, an alignment of 1.
    p.alignment = kAlignmentValues[Clamped<std::size_t>(alignment_, 4, 0)];

    std::uint64_t most = 0;
    const auto [end, ec] = std::from_chars(maxHits_.data(), maxHits_.data() + maxHits_.size(), most);
    // Max hits must be all digits and nonzero: "", "0", "12a", " 5" and values beyond uint64 are
    // refused.
    if (maxHits_.empty() || ec != std::errc() || end != maxHits_.data() + maxHits_.size() || most == 0) {
        refused.message = kMsgBadMaxHits;
        refused.focus = kPsMaxHitsEditId;
        return refused;
    }
    r.maxHits = most;

    // Tolerance is read only when enabled and non-empty; otherwise p.tolerance stays unset. The
    // whole text must parse to a finite value of at least 0. For example, "0.5" passes, while "-1"
    // and "inf" are refused.
    if (Enabled(kPsToleranceEditId) && !tolerance_.empty()) {
        double tolerance = -1;
        const auto [stop, error] = std::from_chars(tolerance_.data(), tolerance_.data() + tolerance_.size(), tolerance);
        if (error != std::errc() || stop != tolerance_.data() + tolerance_.size() || !std::isfinite(tolerance) ||
            tolerance < 0) {
            refused.message = kMsgBadTolerance;
            refused.focus = kPsToleranceEditId;
            return refused;
        }
        p.tolerance = tolerance;
    }

    // Checked after max hits and tolerance, so their errors are shown first.
    if (text_.empty()) {
        refused.message = kMsgNotEntered;
        refused.focus = kPsPatternEditId;
        return refused;
    }
    const CompiledPattern compiled = CompilePattern(p);
    if (compiled.error) {
        refused.message = kMsgBadPattern;
        // The shown position is 1-based while position stays 0-based for the caret: an error at 0
        // shows "(1)".
        refused.detail = compiled.error->Shown() + " (" + std::to_string(compiled.error->position + 1) + ")";
        refused.focus = kPsPatternEditId;
        refused.position = compiled.error->position;
        return refused;
    }

    // Without the node scope, r.scope keeps SearchScope's defaults. The filter flags are set after
    // the copy, so they apply to either scope.
    if (nodeScope_ && node_) r.scope = node_->scope;
    r.scope.writableOnly = writable_;
    r.scope.executableOnly = executable_;
    // request_ changes only when OK succeeds.
    request_ = r;
    return {};
}

}  // namespace kx::search
