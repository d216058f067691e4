/*
 * Lists each dialog the program builds from a control table under a readable name, for the text
 * tests to walk. Each entry stores a function pointer instead of a template, so the template is
 * fetched at walk time in whatever language is then set. Two small wrappers turn the rewrite
 * dialog's digit-count argument into the argument-free getters the entries need.
 */
#include "support/AllDialogs.h"

#include <array>

#include "app/VersionInfo.h"
#include "dumpview/AddressDlg.h"
#include "dumpview/CharEncodingDlg.h"
#include "dumpview/DisplaySettings.h"
#include "dumpview/SearchDlg.h"
#include "frame/MemoryRewrite.h"
#include "frame/ProcessSelect.h"
#include "frame/Properties.h"
#include "inspect/LiveIntervalDlg.h"
#include "net/ConnectDlg.h"
#include "search/ProcessSearchDlg.h"

namespace kx::test {

namespace {

// `DialogEntry::get` takes no arguments, so each digit width of the rewrite dialog needs its own
// wrapper.
const DialogTemplate& ClassicRewrite()
{
    return MemoryRewriteDialog(8);
}
const DialogTemplate& WideRewrite()
{
    return MemoryRewriteDialog(12);
}

// The array's order is the order in which `AllDialogs` hands the entries to the tests.
constexpr std::array kDialogs{
    DialogEntry{"connect", &ConnectDialog},
    DialogEntry{"address", &AddressDialog},
    DialogEntry{"search", &SearchDialog},
    DialogEntry{"line bytes", &LineBytesDialog},
    DialogEntry{"shift bytes", &ShiftBytesDialog},
    DialogEntry{"columns", &ColumnsDialog},
    DialogEntry{"character encoding", &CharEncodingDialog},
    DialogEntry{"process select", &ProcessSelectDialog},
    DialogEntry{"properties", &PropertiesDialog},
    DialogEntry{"rewrite, 8 digits", &ClassicRewrite},
    DialogEntry{"rewrite, 12 digits", &WideRewrite},
    DialogEntry{"version", &VersionInfoDialog},
    DialogEntry{"live update interval", &LiveIntervalDialog},
    DialogEntry{"process search", &search::ProcessSearchDialog},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole program.
std::span<const DialogEntry> AllDialogs()
{
    return kDialogs;
}

}  // namespace kx::test
