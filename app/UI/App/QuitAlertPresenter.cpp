/*
 * Turns a quit alert into an always-on-top message box that opens without blocking, and hands the
 * user's choice to the answer callback once the box finishes.
 */
#include "UI/App/QuitAlertPresenter.h"

#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"

#include <QCheckBox>
#include <QPushButton>

namespace velmora {

QMessageBox* QuitAlertPresenter::present(const AppDelegate::QuitAlert& alert, AppDelegate::QuitAlertAnswer answer) {
    auto* box = new QMessageBox;
    // The box frees itself once closed, so the returned pointer must not be kept past that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle("Velmora");
    box->setText(QtStyle::text(alert.messageText));
    box->setInformativeText(QtStyle::text(alert.informativeText));
    auto* first = box->addButton(QtStyle::text(alert.firstButton), QMessageBox::AcceptRole);
    box->addButton(QtStyle::text(alert.secondButton), QMessageBox::RejectRole);
    box->setDefaultButton(first);
    if (alert.showsSuppressionButton) {
        box->setCheckBox(new QCheckBox(QtStyle::text(localizedString("do_not_ask_again"))));
    }
    // Set before open(), because changing a window flag on a shown widget hides it.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // The program's other windows wear the dark theme: so does the alert.
    WindowTheme::applyToAlert(box);
    QObject::connect(box, &QMessageBox::finished, box, [box, first, answer](int) {
        // checkBox() is null when the alert shows no suppression button; suppressed is then false.
        // Any ending other than the first button answers false.
        bool suppressed = box->checkBox() && box->checkBox()->isChecked();
        answer(box->clickedButton() == first, suppressed);
    });
    box->open();
    box->raise();
    box->activateWindow();
    return box;
}

} // namespace velmora
