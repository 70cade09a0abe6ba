/*
 * Stacks a running spinner over a centred, wrapping title in one list cell, with wide margins
 * above and below.
 */
#include "UI/Screens/Main/LoadingGatewaysView.h"

#include "Common/Logic/MakeAttributedText.h"
#include "Common/Views/Containers/ProgressIndicator.h"
#include "Core/LocalizedString.h"

#include <QVBoxLayout>

namespace velmora {

LoadingGatewaysView::LoadingGatewaysView(QWidget* parent)
    : MainListCell(parent), loadingSpinner_(new Spinner), loadingTitle_(new NSLabel) {
    // An alpha of 204 out of 255 is white at 80 percent.
    ProgressIndicator::tintProgressIndicator(QColor(255, 255, 255, 204), loadingSpinner_);
    // The spinner starts here and nothing in this class stops it, so it runs from construction on.
    loadingSpinner_->startAnimation();
    loadingTitle_->setTextInteractionFlags(Qt::NoTextInteraction);
    // The text is looked up once, at construction.
    loadingTitle_->setAttributedStringValue(makeAttributedText(Color::white(), Font::appFont(AppFont::sfProTextLight, 16),
                                                               TextAlignment::center, std::nullopt,
                                                               LineBreakMode::wordWrapping,
                                                               localizedString("loading_gateways")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 60, 16, 60);
    layout->setSpacing(12);
    layout->addWidget(loadingSpinner_, 0, Qt::AlignHCenter);
    layout->addWidget(loadingTitle_);
}

} // namespace velmora
