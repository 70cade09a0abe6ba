#include "UI/Screens/Preferences/SmartAccessViewController.h"

#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Logic/ThemeColors.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/LocalizedString.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

namespace {
// The clipboard glyph of the dark popover: two outlined sheets in the buttons' light title
// colour, the front one filled with the window's colour so the back one hides behind it.
QPixmap copyIcon() {
    const qreal scale = 2.0;
    QPixmap pixmap(QSize(26, 12) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QtStyle::color(ThemeColors::buttonTitle), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(8.5, 1.5, 6, 8), 1.3, 1.3);
    painter.setBrush(QtStyle::color(ThemeColors::windowBackground));
    painter.drawRoundedRect(QRectF(11.5, 3.5, 6, 7.5), 1.3, 1.3);
    return pixmap;
}
} // namespace

SmartAccessViewController::SmartAccessViewController(std::shared_ptr<SmartAccessViewModel> model,
                                                     std::unique_ptr<SmartAccessInputWindowController> editor,
                                                     QWidget* parent)
    : QWidget(parent), model_(std::move(model)), editor_(std::move(editor)), deviceNameTitleLabel_(new NSLabel),
      deviceNameLabel_(new NSLabel), setNameButton_(new RoundedCTAButton(RoundedCTAButton::Style::primary)),
      copyButton_(new QPushButton), changeNameButton_(new SecondaryButton), infoLabel_(new NSLabel),
      learnMoreButton_(new QPushButton) {
    const QColor text = QtStyle::color(ThemeColors::text);
    deviceNameTitleLabel_->setStringValue(localizedString("smart_access_input_field_placeholder"));
    deviceNameTitleLabel_->setLabelFont(QtStyle::font(Font::system(13, FontWeight::medium)));
    deviceNameTitleLabel_->setTextColor(text);
    deviceNameLabel_->setLabelFont(QtStyle::font(Font::system(13)));
    deviceNameLabel_->setTextColor(text);
    deviceNameLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    setNameButton_->setTitle(localizedString("smart_access_set_name_button_title"));
    setNameButton_->setFixedSize(160, 28);
    changeNameButton_->setTitle(localizedString("smart_access_change_name_button_title"));
    changeNameButton_->titleColor = ThemeColors::buttonTitle;
    changeNameButton_->horizontalPadding = 6;
    changeNameButton_->updateTitle();
    copyButton_->setFlat(true);
    copyButton_->setCursor(Qt::PointingHandCursor);
    copyButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
    copyButton_->setIcon(QIcon(copyIcon()));
    copyButton_->setIconSize(QSize(26, 12));
    copyButton_->setToolTip(QString());

    // The info text is ours (a template with the product name), so its markup is honoured.
    static const LabelStyleGroup infoStyle(LabelStyle::make(Font::appFont(AppFont::sfProTextRegular, 11), ThemeColors::secondaryText));
    infoLabel_->setWordWrap(true);
    infoLabel_->setStyledText(infoStyle, SmartAccessViewModel::infoText());
    learnMoreButton_->setText(QtStyle::text(localizedString("learn_more")));
    learnMoreButton_->setFlat(true);
    learnMoreButton_->setCursor(Qt::PointingHandCursor);
    learnMoreButton_->setFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 11)));
    learnMoreButton_->setStyleSheet("QPushButton { border: none; background: transparent; color: rgb(69,134,255); text-align: left; }");

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameRow->addWidget(deviceNameLabel_);
    nameRow->addWidget(copyButton_);
    nameRow->addStretch(1);
    nameRow->addWidget(changeNameButton_);
    nameRow->addWidget(setNameButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    layout->addWidget(deviceNameTitleLabel_);
    layout->addLayout(nameRow);
    layout->addSpacing(8);
    layout->addWidget(infoLabel_);
    layout->addWidget(learnMoreButton_, 0, Qt::AlignLeft);
    layout->addStretch(1);

    connect(setNameButton_, &QAbstractButton::clicked, this, [this] { setNameButtonPressed(); });
    connect(changeNameButton_, &QAbstractButton::clicked, this, [this] { changeButtonPressed(); });
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyButtonPressed(); });
    connect(learnMoreButton_, &QAbstractButton::clicked, this, [this] { onLearnMoreButtonPressed(); });

    QPointer<SmartAccessViewController> self(this);
    model_->onChange = [self] {
        if (self) self->updateDeviceName();
    };
    updateDeviceName();
}

SmartAccessViewController::~SmartAccessViewController() { model_->onChange = nullptr; }

void SmartAccessViewController::updateDeviceName() {
    const auto& state = model_->state();
    // A host name from the service: plain text.
    deviceNameLabel_->setStringValue(state.deviceName);
    setNameButton_->setVisible(!state.setNameHidden);
    copyButton_->setVisible(!state.copyAndChangeHidden);
    changeNameButton_->setVisible(!state.copyAndChangeHidden);
}

void SmartAccessViewController::setNameButtonPressed() {
    if (editor_) editor_->present();
}

void SmartAccessViewController::changeButtonPressed() {
    if (editor_) editor_->present();
}

void SmartAccessViewController::copyButtonPressed() { model_->copyDeviceName(); }

void SmartAccessViewController::onLearnMoreButtonPressed() { model_->openLearnMore(); }

} // namespace velmora
