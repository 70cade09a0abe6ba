#include "UI/Screens/Preferences/SettingsRadioItemView.h"

#include "Common/Views/Support/WindowTheme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>

namespace velmora {

namespace {

void setAlpha(QWidget* view, double alpha) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

} // namespace

SettingsRadioItemView::SettingsRadioItemView(const std::optional<std::string>& title,
                                             const std::optional<std::string>& description, bool isOn, bool enabled,
                                             std::function<void()> action, QWidget* parent)
    : QWidget(parent), radioButton_(new QRadioButton), titleLabel_(new NSLabel), subtitleLabel_(new NSLabel),
      stackView_(new QVBoxLayout(this)) {
    // Each row stands alone: its button is not grouped with the other rows' buttons, the
    // screen decides which one is on.
    radioButton_->setAutoExclusive(false);
    WindowTheme::styleControl(radioButton_);
    // The button's title is a styled label beside it, so the row's texts share one renderer.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(4);
    buttonRow->addWidget(radioButton_);
    buttonRow->addWidget(titleLabel_, 1);
    // The description starts under the button's text, 18 points in from the button.
    auto* subtitleRow = new QHBoxLayout;
    subtitleRow->setContentsMargins(18, 0, 0, 0);
    subtitleRow->addWidget(subtitleLabel_, 1);

    stackView_->setContentsMargins(0, 8, 0, 8);
    stackView_->setSpacing(4);
    stackView_->addLayout(buttonRow);
    stackView_->addLayout(subtitleRow);

    QObject::connect(radioButton_, &QRadioButton::clicked, this, [this] { onButtonPressed(); });
    // The texts are the row's to click: a label keeps a press for its text selection, and
    // a click on the protocol's name or its description would choose nothing.
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel_->setStyledText(SettingsRowStyles::rowTitle(), title.value_or(""));
    subtitleLabel_->setStyledText(SettingsRowStyles::rowSubtitle(), description.value_or(""));
    subtitleLabel_->setVisible(description.has_value() && !description->empty());
    setEnabled(enabled);
    radioButton_->setChecked(isOn);
    action_ = std::move(action);
}

void SettingsRadioItemView::setEnabled(bool enabled) {
    radioButton_->setEnabled(enabled);
    double alpha = SettingsRowBehaviour::alpha(enabled);
    setAlpha(titleLabel_, alpha);
    setAlpha(subtitleLabel_, alpha);
}

void SettingsRadioItemView::onButtonPressed() {
    if (action_) action_();
}

void SettingsRadioItemView::mousePressEvent(QMouseEvent* event) {
    click_.mouseDown(radioButton_->isEnabled());
    radioButton_->setDown(click_.isHighlighted());
    event->accept();
}

void SettingsRadioItemView::mouseMoveEvent(QMouseEvent* event) {
    QRect content = contentsRect().marginsRemoved(stackView_->contentsMargins());
    click_.mouseDragged(radioButton_->isEnabled(), content.contains(event->position().toPoint()));
    if (!click_.isHighlighted()) radioButton_->setDown(false);
    event->accept();
}

void SettingsRadioItemView::mouseReleaseEvent(QMouseEvent* event) {
    bool enabled = radioButton_->isEnabled();
    if (click_.mouseUp(enabled)) {
        radioButton_->setChecked(SettingsRowBehaviour::radioStateAfterClick(radioButton_->isChecked()));
        onButtonPressed();
    }
    if (enabled) radioButton_->setDown(false);
    event->accept();
}

} // namespace velmora
