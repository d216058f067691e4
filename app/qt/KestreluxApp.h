#pragma once

#include <memory>

#include "document/KestreluxDoc.h"

class QWidget;

namespace kx {

class CMainFrame;

// The application object: one document and one main window, created in that order and destroyed
// the other way round.
class CKestreluxApp {
public:
    // `link`: how the document serves; the program passes its --listen, --port, --allow...
    // options (tests build an application that serves nobody).
    explicit CKestreluxApp(DocLinkOptions link = {});
    CKestreluxApp(const CKestreluxApp&) = delete;
    CKestreluxApp& operator=(const CKestreluxApp&) = delete;
    ~CKestreluxApp();

    // Start-up up to the message loop: document, main window, the panes' first initialisation,
    // window shown and titled. False when any of it fails; nothing is shown then.
    [[nodiscard]] bool InitInstance();
    // Window first, then document.
    void ExitInstance();

    [[nodiscard]] CKestreluxDoc* Document() const { return document_.get(); }
    [[nodiscard]] CMainFrame* MainFrame() const { return frame_.get(); }

    // Command 57664.
    static void ShowVersionInfo(QWidget* owner);

private:
    DocLinkOptions link_;
    std::unique_ptr<CKestreluxDoc> document_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace kx
