#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "app/qt/KestreluxApp.h"
#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/qt/MainFrame.h"
#include "tests/support/FixtureProcess.h"
#include "tree/qt/TreeMemory.h"

namespace kx::test {

// The started desktop program beside a running fixture target, the only process it may touch.
class AppFixtureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture_.Ready()) << fixture_.Error();
        ASSERT_TRUE(app_.InitInstance());
        frame_ = app_.MainFrame();
        doc_ = app_.Document();
        tree_ = frame_->TreePane();
        view_ = frame_->ViewPane();
        QApplication::processEvents();
    }

    // The fixture selected and the region at address shown.
    void ShowRegion(Address address)
    {
        if (doc_->CurrentSource().GetSelectedProcess() != fixture_.Pid()) {
            ASSERT_EQ(doc_->SelectOrRefreshProcess(fixture_.Pid()), 1);
        }
        frame_->ShowDumpAt(address);
        ASSERT_EQ(doc_->DumpAddress(), address);
        QApplication::processEvents();
        ASSERT_GT(view_->State().endOffset, 0U) << "the view did not paint";
    }

    FixtureProcess fixture_;
    CKestreluxApp app_;
    CMainFrame* frame_ = nullptr;
    CKestreluxDoc* doc_ = nullptr;
    CTreeMemory* tree_ = nullptr;
    CKestreluxView* view_ = nullptr;
};

}  // namespace kx::test
