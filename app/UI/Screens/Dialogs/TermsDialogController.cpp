#include "UI/Screens/Dialogs/TermsDialogController.h"

#include "Core/LocalizedString.h"
#include "UI/Screens/Dialogs/OnboardingDialogView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

namespace {
// A window whose close button reports instead of closing by itself.
class TermsWindow : public QWidget {
public:
    TermsWindow() : QWidget(nullptr, Qt::Dialog) {}
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (ending) {
            event->accept();
            return;
        }
        event->ignore();
        if (onClose) onClose();
    }

public:
    bool ending = false;
};
} // namespace

TermsDialogController::~TermsDialogController() {
    if (loop_) loop_->quit();
    if (window_) window_->deleteLater();
}

void TermsDialogController::runTermsDialog(TermsDialogActions actions) {
    if (window_) window_->deleteLater();
    auto* window = new TermsWindow;
    window->setWindowTitle("Velmora");
    window->setWindowModality(Qt::ApplicationModal);
    window->onClose = actions.closed;
    window_ = window;
    dialog_ = new OnboardingDialogView(localizedString("toc_heading_title"), localizedString("toc_heading_subtitle"),
                                       {localizedString("toc_agree_action_title"), actions.agree},
                                       OnboardingDialogView::Action{localizedString("toc_disagree_action_title"),
                                                                    actions.disagree},
                                       actions.openTerms, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dialog_);
    window->setFixedSize(420, 206);
    window->show();
    window->raise();
    window->activateWindow();
    if (QScreen* display = QApplication::primaryScreen()) {
        window->move(display->availableGeometry().center() - window->rect().center());
    }
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
}

void TermsDialogController::endTermsDialog() {
    if (loop_) loop_->quit();
    if (auto* window = static_cast<TermsWindow*>(window_.data())) {
        window->ending = true;
        window->close();
        window->deleteLater();
    }
}

} // namespace velmora
