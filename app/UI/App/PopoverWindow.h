#pragma once

#include "Common/Logic/Color.h"
#include "UI/App/AppViewFactory.h"
#include "UI/App/Logic/PopoverPlacement.h"
#include "UI/App/Logic/PopoverPresenter.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The popover: a frameless window that stays above others, under the tray icon (or at the
// pointer of the click that opened it, or at the top right), holding the main screen. It
// is not a grabbing popup, which needs a parent window that a tray icon does not have on
// Wayland; it closes when it loses activation instead.
class PopoverWindow final : public QWidget, public PopoverPresenter {
public:
    static constexpr Color backgroundColor = Color::rgb255(36, 42, 51);

    explicit PopoverWindow(std::shared_ptr<AppViewFactory> views);

    // Where the status item is now (empty when the tray host does not say) and where the
    // last click was; read each time the popover opens.
    std::function<QRect()> trayIconGeometry;
    std::function<std::optional<QPoint>()> lastClickPosition;

    // PopoverPresenter. The main screen is made when the popover first opens (or its content
    // is asked for): a program that is never opened, or opens only its onboarding, never
    // makes it.
    void setContent(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) override;
    bool isShown() const override { return isVisible(); }
    void show() override;
    void close() override;

    QWidget* contentView();
    // The frame the popover takes now.
    QRect placement() const;

protected:
    void changeEvent(QEvent* event) override;
    // Escape closes it, as it closes a menu; keys its screen's controls leave unused
    // (a list, a button) come here.
    void keyPressEvent(QKeyEvent* event) override;
    // The popover follows its content's height (more rows, fewer rows) while it is open,
    // and keeps its place against the tray for the new height.
    void resizeEvent(QResizeEvent* event) override;

private:
    // Makes the main screen set by setContent, if it is not made yet.
    void makeContent();

    std::shared_ptr<AppViewFactory> views_;
    QPointer<QWidget> content_;
    std::optional<std::weak_ptr<MainViewActionsHandlerDelegate>> pendingContent_;
    bool wasActive_ = false;
};

} // namespace velmora
