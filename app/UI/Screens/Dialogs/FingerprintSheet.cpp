#include "UI/Screens/Dialogs/FingerprintSheet.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Common/Views/Support/QtStyle.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

FingerprintSheet::~FingerprintSheet() {
    if (window_) window_->deleteLater();
}

void FingerprintSheet::show(const std::string& reason, const std::string& cancelTitle, Fallback fallback,
                            std::function<void(Choice)> onChoice) {
    if (window_) window_->deleteLater();
    model_ = std::make_shared<FingerprintSheetModel>(reason, cancelTitle, fallback, std::move(onChoice));
    std::weak_ptr<FingerprintSheetModel> weak = model_;

    auto* window = new BasicWindow;
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    window->setWindowTitle(QString::fromStdString(model_->state().title));
    // The close button is the cancel button; the window goes once the check has ended.
    window->onClose = [weak] {
        if (auto model = weak.lock()) model->windowClosed();
    };
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 24, 28, 20);
    column->setSpacing(10);
    const auto& state = model_->state();
    column->addWidget(OnboardingStyle::label(state.title, Font::system(17, FontWeight::semibold), Color::white(),
                                             Qt::AlignHCenter));
    column->addWidget(OnboardingStyle::label(state.message, Font::system(13), Color::white(), Qt::AlignHCenter));
    status_ = OnboardingStyle::label(state.status, Font::system(12), palette::captionText, Qt::AlignHCenter);
    column->addWidget(status_);
    column->addSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    auto* cancel = new RoundedCTAButton(RoundedCTAButton::Style::secondary);
    cancel->setTitle(state.cancelTitle);
    cancel->setFixedSize(150, 30);
    QObject::connect(cancel, &QAbstractButton::clicked, content, [weak] {
        if (auto model = weak.lock()) model->pressCancel();
    });
    auto* fallbackButton = new RoundedCTAButton(RoundedCTAButton::Style::primary);
    fallbackButton->setTitle(state.fallbackTitle);
    fallbackButton->setFixedSize(150, 30);
    QObject::connect(fallbackButton, &QAbstractButton::clicked, content, [weak] {
        if (auto model = weak.lock()) model->pressFallback();
    });
    row->addWidget(cancel);
    row->addWidget(fallbackButton);
    row->addStretch(1);
    column->addLayout(row);
    content->setFixedWidth(420);
    window->setContentView(content);
    window_ = window;

    window_->show();
    window_->raise();
    window_->activateWindow();
    if (QScreen* display = QApplication::primaryScreen()) {
        window_->move(display->availableGeometry().center() - window_->rect().center());
    }
}

void FingerprintSheet::update(platform::FingerprintScan scan) {
    if (!model_) return;
    model_->readerSaid(scan);
    refresh();
}

void FingerprintSheet::refresh() {
    if (!status_ || !model_) return;
    const auto& state = model_->state();
    status_->setStringValue(state.status);
    status_->setTextColor(QtStyle::color(state.statusIsWarning ? palette::errorText : palette::captionText));
}

void FingerprintSheet::close() {
    if (!window_) return;
    static_cast<BasicWindow*>(window_.data())->onClose = nullptr;
    window_->close();
    window_->deleteLater();
    window_ = nullptr;
}

} // namespace velmora
