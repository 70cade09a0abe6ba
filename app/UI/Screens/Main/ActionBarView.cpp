/*
 * Builds a strip with a button at either end, each opening a popup menu whose entries run closures
 * set by the owner. The items come from ActionBarModel as a title and an action; closureFor maps
 * the action to a closure of the bar when the entry is picked. The constructor fills the menus
 * once, and a language notification fills them again through the same buildMenus, so the titles
 * change while buttons, menus and closures stay.
 */
#include "UI/Screens/Main/ActionBarView.h"

#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/NotificationNames.h"
#include "UI/Screens/Main/Logic/ActionBarModel.h"

#include "platform/concurrency/MainThreadObserver.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

namespace {

QToolButton* makeButton(const QString& image) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(QIcon(ImageStore::pixmap(image, QSize(16, 16), 2.0)));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(28, 24);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                         "QToolButton:hover { background: rgba(255, 255, 255, 20); border-radius: 4px; }"
                                         "QToolButton::menu-indicator { image: none; }"));
    return button;
}

// Gives the address of the bar's member, not a copy, so the caller sees whatever the owner has
// assigned by then. Null comes back only for a value outside the enum, since every action has a
// case.
std::function<void()>* closureFor(ActionBarView& bar, ActionBarModel::MenuItem::Action action) {
    using Action = ActionBarModel::MenuItem::Action;
    switch (action) {
    case Action::getHelp: return &bar.onGetHelp;
    case Action::activityLog: return &bar.onActivityLog;
    case Action::about: return &bar.onAbout;
    case Action::preferences: return &bar.onPreferences;
    case Action::quit: return &bar.onQuit;
    }
    return nullptr;
}

} // namespace

ActionBarView::ActionBarView(QWidget* parent)
    : QWidget(parent),
      helpButton_(makeButton(QStringLiteral("HelpImage"))),
      actionButton_(makeButton(QStringLiteral("ActionImage"))),
      helpMenu_(new QMenu(this)),
      actionMenu_(new QMenu(this)) {
    // Of the 32 pixels the border takes 2 and the row's margins 4, which leaves 26 for the
    // 24-pixel buttons.
    setFixedHeight(32);
    // The top border: a dark line over a light one.
    auto* border = new QWidget(this);
    auto* borderLayout = new QVBoxLayout(border);
    borderLayout->setContentsMargins(0, 0, 0, 0);
    borderLayout->setSpacing(0);
    for (const Color& color : {Color::black(0.5), Color::white(0.1)}) {
        auto* line = ViewHelpers::makeColoredView(color);
        line->setFixedHeight(1);
        borderLayout->addWidget(line);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(border);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 2, 8, 2);
    row->addWidget(helpButton_);
    row->addStretch(1);
    row->addWidget(actionButton_);
    layout->addLayout(row);

    for (auto* menu : {helpMenu_, actionMenu_}) {
        menu->setStyleSheet(QStringLiteral(
            "QMenu { background: rgb(36, 42, 51); color: white; border: 1px solid rgba(0, 0, 0, 128); padding: 4px 0; }"
            "QMenu::item { padding: 5px 18px; }"
            "QMenu::item:selected { background: rgb(69, 134, 255); }"));
    }
    QObject::connect(helpButton_, &QToolButton::clicked, this, [this] { help(); });
    QObject::connect(actionButton_, &QToolButton::clicked, this, [this] { action(); });
    buildMenus();
    // The observer holds a guarded pointer, which turns null when the bar is destroyed, so a late
    // notification does nothing.
    QPointer<ActionBarView> weak(this);
    languageObserver_ = platform::addMainThreadObserver(platform::NotificationCenter::defaultCenter(),
                                                        NotificationName::languageDidChangeNotificationKey,
                                                        [weak](const platform::Notification&) {
                                                            if (weak) weak->languageDidChange();
                                                        });
}

void ActionBarView::buildMenus() {
    auto fill = [this](QMenu* menu, const std::vector<ActionBarModel::MenuItem>& items) {
        // Clearing deletes the entries the menu owns, and their connections with them, so a
        // rebuild neither doubles items nor fires a closure twice.
        menu->clear();
        for (const auto& item : items) {
            auto* entry = menu->addAction(QString::fromStdString(item.title));
            auto action = item.action;
            QObject::connect(entry, &QAction::triggered, this, [this, action] {
                // Looked up at click time: the constructor runs this before the owner can set a
                // closure, and one left unset makes the entry do nothing.
                auto* closure = closureFor(*this, action);
                if (closure && *closure) (*closure)();
            });
        }
    };
    fill(helpMenu_, ActionBarModel::helpMenu());
    fill(actionMenu_, ActionBarModel::actionMenu());
}

void ActionBarView::languageDidChange() { buildMenus(); }

void ActionBarView::help() {
    // The menu's top left corner goes to the button's bottom left one, in screen coordinates;
    // popup returns without waiting for a choice.
    helpMenu_->popup(helpButton_->mapToGlobal(QPoint(0, helpButton_->height())));
}

void ActionBarView::action() {
    actionMenu_->popup(actionButton_->mapToGlobal(QPoint(0, actionButton_->height())));
}

} // namespace velmora
