#include "UI/Screens/Preferences/SettingsToggleItemView.h"

#include "Common/Views/Buttons/SwitchControl.h"
#include "Common/Views/Buttons/ToggleButton.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

namespace {

void setLabelAlpha(QWidget* label, double alpha) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(label);
        label->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

} // namespace

SettingsToggleItemView::SettingsToggleItemView(const std::optional<std::string>& title,
                                               const std::optional<std::string>& description, Style style, bool isOn,
                                               bool enabled, std::function<void(bool)> action, QWidget* parent)
    : QWidget(parent), titleLabel_(new NSLabel), subtitleLabel_(new NSLabel), mainStackView_(new QHBoxLayout(this)),
      style_(std::move(style)) {
    if (style_.isButton()) {
        auto* toggle = new ToggleButton(style_.title);
        toggle->setOn(true);
        button_ = toggle;
        control_ = toggle;
    } else {
        auto* control = new SwitchControl;
        button_ = control;
        control_ = control;
    }
    // A switch flips itself when clicked; the toggle button keeps its look (its screen
    // rebuilds the row after the action).
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] { onSwitchButtonPressed(); });

    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->addWidget(titleLabel_);
    titles->addWidget(subtitleLabel_);

    mainStackView_->setContentsMargins(0, 8, 0, 8);
    mainStackView_->setSpacing(20);
    mainStackView_->addLayout(titles, 1);
    mainStackView_->addWidget(button_, 0, Qt::AlignVCenter);

    // The texts are the row's to click: a label keeps a press for its text selection, and
    // a click on the title or the description would change nothing.
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel_->setStyledText(SettingsRowStyles::rowTitle(), title.value_or(""));
    subtitleLabel_->setStyledText(SettingsRowStyles::rowSubtitle(), description.value_or(""));
    subtitleLabel_->setVisible(description.has_value() && !description->empty());
    setEnabled(enabled);
    control_->setOn(isOn);
    action_ = std::move(action);
}

void SettingsToggleItemView::setEnabled(bool enabled) {
    button_->setEnabled(enabled);
    setLabelAlpha(titleLabel_, SettingsRowBehaviour::alpha(enabled));
    setLabelAlpha(subtitleLabel_, SettingsRowBehaviour::alpha(enabled));
}

void SettingsToggleItemView::onSwitchButtonPressed() {
    QPointer<SettingsToggleItemView> self(this);
    SettingsRowBehaviour::scheduleToggleReport(
        alive_, [self] { return self && self->control_->isOn(); },
        [self](bool on) {
            if (self && self->action_) self->action_(on);
        });
}

void SettingsToggleItemView::mousePressEvent(QMouseEvent* event) {
    click_.mouseDown(controlEnabled());
    button_->setDown(click_.isHighlighted());
    event->accept();
}

void SettingsToggleItemView::mouseMoveEvent(QMouseEvent* event) {
    QRect content = contentsRect().marginsRemoved(mainStackView_->contentsMargins());
    click_.mouseDragged(controlEnabled(), content.contains(event->position().toPoint()));
    if (!click_.isHighlighted()) button_->setDown(false);
    event->accept();
}

void SettingsToggleItemView::mouseReleaseEvent(QMouseEvent* event) {
    bool enabled = controlEnabled();
    if (click_.mouseUp(enabled)) {
        control_->setOn(!control_->isOn());
        onSwitchButtonPressed();
    }
    if (enabled) button_->setDown(false);
    event->accept();
}

} // namespace velmora
