#include "UI/Screens/Onboarding/NavigationWindowView.h"

#include "Common/Logic/ThemeColors.h"
#include "Common/Views/Support/FirstFrame.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Views/Support/WindowTheme.h"
#include "Core/Logger/LineLogger.h"
#include "UI/Screens/Main/AlwaysOnStatusView.h"
#include "Common/Views/Containers/RadialGradientLayer.h"
#include "UI/Screens/Onboarding/NavigationControls.h"
#include "UI/Screens/Onboarding/OnboardingViewController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace velmora {

std::shared_ptr<NavigationWindow> NavigationWindowView::makeWindow(AlwaysOnStatusView* banner) {
    // The view lives as long as the window's history holds it. Its last holder may let go
    // while the view is still handling an event of its own (the close button ends a
    // two-factor flow, whose coordinator owns the window): it goes once that event is done.
    auto* raw = new NavigationWindowView();
    if (banner) raw->setBanner(banner);
    QPointer<QWidget> guard(raw);
    std::shared_ptr<NavigationWindowView> view(raw, [guard](NavigationWindowView*) {
        if (guard) guard->deleteLater();
    });
    auto window = NavigationWindow::make(view);
    view->window = window;
    return window;
}

NavigationWindowView::NavigationWindowView()
    : QWidget(nullptr, Qt::Window), controls_(new NavigationControls), toolbar_(new QWidget), card_(new QWidget),
      cardGlow_(new RadialGradientLayer(card_)), cardSideImage_(new QLabel(card_)) {
    setWindowTitle("Velmora");
    setAttribute(Qt::WA_DeleteOnClose, false);
    WindowTheme::apply(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbarLayout = new QHBoxLayout(toolbar_);
    toolbarLayout->setContentsMargins(12, 6, 12, 6);
    toolbarLayout->addWidget(controls_);
    toolbarLayout->addStretch(1);
    toolbar_->setFixedHeight(30);
    layout->addWidget(toolbar_);

    ViewHelpers::setBackground(card_, ThemeColors::windowBackground);
    // The card's soft shadow falls only on the toolbar above it (the card spans the window's
    // width), so the toolbar paints it as a gradient. A drop-shadow effect on the card would
    // re-render the whole card into offscreen images on every repaint (a blinking cursor
    // included) and keep one of them cached: about 1 MB held for a strip of shade.
    QLinearGradient shade(0, 0, 0, 1);
    shade.setCoordinateMode(QGradient::ObjectMode);
    const QColor base = QtStyle::color(ThemeColors::windowBackground);
    shade.setColorAt(0.0, base);
    shade.setColorAt(0.45, base);
    shade.setColorAt(1.0, QColor::fromRgbF(base.redF() * 0.78, base.greenF() * 0.78, base.blueF() * 0.78));
    toolbar_->setAutoFillBackground(true);
    QPalette toolbarPalette = toolbar_->palette();
    toolbarPalette.setBrush(QPalette::Window, QBrush(shade));
    toolbar_->setPalette(toolbarPalette);
    cardLayout_ = new QVBoxLayout(card_);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    card_->setFixedWidth(NavigationScreen::windowWidth);
    cardGlow_->hide();
    cardSideImage_->hide();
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
    if (auto* onboarding = dynamic_cast<OnboardingViewController*>(screen_.data())) {
        onboarding->removeEventFilter(this);
        onboarding->setBackdropDrawnByWindow(false);
    }
    cardGlow_->hide();
    cardSideImage_->hide();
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
        auto flags = windowFlags();
        flags.setFlag(Qt::WindowStaysOnTopHint, refresh.keepsAboveOthers);
        if (QWindow* native = windowHandle()) {
            // The window that stands tells the desktop where it stands now: a widget's own
            // flag change would make the window anew, off the screen for a frame.
            overrideWindowFlags(flags);
            native->setFlags(flags);
        } else {
            setWindowFlags(flags);
        }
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
        cardLayout_->addWidget(view, 0, Qt::AlignHCenter);
        view->show();
    } else {
        // Nobody supplied this screen: an empty card of its size.
        card_->setMinimumHeight(screen.contentHeight().value_or(200));
    }
    controls_->backButton()->setEnabled(refresh.backEnabled);
    controls_->forwardButton()->setEnabled(refresh.forwardEnabled);
    controls_->setVisible(refresh.controlsVisible);
    adjustSize();
    setFixedSize(sizeHint());
    placeBackdrop();
    if (wasShown && !refresh.center) {
        // A screen of another height grows or shrinks the window about its centre, so the
        // card stays where the member was looking.
        move(pos() + oldCentre - frameGeometry().center());
    }

    // Placed before it is shown: a window mapped first and moved after stands for a frame
    // where it was made (the screen's corner), then jumps.
    if (refresh.center) centreOver(QApplication::activeWindow());
    show();
    raise();
    activateWindow();
    // Tests and support follow the member's way through the window by this line.
    LineLogger::shared()->info(std::string("[NavigationWindow] Shows the ") + caseName(screen.kind) + " screen");
}

void NavigationWindowView::centreOver(QWidget* previousKey) {
    if (previousKey && previousKey != this) {
        QRect other = previousKey->frameGeometry();
        move(other.x() + (other.width() - width()) / 2, other.y() + (other.height() - height()) / 2);
    } else if (QScreen* display = QApplication::primaryScreen()) {
        QRect area = display->availableGeometry();
        move(area.center() - rect().center());
    }
}

void NavigationWindowView::placeBackdrop() {
    auto* onboarding = dynamic_cast<OnboardingViewController*>(screen_.data());
    if (!onboarding || onboarding->width() >= card_->width()) return;
    const auto backdrop = onboarding->backdrop();
    onboarding->setBackdropDrawnByWindow(true);
    cardGlow_->setColors(backdrop.glow);
    cardSideImage_->setPixmap(backdrop.sideImage);
    sideImageOrigin_ = backdrop.sideImageOrigin;
    cardGlow_->show();
    cardSideImage_->setVisible(!backdrop.sideImage.isNull());
    onboarding->installEventFilter(this);
    followScreen();
}

void NavigationWindowView::followScreen() {
    if (!screen_ || !cardGlow_->isVisible()) return;
    // The glow keeps its centre and radius: the screen's height and centre, the card's width
    // (wider than high, so the radius still follows the height). The side image sits at the
    // card's left edge, as high as in the screen.
    const QRect frame = screen_->geometry();
    cardGlow_->setGeometry(0, frame.y(), card_->width(), frame.height());
    if (cardSideImage_->isVisible()) {
        cardSideImage_->setGeometry(QRect(QPoint(0, frame.y() + sideImageOrigin_.y()),
                                          cardSideImage_->pixmap().deviceIndependentSize().toSize()));
    }
    cardSideImage_->stackUnder(screen_);
    cardGlow_->stackUnder(cardSideImage_);
}

bool NavigationWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == screen_.data() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) followScreen();
    return QWidget::eventFilter(watched, event);
}

void NavigationWindowView::closeWindow() {
    // The window keeps its history: it is taken off the screen, not destroyed. (A close()
    // here would be swallowed when the window manager's close led to it.)
    hide();
}

void NavigationWindowView::showWindow() {
    if (QScreen* display = QApplication::primaryScreen()) move(display->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void NavigationWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) FirstFrame::paintBeforeMapping(this);
}

void NavigationWindowView::closeEvent(QCloseEvent* event) {
    // The window manager's close is the close button: the history decides.
    event->ignore();
    if (auto strong = window.lock()) strong->handleCloseButton();
}

} // namespace velmora
