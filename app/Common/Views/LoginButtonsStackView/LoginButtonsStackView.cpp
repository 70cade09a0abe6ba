/*
 * Builds one button per model and routes clicks back by number. setButtons() writes each model's
 * position into its index, the button's click carries that number, and didTapButton() looks the
 * model up again to run its onClick. The models are shared with the caller, so an onClick changed
 * later is the one that runs.
 */
#include "Common/Views/LoginButtonsStackView/LoginButtonsStackView.h"

#include "Common/Views/Support/ViewHelpers.h"

namespace velmora {

LoginButtonsStackView::LoginButtonsStackView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
}

void LoginButtonsStackView::setButtons(std::vector<ButtonModelPtr> models) {
    ViewHelpers::removeAllArrangedSubviews(layout_);
    for (size_t i = 0; i < models.size(); ++i) {
        auto& model = models[i];
        model->index = static_cast<int>(i);
        auto* button = new LoginMethodButton(this);
        button->configure(model->backgroundImage, model->icon, model->title, model->titleColor, model->titleAlignment,
                          model->arrowStyle);
        button->setProperty("tag", model->index);
        button->setFixedHeight(28);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        int tag = model->index;
        connect(button, &QAbstractButton::clicked, this, [this, tag] { didTapButton(tag); });
        layout_->addWidget(button);
    }
    layout_->addStretch(1);
    buttons_ = std::move(models);
}

std::vector<LoginMethodButton*> LoginButtonsStackView::arrangedButtons() const {
    std::vector<LoginMethodButton*> list;
    for (int i = 0; i < layout_->count(); ++i) {
        // The trailing stretch is a layout item without a widget; casting its null pointer gives
        // null, which keeps it out of the list.
        if (auto* button = dynamic_cast<LoginMethodButton*>(layout_->itemAt(i)->widget())) {
            list.push_back(button);
        }
    }
    return list;
}

void LoginButtonsStackView::didTapButton(int tag) {
    // Before the first setButtons() there are no models; with three, tags 0 to 2 pass. The sign is
    // tested before the cast, which would turn -1 into a huge index.
    if (!buttons_ || tag < 0 || static_cast<size_t>(tag) >= buttons_->size()) {
        return;
    }
    // A copy: the action may replace the buttons.
    auto action = (*buttons_)[static_cast<size_t>(tag)]->onClick;
    if (action) {
        action();
    }
}

} // namespace velmora
