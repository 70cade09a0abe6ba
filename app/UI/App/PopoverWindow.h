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

    // PopoverPresenter
    void setContent(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) override;
    bool isShown() const override { return isVisible(); }
    void show() override;
    void close() override;

    QWidget* contentView() const { return content_; }
    // The frame the popover takes now.
    QRect placement() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<AppViewFactory> views_;
    QPointer<QWidget> content_;
    bool wasActive_ = false;
};

} // namespace velmora
