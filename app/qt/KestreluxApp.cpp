/*
 * Builds the document and then the main window that views it, binds the About command to the
 * version dialog, and shows the window. ExitInstance releases the window before the document it
 * was given. The destructor calls ExitInstance again, which does nothing after an earlier call
 * because resetting empty pointers is a no-op.
 */
#include "app/qt/KestreluxApp.h"

#include <QApplication>
#include <cstdio>
#include <exception>
#include <new>

#include "app/VersionInfo.h"
#include "app/qt/VersionInfoDlg.h"
#include "document/KestreluxDoc.h"
#include "frame/CommandTable.h"
#include "frame/qt/MainFrame.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Modal.h"

namespace kx {

CKestreluxApp::CKestreluxApp(DocLinkOptions link) : link_(std::move(link)) {}

CKestreluxApp::~CKestreluxApp()
{
    ExitInstance();
}

bool CKestreluxApp::InitInstance()
{
    try {
        document_ = std::make_unique<CKestreluxDoc>(MakePlatformProcessServices(), link_);
        frame_ = std::make_unique<CMainFrame>(document_.get());
    } catch (const std::exception&) {
        // Resets whichever of the two was made, so a throw from the frame's constructor still
        // frees the document, and nothing is shown.
        ExitInstance();
        return false;
    }
    if (link_.serve && !document_->Serving()) {
        // The program is still useful without serving; the user learns why nobody can link.
        std::fprintf(stderr, "kestrelux: %s; not serving\n", document_->Server()->ListenError().c_str());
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
