#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"

#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ViewHelpers.h"

namespace velmora {

CenteredHeadlinesView::CenteredHeadlinesView(QWidget* parent) : QWidget(parent), stackView_(new QVBoxLayout(this)) {
    stackView_->setContentsMargins(0, 0, 0, 0);
    stackView_->setSpacing(4);
}

void CenteredHeadlinesView::setHeadlines(const std::string& title, const std::vector<HeadlinesBodyItem>& body) {
    ViewHelpers::removeAllArrangedSubviews(stackView_);
    auto* titleLabel = new NSLabel;
    titleLabel->setStyledText(
        LabelStyleGroup(LabelStyle::make(Font::system(17, FontWeight::semibold), Color::white(), TextAlignment::center)),
        title);
    stackView_->addWidget(titleLabel);
    LabelStyleGroup bodyStyle(
        LabelStyle::make(Font::system(13), Color::white(0.6), TextAlignment::center),
        {{"a", [] {
              auto link = LabelStyle::make(Font::system(13), palette::accentBlue, TextAlignment::center);
              link->underline = true;
              return link;
          }()},
         {"b", LabelStyle::make(Font::system(13, FontWeight::semibold), Color::white(), TextAlignment::center)}});
    for (const auto& item : body) {
        auto* label = new NSLabel;
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setStyledText(bodyStyle, item.text);
        // Every line takes clicks; a line without an action ignores them.
        label->onClick = item.action;
        if (item.action) {
            label->setCustomCursor(Qt::PointingHandCursor);
        }
        stackView_->addWidget(label);
    }
}

std::vector<NSLabel*> CenteredHeadlinesView::labels() const {
    std::vector<NSLabel*> list;
    for (int i = 0; i < stackView_->count(); ++i) {
        if (auto* label = dynamic_cast<NSLabel*>(stackView_->itemAt(i)->widget())) {
            list.push_back(label);
        }
    }
    return list;
}

} // namespace velmora
