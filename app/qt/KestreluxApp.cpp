#include "app/qt/KestreluxApp.h"

#include <QApplication>
#include <exception>
#include <new>

#include "app/VersionInfo.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Modal.h"
#include "app/qt/VersionInfoDlg.h"
#include "document/KestreluxDoc.h"
#include "frame/CommandTable.h"
#include "frame/qt/MainFrame.h"

namespace kx {

CKestreluxApp::CKestreluxApp() = default;

CKestreluxApp::~CKestreluxApp()
{
    ExitInstance();
}

bool CKestreluxApp::InitInstance()
{
    try {
        document_ = std::make_unique<CKestreluxDoc>();
        frame_ = std::make_unique<CMainFrame>(document_.get());
    } catch (const std::exception&) {
        ExitInstance();
        return false;
    }
    frame_->SetCommandHandler(cmd::kAppAbout, [frame = frame_.get()] { ShowVersionInfo(frame); });
    frame_->InitialUpdate();
    frame_->show();
    frame_->repaint();
    frame_->setWindowTitle(ToQString(kAppTitle));
    return true;
}

void CKestreluxApp::ExitInstance()
{
    frame_.reset();
    document_.reset();
}

void CKestreluxApp::ShowVersionInfo(QWidget* owner)
{
    CVersionInfoDlg dialog(owner);
    RunModal(dialog);
}

}  // namespace kx
