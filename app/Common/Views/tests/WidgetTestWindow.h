/*
 * Gives view tests a real top-level window, so that their widgets get geometry, exposure and
 * activation. A test places its widgets and then calls show(), which waits for the window system
 * before it returns; the results of the waits are dropped, so a timeout doesn't fail the test by
 * itself.
 */
#pragma once

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Testing/UiTesting.h"

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace velmora::uitesting {

// A shown, active window on the window colour that hosts the widgets under test.
class TestWindow {
public:
    explicit TestWindow(QSize size = {400, 300}) : window_(std::make_unique<QWidget>()) {
        ViewHelpers::setBackground(window_.get(), palette::windowBackground);
        window_->resize(size);
    }

    QWidget* widget() { return window_.get(); }

    template <typename W>
    W* place(W* child, QRect frame) {
        // The window owns the child from here on, so it must come from new. setParent also hides a
        // widget, which is why show() follows.
        child->setParent(window_.get());
        child->setGeometry(frame);
        child->show();
        return child;
    }

    void show() {
        window_->show();
        window_->activateWindow();
        (void)QTest::qWaitForWindowExposed(window_.get());
        (void)QTest::qWaitForWindowActive(window_.get(), 1000);
        pump();
    }

private:
    std::unique_ptr<QWidget> window_;
};

} // namespace velmora::uitesting
