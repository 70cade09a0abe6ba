/*
 * Builds message boxes that open as sheets over the window a view belongs to. makeAlert() does the
 * shared part, from the check for a visible window to the look of the box, and the two public
 * functions add their buttons and open it. open() does not block, so a choice arrives later
 * through the buttons' handlers.
 */
#include "UI/Screens/Dialogs/AlertSheets.h"

#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QPushButton>

namespace velmora {

namespace {
QMessageBox* makeAlert(QWidget* view, const std::string& title, const std::string& message, AlertStyle style) {
    // A null result means there is no visible window to attach to; both callers check for it
    // before adding buttons.
    if (!view || !view->window() || !view->window()->isVisible()) {
        return nullptr;
    }
    auto* alert = new QMessageBox(view->window());
    if (style == AlertStyle::informational) {
        // An informational alert shows the program's own icon, not the desktop theme's
        // "information" picture (a light bulb in some themes); none where we have none.
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("velmora"));
        if (icon.isNull()) {
            alert->setIcon(QMessageBox::NoIcon);
        } else {
            alert->setIconPixmap(icon.pixmap(QSize(64, 64)));
        }
    } else {
        alert->setIcon(style == AlertStyle::critical ? QMessageBox::Critical : QMessageBox::Warning);
    }
    // Plain text keeps characters such as "<" in the title from being read as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QtStyle::text(title));
    alert->setInformativeText(QtStyle::text(message));
    alert->setWindowModality(Qt::WindowModal);
    // The box deletes itself on closing, so callers must not delete it or keep the bare pointer
    // beyond that.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    WindowTheme::applyToAlert(alert);
    return alert;
}
} // namespace

QMessageBox* presentConfirmationSheet(QWidget* view, const std::string& title, const std::string& message,
                                      AlertStyle style, const std::vector<ConfirmationButton>& buttons) {
    auto* alert = makeAlert(view, title, message, style);
    if (!alert) {
        return nullptr;
    }
    for (const auto& [buttonTitle, handler] : buttons) {
        // One role for every button, because Qt arranges buttons by role and could otherwise
        // change their order.
        auto* button = alert->addButton(QtStyle::text(buttonTitle), QMessageBox::AcceptRole);
        // Calling an empty std::function throws, so a button without a handler is left unconnected
        // and just closes the sheet.
        if (handler) {
            QObject::connect(button, &QAbstractButton::clicked, alert, handler);
        }
    }
    alert->open();
    return alert;
}

QMessageBox* presentAlertSheet(QWidget* view, const std::string& title, const std::string& message,
                               bool showsSecondButton, const std::string& secondButtonTitle, AlertStyle style) {
    auto* alert = makeAlert(view, title, message, style);
    if (!alert) {
        return nullptr;
    }
    alert->addButton(QtStyle::text(localizedString("close")), QMessageBox::AcceptRole);
    if (showsSecondButton) {
        alert->addButton(QtStyle::text(secondButtonTitle), QMessageBox::RejectRole);
    }
    alert->open();
    return alert;
}

} // namespace velmora
