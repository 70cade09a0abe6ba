#include "UI/App/StatusItem.h"

#include "Common/Logic/ImageCatalogue.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include <utility>
#include <vector>

namespace velmora {

namespace {
// A rim of the opposite shade one pixel wide around the glyph. The panel's colour is only
// guessed from the desktop's palette, and a desktop may pair light windows with a dark
// panel (or the other way round): with the rim the glyph stands out on either.
QPixmap withRim(const QPixmap& glyph, bool darkGlyph) {
    if (glyph.isNull()) return glyph;
    QImage source = glyph.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    source.setDevicePixelRatio(1);
    QImage rim(source.size(), QImage::Format_ARGB32_Premultiplied);
    rim.fill(Qt::transparent);
    QPainter painter(&rim);
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            if (dx != 0 || dy != 0) painter.drawImage(dx, dy, source);
        }
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(rim.rect(), darkGlyph ? QColor(255, 255, 255, 200) : QColor(0, 0, 0, 170));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, source);
    painter.end();
    QPixmap drawn = QPixmap::fromImage(rim);
    drawn.setDevicePixelRatio(glyph.devicePixelRatio());
    return drawn;
}

// The item's picture, drawn at a size when the tray host first asks for it: the program's
// start draws none.
class ImageIconEngine final : public QIconEngine {
public:
    explicit ImageIconEngine(QString name) : name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        for (const auto& [drawnSize, drawn] : drawn_) {
            if (drawnSize == size) return drawn;
        }
        QPixmap drawn = withRim(ImageStore::pixmap(name_, size), name_.endsWith(QLatin1String("Dark")));
        drawn_.emplace_back(size, drawn);
        return drawn;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
    QIconEngine* clone() const override { return new ImageIconEngine(name_); }
    QString key() const override { return QStringLiteral("velmora-image"); }
    // Asked before the item is shown: whether the picture is there, without reading it.
    bool isNull() override { return !ImageCatalogue::path(name_.toStdString()); }

private:
    QString name_;
    std::vector<std::pair<QSize, QPixmap>> drawn_;
};
} // namespace

StatusItem::StatusItem(const platform::Publisher<AppState>& appState, MenuActions actions)
    : StatusItem(std::move(actions)) {
    holdingClicks_ = false;
    watchUpdates();
    rebuildMenu();
    follow(appState);
}

StatusItem::StatusItem(MenuActions actions) : actions_(std::move(actions)), holdingClicks_(true) {
    glyph_ = StatusItemTint::glyph(applicationPanelColor());
    // The desktop's theme can change while the program runs (a light panel made dark).
    qApp->installEventFilter(this);
    tray_.setToolTip(StatusBarHelper::toolTip);
    tray_.setContextMenu(&menu_);
    connect(&menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        activated(reason);
    });
    // The menu's titles are read from the localized strings once the item is out: the host
    // asks for the menu only when it opens, and the menu is made again then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (menu_.isEmpty()) rebuildMenu();
        },
        Qt::QueuedConnection);
    // No state yet: the program starts disconnected, and a helper without one takes no click.
    helper_ = std::make_unique<StatusBarHelper>(
        platform::Publisher<AppState>([](platform::Subscriber<AppState>) { return platform::AnyCancellable(); }),
        nullptr);
    setImage(StatusBarHelper::disconnectedImage);
}

void StatusItem::follow(const platform::Publisher<AppState>& appState) {
    auto delegate = helper_->delegate();
    helper_ = std::make_unique<StatusBarHelper>(appState, [this](const std::string& name) {
        if (name != imageName_) setImage(name);
    });
    if (delegate) helper_->setDelegate(delegate);
}

void StatusItem::setActions(MenuActions actions) {
    actions_ = std::move(actions);
    watchUpdates();
    rebuildMenu();
}

void StatusItem::watchUpdates() {
    if (!actions_.watchUpdatesAvailability) return;
    QPointer<StatusItem> self(this);
    actions_.watchUpdatesAvailability([self] {
        if (self) self->rebuildMenu();
    });
}

void StatusItem::takeClicks() {
    holdingClicks_ = false;
    if (std::exchange(heldClick_, false)) {
        helper_->toggleStatusBarButton(StatusBarHelper::Click::left, std::any(this));
    }
}

StatusItem::~StatusItem() {
    if (qApp) qApp->removeEventFilter(this);
    tray_.setContextMenu(nullptr);
}

void StatusItem::setImage(const std::string& name) {
    imageName_ = name;
    drawnImageName_ = StatusItemTint::imageName(name, glyph_);
    tray_.setIcon(QIcon(new ImageIconEngine(QtStyle::text(drawnImageName_))));
}

Color StatusItem::applicationPanelColor() {
    // The tray host tells nothing of its panel's colour; the desktop's theme, which the
    // panel wears too, comes through as the application palette.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return Color::rgb255(window.red(), window.green(), window.blue());
}

void StatusItem::setPanelColor(const Color& panel) {
    const auto glyph = StatusItemTint::glyph(panel);
    if (glyph == glyph_) return;
    glyph_ = glyph;
    setImage(imageName_);
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) setPanelColor(applicationPanelColor());
    return QObject::eventFilter(watched, event);
}

void StatusItem::activated(QSystemTrayIcon::ActivationReason reason) {
    lastClick_ = QCursor::pos();
    if (holdingClicks_) {
        // Only the left click does something of the program's own (the menu is the host's).
        if (reason == QSystemTrayIcon::Trigger) heldClick_ = true;
        return;
    }
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        helper_->toggleStatusBarButton(StatusBarHelper::Click::left, std::any(this));
        break;
    case QSystemTrayIcon::Context:
        // The tray host opens the menu itself.
        helper_->toggleStatusBarButton(StatusBarHelper::Click::right, std::any(this));
        break;
    case QSystemTrayIcon::MiddleClick:
        helper_->toggleStatusBarButton(StatusBarHelper::Click::middle, std::any(this));
        break;
    case QSystemTrayIcon::DoubleClick:
        helper_->toggleStatusBarButton(StatusBarHelper::Click::doubleClick, std::any(this));
        break;
    default:
        break;
    }
}

void StatusItem::rebuildMenu() {
    // The removal takes Quit's place only where there is something to remove: a program
    // without a removal action keeps Quit under Shift too.
    bool alternate = actions_.uninstallExtension &&
                     (actions_.alternateHeld ? actions_.alternateHeld()
                                             : QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
    bool canCheck = actions_.canCheckForUpdates && actions_.canCheckForUpdates();
    std::optional<std::string> unavailable;
    if (!canCheck && actions_.updatesUnavailableReason) unavailable = actions_.updatesUnavailableReason();
    const auto items = StatusBarMenuModel::items(alternate, canCheck, unavailable);
    // The same entries keep their actions, their texts and states set in place: a tray host
    // lays out the menu it has before it hears of a change, and new entries in the place of
    // the old ones, at each opening, would reach it after it has drawn them.
    const auto existing = menu_.actions();
    const bool sameEntries = std::equal(items.begin(), items.end(), existing.begin(), existing.end(),
                                        [](const StatusBarMenuItem& item, const QAction* action) {
                                            return action->objectName() == QtStyle::text(item.key);
                                        });
    if (sameEntries) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const QString title = QtStyle::text(items[i].title);
            if (existing[static_cast<int>(i)]->text() != title) existing[static_cast<int>(i)]->setText(title);
            if (existing[static_cast<int>(i)]->isEnabled() != items[i].enabled) existing[static_cast<int>(i)]->setEnabled(items[i].enabled);
        }
        return;
    }
    menu_.clear();
    for (const auto& item : items) {
        auto* action = menu_.addAction(QtStyle::text(item.title));
        action->setObjectName(QtStyle::text(item.key));
        action->setEnabled(item.enabled);
        connect(action, &QAction::triggered, this, [this, which = item.action] { perform(which); });
    }
}

void StatusItem::perform(StatusBarMenuItem::Action action) {
    std::function<void()> handler;
    switch (action) {
    case StatusBarMenuItem::Action::checkForUpdates:
        if (actions_.canCheckForUpdates && actions_.canCheckForUpdates()) handler = actions_.checkForUpdates;
        break;
    case StatusBarMenuItem::Action::activityLog: handler = actions_.revealActivityLog; break;
    case StatusBarMenuItem::Action::quit: handler = actions_.quit; break;
    case StatusBarMenuItem::Action::uninstallExtension: handler = actions_.uninstallExtension; break;
    }
    if (handler) handler();
}

} // namespace velmora
