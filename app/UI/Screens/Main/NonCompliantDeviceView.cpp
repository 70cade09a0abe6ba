#include "UI/Screens/Main/NonCompliantDeviceView.h"

#include "Common/Views/Containers/ProgressIndicator.h"

#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

NonCompliantDeviceView::NonCompliantDeviceView(std::shared_ptr<PostureBannerModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      imageView_(new ImageView),
      activityIndicator_(new Spinner),
      titleLabel_(new NSLabel),
      subtitleLabel_(new NSLabel),
      button_(new RoundedCTAButton(RoundedCTAButton::Style::primary)) {
    ProgressIndicator::tintProgressIndicator(Qt::white, activityIndicator_);
    activityIndicator_->setFixedSize(16, 16);
    activityIndicator_->startAnimation();
    for (auto* label : {titleLabel_, subtitleLabel_}) label->setTextInteractionFlags(Qt::NoTextInteraction);
    button_->setFixedSize(154, 26);
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] { onCheckAgainAction(); });

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 0, 24, 0);
    stack->setSpacing(8);
    stack->addStretch(1);
    stack->addWidget(imageView_, 0, Qt::AlignHCenter);
    stack->addSpacing(25);  // 33 after the image
    stack->addWidget(activityIndicator_, 0, Qt::AlignHCenter);
    stack->addWidget(titleLabel_);
    stack->addWidget(subtitleLabel_);
    stack->addSpacing(25);  // 33 after the subtitle
    stack->addWidget(button_, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    QPointer<NonCompliantDeviceView> weak(this);
    subscriptions_.insert(model_->state().sink([weak](const PostureBannerModel::State& state) {
        if (weak) weak->render(state);
    }));
}

void NonCompliantDeviceView::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (visible) model_->didBecomeVisible();
}

void NonCompliantDeviceView::render(const PostureBannerModel::State& state) {
    auto view = PostureBannerModel::viewState(state);
    imageView_->setImage(QString::fromStdString(view.image), QSize(80, 80));
    activityIndicator_->setVisible(view.spinnerShown);
    static const LabelStyleGroup title(LabelStyle::make(Font::system(16), Color::white(), TextAlignment::center));
    static const LabelStyleGroup subtitle(LabelStyle::make(Font::system(13), Color::white(0.6), TextAlignment::center));
    titleLabel_->setAttributedStringValue(title.renderLiteral(view.title));
    subtitleLabel_->setAttributedStringValue(subtitle.renderLiteral(view.subtitle));
    button_->setTitle(view.buttonTitle);
    button_->setVisible(view.buttonShown);
    button_->setActive(view.buttonActive);
    button_->setEnabled(view.buttonEnabled);
    button_->updateBackground();
    button_->updateTitle();
    if (view.buttonSpinning) {
        button_->progressIndicator().startAnimating(button_->titleLabel());
    } else {
        button_->progressIndicator().stopAnimating();
    }
}

} // namespace velmora
