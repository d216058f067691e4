/*
 * Lays out the version dialog from its shared description, then fills the list control found by
 * its id with one row per version line.
 */
#include "app/qt/VersionInfoDlg.h"

#include <QListWidget>

#include "app/VersionInfo.h"
#include "ui/qt/DialogBuilder.h"

namespace kx {

CVersionInfoDlg::CVersionInfoDlg(QWidget* parent) : QDialog(parent)
{
    const DialogControls controls = BuildDialog(*this, VersionInfoDialog());
    list_ = controls.Get<QListWidget>(kVersionListId);
    list_->setObjectName(QStringLiteral("VersionList"));
    for (const std::string& line : VersionListLines()) list_->addItem(QString::fromStdString(line));
}

}  // namespace kx
