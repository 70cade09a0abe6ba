#include "UI/Screens/Onboarding/NavigationWindowView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Main/AlwaysOnStatusView.h"
#include "UI/Screens/Onboarding/NavigationControls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

std::shared_ptr<NavigationWindow> NavigationWindowView::makeWindow() {
    // The view lives as long as the window's history holds it.
    auto* raw = new NavigationWindowView();
    QPointer<QWidget> guard(raw);
    std::shared_ptr<NavigationWindowView> view(raw, [guard](NavigationWindowView*) {
        if (guard) delete guard.data();
    });
    auto window = NavigationWindow::make(view);
    view->window = window;
    return window;
}

NavigationWindowView::NavigationWindowView()
    : QWidget(nullptr, Qt::Window), controls_(new NavigationControls), toolbar_(new QWidget), card_(new QWidget) {
    setWindowTitle("Velmora");
    setAttribute(Qt::WA_DeleteOnClose, false);
    ViewHelpers::setBackground(this, palette::windowBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbarLayout = new QHBoxLayout(toolbar_);
    toolbarLayout->setContentsMargins(12, 6, 12, 6);
    toolbarLayout->addWidget(controls_);
    toolbarLayout->addStretch(1);
    toolbar_->setFixedHeight(30);
    layout->addWidget(toolbar_);

    ViewHelpers::setBackground(card_, palette::windowBackground);
    // The card's soft shadow falls only on the toolbar above it (the card spans the window's
    // width), so the toolbar paints it as a gradient. A drop-shadow effect on the card would
    // re-render the whole card into offscreen images on every repaint (a blinking cursor
    // included) and keep one of them cached: about 1 MB held for a strip of shade.
    QLinearGradient shade(0, 0, 0, 1);
    shade.setCoordinateMode(QGradient::ObjectMode);
    const QColor base = QtStyle::color(palette::windowBackground);
    shade.setColorAt(0.0, base);
    shade.setColorAt(0.45, base);
    shade.setColorAt(1.0, QColor::fromRgbF(base.redF() * 0.78, base.greenF() * 0.78, base.blueF() * 0.78));
    toolbar_->setAutoFillBackground(true);
    QPalette toolbarPalette = toolbar_->palette();
    toolbarPalette.setBrush(QPalette::Window, QBrush(shade));
    toolbar_->setPalette(toolbarPalette);
    cardLayout_ = new QVBoxLayout(card_);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);

    bannerSlot_ = new QVBoxLayout;
    bannerSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bannerSlot_);

    controls_->onGoBack = [this] {
        if (auto strong = window.lock()) strong->goBack();
    };
    controls_->onGoForward = [this] {
        if (auto strong = window.lock()) strong->goForward();
    };
    controls_->hide();
}

NavigationWindowView::~NavigationWindowView() { detachScreen(); }

void NavigationWindowView::setBanner(AlwaysOnStatusView* banner) {
    if (banner_) {
        bannerSlot_->removeWidget(banner_);
        delete banner_;
    }
    banner_ = banner;
    if (banner_) bannerSlot_->addWidget(banner_);
}

void NavigationWindowView::detachScreen() {
    // The history owns the screens: they leave the card instead of dying with it.
    if (screen_) {
        cardLayout_->removeWidget(screen_);
        screen_->hide();
        screen_->setParent(nullptr);
    }
    screen_ = nullptr;
}

void NavigationWindowView::refresh(const NavigationWindowRefresh& refresh) {
    detachScreen();
    if (!refresh.current) return;
    const bool wasShown = isVisible();
    const QPoint oldCentre = frameGeometry().center();
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != refresh.keepsAboveOthers) {
        // Changing a flag takes the window off the screen (it is made anew); only on a change.
        setWindowFlag(Qt::WindowStaysOnTopHint, refresh.keepsAboveOthers);
    }
    const auto& screen = refresh.current->screen;
    if (banner_) {
        banner_->model()->reason = screen.kind == NavigationScreen::Case::criticalVersion
                                       ? AlwaysOnBannerModel::InternetAccessReason::downloadApp
                                       : AlwaysOnBannerModel::InternetAccessReason::ordinary;
        banner_->rerender();
    }
    if (auto* view = dynamic_cast<QWidget*>(refresh.current->controller.get())) {
        screen_ = view;
        view->setParent(card_);
        view->setFixedWidth(screen.contentWidth());
        if (auto height = screen.contentHeight()) {
            view->setFixedHeight(*height);
        } else {
            view->setMinimumHeight(0);
            view->setMaximumHeight(QWIDGETSIZE_MAX);
        }
        cardLayout_->addWidget(view);
        view->show();
    } else {
        // Nobody supplied this screen: an empty card of its size.
        card_->setMinimumHeight(screen.contentHeight().value_or(200));
    }
    // The card takes each screen's own width, narrower as well as wider: a card left at an
    // earlier screen's width would show this one against its left edge.
    card_->setFixedWidth(screen.contentWidth());
    controls_->backButton()->setEnabled(refresh.backEnabled);
    controls_->forwardButton()->setEnabled(refresh.forwardEnabled);
    controls_->setVisible(refresh.controlsVisible);
    adjustSize();
    setFixedSize(sizeHint());
    if (wasShown && !refresh.center) {
        // A screen of another size grows or shrinks the window about its centre, so the
        // card stays where the member was looking.
        move(pos() + oldCentre - frameGeometry().center());
    }

    QWidget* previousKey = QApplication::activeWindow();
    show();
    raise();
    activateWindow();
    if (refresh.center) {
        if (previousKey && previousKey != this) {
            QRect other = previousKey->frameGeometry();
            move(other.x() + (other.width() - width()) / 2, other.y() + (other.height() - height()) / 2);
        } else if (QScreen* display = QApplication::primaryScreen()) {
            QRect area = display->availableGeometry();
            move(area.center() - rect().center());
        }
    }
}

void NavigationWindowView::closeWindow() {
    // The window keeps its history: it is taken off the screen, not destroyed. (A close()
    // here would be swallowed when the window manager's close led to it.)
    hide();
}

void NavigationWindowView::showWindow() {
    show();
    raise();
    activateWindow();
    if (QScreen* display = QApplication::primaryScreen()) move(display->availableGeometry().center() - rect().center());
}

void NavigationWindowView::closeEvent(QCloseEvent* event) {
    // The window manager's close is the close button: the history decides.
    event->ignore();
    if (auto strong = window.lock()) strong->handleCloseButton();
}

} // namespace velmora
